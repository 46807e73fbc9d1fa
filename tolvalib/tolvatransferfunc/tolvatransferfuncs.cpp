// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvatransferfunc/tolvatransferfuncs.h"

#include "conversion/coefficientlist.h"
#include "conversion/saturatingcast.h"

#include <QList>
#include <QStringView>
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace {

// These curves were calibrated against 273.15, unlike the generic thermistors.
constexpr double KELVIN_OFFSET = 273.15;
// K1 to K5: each thermistor list is padded or cut to this many, so coefficients_[0] to [4] are in
// range after construction or change(). The 16.16 text form uses the same count.
constexpr std::size_t THERMISTOR_COUNT = 5;

// The second line of each thermistor's equationAsString. K3, K4 and K5 are coefficients_[2], [3]
// and [4], as degrees() reads them.
const char* const STEINHART_HART = "Tc = 1/(K3 + K4 * lnR + K5 * pow(lnR,3)) - 273.15";

// Field n of the text split at tabs, as QString::section(tab, n) gives it;
// missing, empty or non-numeric fields are 0.
std::vector<double> readFields(const QString& text, std::size_t count)
{
    // Empty parts are kept, so field positions stay aligned: "1\t\t3" gives three fields, and the
    // second is empty.
    const QList<QStringView> fields = QStringView(text).split(QLatin1Char('\t'));
    std::vector<double> k(count, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        k[i] = fields.value(qsizetype(i)).toDouble();
    return k;
}

} // namespace

// ---------------------------------------------------------------- 100

TOLVA_ADC2OhmsTransferFunc::TOLVA_ADC2OhmsTransferFunc(std::vector<double> numerator)
    : RationalTransferFunc(std::move(numerator))
{}

// Coefficient lists for the numerator and denominator. The maker passes {0, K1} and {65536, -1},
// the header's K1 * x / (65536 - x).
TOLVA_ADC2OhmsTransferFunc::TOLVA_ADC2OhmsTransferFunc(std::vector<double> numerator, std::vector<double> denominator)
    : RationalTransferFunc(std::move(numerator), std::move(denominator))
{}

// The text is fixed whatever lists the object holds, so it matches only the form the maker builds.
QString TOLVA_ADC2OhmsTransferFunc::equationAsString() const
{
    return QStringLiteral("(K1 * x) / (65536 - x)");
}

QString TOLVA_ADC2OhmsTransferFunc::description() const
{
    return QStringLiteral("ADC to Ohms");
}

// ---------------------------------------------------------------- thermistors

TolvaThermistorBase::TolvaThermistorBase(const std::vector<double>& k)
    : coefficients_(nr::paddedCoefficients(k, THERMISTOR_COUNT))
{}

// Only K3 to K5 are read here; the result is in kelvin less 273.15. With the 10k defaults and R =
// 10000, lnR is about 9.2103 and lnR^3 about 781.3. The sum is 0.0011253 + 0.0021618 + 0.0000669 =
// 0.003354, whose inverse is 298.15 K, or 25.0 degrees.
double TolvaThermistorBase::degrees(double resistance) const
{
    const double l = std::log(resistance);
    return 1.0 / (coefficients_[2] + coefficients_[3] * l + coefficients_[4] * l * l * l) - KELVIN_OFFSET;
}

// Five tab-separated fields with eight decimals, in the order change() reads them back.
QString TolvaThermistorBase::asString() const
{
    const std::vector<double>& k = coefficients_;
    return QString::fromStdString(fmt::format("{:.8f}\t{:.8f}\t{:.8f}\t{:.8f}\t{:.8f}", k[0], k[1], k[2], k[3], k[4]));
}

// Replaces the whole list with exactly five values; coefficients past the fifth given at
// construction are dropped.
void TolvaThermistorBase::change(const QString& text)
{
    coefficients_ = readFields(text, THERMISTOR_COUNT);
}

TOLVA_ThermistorTransferFunc::TOLVA_ThermistorTransferFunc() : TolvaThermistorBase({10.0, 1.0, 1.0, 0.0, 0.0}) {}

TOLVA_ThermistorTransferFunc::TOLVA_ThermistorTransferFunc(const std::vector<double>& k) : TolvaThermistorBase(k) {}

// The base starts with an empty list and change() fills in five values, so apply() has all the
// coefficients it indexes.
TOLVA_ThermistorTransferFunc::TOLVA_ThermistorTransferFunc(const QString& text)
{
    change(text);
}

// A divider's resistance from the count, then the shared Steinhart-Hart curve.
double TOLVA_ThermistorTransferFunc::apply(double x) const
{
    return degrees(coefficients_[0] * x / (coefficients_[1] - x));
}

QString TOLVA_ThermistorTransferFunc::equationAsString() const
{
    return QStringLiteral("R = (K1 * x) / (K2 - x)\n") + QLatin1String(STEINHART_HART);
}

QString TOLVA_ThermistorTransferFunc::description() const
{
    return QStringLiteral("TOLVA Thermistor ohms to degrees");
}

// 4096/5000 and 1/5000, then the Steinhart-Hart constants of a 10 kOhm thermistor.
TOLVA_10kThermistorTransferFunc::TOLVA_10kThermistorTransferFunc()
    : TolvaThermistorBase({0.8192, 0.0002, 0.001125308852122, 0.000234711863267, 8.5663516e-08})
{}

TOLVA_10kThermistorTransferFunc::TOLVA_10kThermistorTransferFunc(const std::vector<double>& k) : TolvaThermistorBase(k)
{}

// As for id 101: change() supplies all five coefficients.
TOLVA_10kThermistorTransferFunc::TOLVA_10kThermistorTransferFunc(const QString& text)
{
    change(text);
}

// With the defaults, x = 2730.67 gives 0.8192 / x = 0.0003, so R = 1 / 0.0001 = 10000, which is 25
// degrees through degrees().
double TOLVA_10kThermistorTransferFunc::apply(double x) const
{
    return degrees(1.0 / (coefficients_[0] / x - coefficients_[1]));
}

QString TOLVA_10kThermistorTransferFunc::equationAsString() const
{
    // The two lines run together: stored displays show the text this way.
    return QStringLiteral("R = 1 / (4096/(5000*count) - 1/5000)") + QLatin1String(STEINHART_HART);
}

QString TOLVA_10kThermistorTransferFunc::description() const
{
    return QStringLiteral("TOLVA 10k Thermistor ohms to degrees C");
}

TOLVA_CtlThermistorTransferFunc::TOLVA_CtlThermistorTransferFunc()
    : TolvaThermistorBase({18700.0, 4096.0, 0.0009354, 0.0002211, 1.275e-07})
{}

TOLVA_CtlThermistorTransferFunc::TOLVA_CtlThermistorTransferFunc(const std::vector<double>& k) : TolvaThermistorBase(k)
{}

TOLVA_CtlThermistorTransferFunc::TOLVA_CtlThermistorTransferFunc(const QString& text)
{
    change(text);
}

double TOLVA_CtlThermistorTransferFunc::apply(double x) const
{
    // With the defaults, x = 2048 gives R = 18700 * 2048 / (4096 - 2048) = 18700.
    return degrees(coefficients_[0] * x / (coefficients_[1] - x));
}

QString TOLVA_CtlThermistorTransferFunc::equationAsString() const
{
    return QStringLiteral("R = (K1 * x) / (K2 - x)\n") + QLatin1String(STEINHART_HART);
}

QString TOLVA_CtlThermistorTransferFunc::description() const
{
    return QStringLiteral("TOLVA CTL Thermistor ohms to degrees");
}

TOLVA_CtlAmuxThermistorTransferFunc::TOLVA_CtlAmuxThermistorTransferFunc()
    : TolvaThermistorBase({18700.0, 4096.0, 0.0009354, 0.0002211, 1.275e-07})
{}

TOLVA_CtlAmuxThermistorTransferFunc::TOLVA_CtlAmuxThermistorTransferFunc(const std::vector<double>& k)
    : TolvaThermistorBase(k)
{}

TOLVA_CtlAmuxThermistorTransferFunc::TOLVA_CtlAmuxThermistorTransferFunc(const QString& text)
{
    change(text);
}

double TOLVA_CtlAmuxThermistorTransferFunc::apply(double x) const
{
    // The count is offset by 32768, so R is 0 at x = 32768, and the numerator's sign follows x -
    // 32768.
    return degrees(coefficients_[0] * (x - 32768.0) / (coefficients_[1] - x));
}

QString TOLVA_CtlAmuxThermistorTransferFunc::equationAsString() const
{
    return QStringLiteral("R = K1 * (x - 32768) / (K2 - x)\n") + QLatin1String(STEINHART_HART);
}

QString TOLVA_CtlAmuxThermistorTransferFunc::description() const
{
    return QStringLiteral("TOLVA CTL AMUX Thermistor ohms to degrees");
}

// ---------------------------------------------------------------- 102

TOLVA_PRTDegreesTransferFunc::TOLVA_PRTDegreesTransferFunc(double k1, double k2) : k1_(k1), k2_(k2) {}

// K1 and K2 start at 1; change() overwrites both, and a missing field reads 0.
TOLVA_PRTDegreesTransferFunc::TOLVA_PRTDegreesTransferFunc(const QString& text)
{
    change(text);
}

QString TOLVA_PRTDegreesTransferFunc::asString() const
{
    return QString::fromStdString(fmt::format("{:.8f}\t{:.8f}", k1_, k2_));
}

void TOLVA_PRTDegreesTransferFunc::change(const QString& text)
{
    // readFields always returns two values, so k[1] is in range even for a text without a tab.
    const std::vector<double> k = readFields(text, 2);
    k1_ = k[0];
    k2_ = k[1];
}

QString TOLVA_PRTDegreesTransferFunc::equationAsString() const
{
    return QStringLiteral("T = K1 * x - K2");
}

QString TOLVA_PRTDegreesTransferFunc::description() const
{
    return QStringLiteral("TOLVA PRT ADC to degrees C");
}

// ---------------------------------------------------------------- 107

TOLVA_Pt16x16DoubleTransferFunc::TOLVA_Pt16x16DoubleTransferFunc(const std::vector<double>& k) : coefficients_(k) {}

// The coefficients filled in here only shape asString(); apply() ignores them.
TOLVA_Pt16x16DoubleTransferFunc::TOLVA_Pt16x16DoubleTransferFunc(const QString& text)
{
    change(text);
}

namespace {

// A raw value outside 32 bits is undefined in a plain cast: saturate to 64
// bits (NaN gives 0), then keep the low word as two's complement, so
// 4294967295 reads as -1 like the word it stands for.
double fixed16x16(double x)
{
    // For example, 4294967295.0 becomes the int64 4294967295, then the word 0xFFFFFFFF, then the
    // int32 -1. A fraction such as -1.5 truncates toward zero, to -1.
    const uint32_t word = static_cast<uint32_t>(nr::truncateSaturating<int64_t>(x));
    const int32_t i = static_cast<int32_t>(word);
    // The high half keeps its sign and the low half is added as a positive fraction, so the sum is
    // i / 65536. Word 0x00018000 gives 1 + 32768/65536 = 1.5, and -1 gives -1 + 65535/65536, about
    // -0.0000153.
    return double(i >> 16) + double(i & 0xFFFF) / 65536.0;
}

} // namespace

double TOLVA_Pt16x16DoubleTransferFunc::apply(double x) const
{
    return fixed16x16(x);
}

// The same conversion, done in place on n values.
void TOLVA_Pt16x16DoubleTransferFunc::applyColumn(double* x, std::size_t n) const
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = fixed16x16(x[i]);
}

QString TOLVA_Pt16x16DoubleTransferFunc::asString() const
{
    // Pads to five fields even for a shorter or empty list; the first field is printed without
    // decimals.
    const std::vector<double> k = nr::paddedCoefficients(coefficients_, THERMISTOR_COUNT);
    return QString::fromStdString(fmt::format("{:1.0f}\t{:.8f}\t{:.8f}\t{:.8f}\t{:.8f}", k[0], k[1], k[2], k[3], k[4]));
}

void TOLVA_Pt16x16DoubleTransferFunc::change(const QString& text)
{
    // Resets the list to exactly five fields, whatever its length was before.
    coefficients_ = readFields(text, THERMISTOR_COUNT);
}

QString TOLVA_Pt16x16DoubleTransferFunc::equationAsString() const
{
    return QStringLiteral("double value = upper 2 bytes + (lower 2 bytes/65536)");
}

QString TOLVA_Pt16x16DoubleTransferFunc::description() const
{
    return QStringLiteral("TOLVA PT 16x16 Double");
}
