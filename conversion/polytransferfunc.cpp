// SPDX-License-Identifier: BSD-3-Clause
#include "conversion/polytransferfunc.h"

#include "conversion/saturatingcast.h"

#include <QList>
#include <QStringView>
#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// Size of the list for the default and text-built functions. change() never resizes it, so text
// cannot supply more than eight coefficients.
constexpr std::size_t DEFAULT_COEFFICIENT_COUNT = 8;

// Highest index of 1 or more holding a non-zero (NaN counts as non-zero).
int orderOf(const std::vector<double>& k)
{
    // The loop stops before index 0, so an all-zero or one-element list gives order 0. {5, 2, 0,
    // 0} gives order 1.
    for (std::size_t i = k.size(); i > 1; --i) {
        if (k[i - 1] != 0.0)
            return static_cast<int>(i - 1);
    }
    return 0;
}

} // namespace

PolyTransferFunc::PolyTransferFunc() : coefficients_(DEFAULT_COEFFICIENT_COUNT, 0.0) {}

PolyTransferFunc::PolyTransferFunc(double a, double b, double c) : coefficients_(DEFAULT_COEFFICIENT_COUNT, 0.0)
{
    coefficients_[0] = a;
    coefficients_[1] = b;
    coefficients_[2] = c;
    // Takes the highest non-zero of the three: (1, 0, 3) gives order 2 even though b is zero.
    order_ = c != 0.0 ? 2 : (b != 0.0 ? 1 : 0);
}

// The list is kept as given, however long. An empty one gives order 0, and evaluate then returns
// 0.
PolyTransferFunc::PolyTransferFunc(const std::vector<double>& k) : coefficients_(k), order_(orderOf(k)) {}

PolyTransferFunc::PolyTransferFunc(const QString& text) : coefficients_(DEFAULT_COEFFICIENT_COUNT, 0.0)
{
    change(text);
}

double PolyTransferFunc::evaluate(double x) const
{
    if (coefficients_.empty())
        return 0.0;
    // Horner's rule from the top: {1, 2, 3} with order 2 at x = 2 runs 3, then 3*2+2 = 8, then
    // 8*2+1 = 17.
    double y = coefficients_[order_];
    for (int i = order_ - 1; i >= 0; --i)
        y = y * x + coefficients_[i];
    return y;
}

double PolyTransferFunc::apply(double x) const
{
    return evaluate(x);
}

void PolyTransferFunc::applyColumn(double* x, std::size_t n) const
{
    if (coefficients_.empty()) {
        std::fill(x, x + n, 0.0);
        return;
    }
    const double* k = coefficients_.data();
    // The line and the constant, the common rows, as Horner's rule runs them.
    if (order_ == 1) {
        const double k0 = k[0], k1 = k[1];
        for (std::size_t i = 0; i < n; ++i)
            x[i] = k1 * x[i] + k0;
        return;
    }
    if (order_ == 0) {
        // With order 0 the input is ignored; every value becomes K1.
        std::fill(x, x + n, k[0]);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        x[i] = evaluate(x[i]);
}

QString PolyTransferFunc::asString() const
{
    // Writes the order, then order + 1 tab-separated coefficients, the layout change() reads back.
    // Order 1 with {0.5, 2} gives "1\t0.5\t2".
    QString text = QString::number(order_);
    for (int i = 0; i <= order_; ++i) {
        const double k = std::size_t(i) < coefficients_.size() ? coefficients_[i] : 0.0;
        text += QLatin1Char('\t') + QStringLiteral("%1").arg(k, 0, 'g', 8);
    }
    return text;
}

void PolyTransferFunc::change(const QString& text)
{
    const QList<QStringView> fields = QStringView(text).split(QLatin1Char('\t'));
    bool ok = false;
    // A missing or non-numeric order field falls back to 0, so only the constant is read.
    int order = fields.value(0).toInt(&ok, 10);
    if (!ok)
        order = 0;
    // The list never grows, so an order it cannot hold is brought into range.
    const int highest = std::max(0, static_cast<int>(coefficients_.size()) - 1);
    // Order 12 on an eight-element list becomes 7, and a negative order becomes 0. Coefficients
    // above the new order keep their old values but evaluate ignores them.
    order_ = std::clamp(order, 0, highest);
    for (int i = 0; i <= order_ && std::size_t(i) < coefficients_.size(); ++i)
        coefficients_[i] = fields.value(i + 1).toDouble(); // 0 when missing or not a number
}

QString PolyTransferFunc::equationAsString() const
{
    return QStringLiteral("y = K8 * x^7 + K7 * x^6 ... K2 * x + K1");
}

QString PolyTransferFunc::description() const
{
    return QStringLiteral("Polynomial");
}

ADC2VoltsTransferFunc::ADC2VoltsTransferFunc(double a, double b, double c) : PolyTransferFunc(a, b, c) {}

ADC2VoltsTransferFunc::ADC2VoltsTransferFunc(const std::vector<double>& k) : PolyTransferFunc(k) {}

QString ADC2VoltsTransferFunc::equationAsString() const
{
    return QStringLiteral("V = K1 * (K2 * (x - 32768)) / 65536");
}

QString ADC2VoltsTransferFunc::description() const
{
    return QStringLiteral("ADC to Volts");
}

RawToDouble::RawToDouble(const std::vector<double>& k) : PolyTransferFunc(k) {}

RawToDouble::RawToDouble(const QString&) : PolyTransferFunc() {}

double RawToDouble::reinterpretRaw(double raw)
{
    // The truncation saturates, and the two unsigned casts keep the low 32 bits. Raw 1065353216
    // carries the bit pattern of 1.0f and so yields 1.0.
    const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(nr::truncateSaturating<std::int64_t>(raw)));
    return static_cast<double>(std::bit_cast<float>(bits));
}

double RawToDouble::apply(double x) const
{
    // A constant function skips the reinterpretation and returns K1 for any raw value.
    if (order_ == 0)
        return evaluate(0.0);
    return evaluate(reinterpretRaw(x));
}

void RawToDouble::applyColumn(double* x, std::size_t n) const
{
    // The qualified call applies this class's conversion to each element, including the order-0
    // constant case.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = RawToDouble::apply(x[i]);
}

QString RawToDouble::asString() const
{
    // Gives empty text, and change() reads nothing. Coefficients can therefore be set only through
    // the vector constructor.
    return QString();
}

void RawToDouble::change(const QString&) {}

QString RawToDouble::equationAsString() const
{
    return QStringLiteral("x = *(float *)&raw_value\ny = K8 * x^7 + K7 * x^6 ... K2 * x + K1");
}

QString RawToDouble::description() const
{
    return QStringLiteral("Raw to double");
}
