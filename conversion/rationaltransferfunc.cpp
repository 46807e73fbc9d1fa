// SPDX-License-Identifier: BSD-3-Clause
#include "conversion/rationaltransferfunc.h"

#include <QList>
#include <QStringView>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace {

// Horner's rule over every element; an empty list is 0.
double horner(const std::vector<double>& k, double x)
{
    // Works from the highest power down: {1, 2} at x = 3 runs 0*3+2 = 2, then 2*3+1 = 7.
    double y = 0.0;
    for (auto it = k.rbegin(); it != k.rend(); ++it)
        y = y * x + *it;
    return y;
}

// The count, then a tab and each coefficient, as printf's "%d" and "%.8g" write them.
std::string partText(const std::vector<double>& k)
{
    // {0, 1} gives "2\t0\t1".
    std::string text = fmt::format("{}", k.size());
    for (double v : k)
        fmt::format_to(std::back_inserter(text), "\t{:.8g}", v);
    return text;
}

std::vector<double> parsePart(QStringView part)
{
    const QList<QStringView> fields = part.split(QLatin1Char('\t'));
    bool ok = false;
    // toUInt rejects a negative or non-numeric count, which then reads as 0 and gives an empty
    // list.
    qsizetype count = fields.value(0).toUInt(&ok, 10);
    if (!ok)
        count = 0;
    // A count never reserves more than the text actually carries.
    count = std::min(count, fields.size() - 1);
    std::vector<double> k;
    k.reserve(std::size_t(count));
    for (qsizetype i = 1; i <= count; ++i)
        k.push_back(fields[i].toDouble()); // 0 when not a number
    return k;
}

} // namespace

// Numerator 0 + 1*x over a denominator of 1: the identity.
RationalTransferFunc::RationalTransferFunc() : numerator_{0.0, 1.0}, denominator_{1.0} {}

RationalTransferFunc::RationalTransferFunc(std::vector<double> numerator)
    : numerator_(std::move(numerator)), denominator_{1.0}
{}

RationalTransferFunc::RationalTransferFunc(std::vector<double> numerator, std::vector<double> denominator)
    : numerator_(std::move(numerator)), denominator_(std::move(denominator))
{}

double RationalTransferFunc::apply(double x) const
{
    // An empty list evaluates to 0, so an empty denominator makes the division give an infinity or
    // NaN.
    return horner(numerator_, x) / horner(denominator_, x);
}

void RationalTransferFunc::applyColumn(double* x, std::size_t n) const
{
    // The divider's shape, a line over a line (the ADC-to-ohms rows), as
    // Horner's rule runs it from 0.
    if (numerator_.size() == 2 && denominator_.size() == 2) {
        const double a0 = numerator_[0], a1 = numerator_[1], b0 = denominator_[0], b1 = denominator_[1];
        for (std::size_t i = 0; i < n; ++i)
            x[i] = ((0.0 * x[i] + a1) * x[i] + a0) / ((0.0 * x[i] + b1) * x[i] + b0);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        x[i] = horner(numerator_, x[i]) / horner(denominator_, x[i]);
}

QString RationalTransferFunc::asString() const
{
    std::string text = partText(numerator_);
    // A denominator of exactly {1} is left out, so the identity prints as "2\t0\t1". change()
    // restores {1} when no slash is present.
    if (!(denominator_.size() == 1 && denominator_[0] == 1.0))
        text += "/" + partText(denominator_);
    return QString::fromStdString(text);
}

void RationalTransferFunc::change(const QString& text)
{
    const QStringView view(text);
    QStringView numeratorPart = view;
    // With no slash, this text parses to the denominator {1}.
    QStringView denominatorPart = u"1\t1.";
    const qsizetype slash = view.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        numeratorPart = view.left(slash);
        denominatorPart = view.mid(slash + 1);
        // Anything after a second slash is dropped: "1\t2/1\t3/9" uses the denominator "1\t3".
        const qsizetype second = denominatorPart.indexOf(QLatin1Char('/'));
        if (second >= 0)
            denominatorPart = denominatorPart.left(second);
    }
    numerator_ = parsePart(numeratorPart);
    denominator_ = parsePart(denominatorPart);
}

QString RationalTransferFunc::equationAsString() const
{
    return QStringLiteral("Rational transfer function");
}

QString RationalTransferFunc::description() const
{
    return QStringLiteral("Rational");
}

ADC2OhmsTransferFunc::ADC2OhmsTransferFunc(std::vector<double> numerator) : RationalTransferFunc(std::move(numerator))
{}

ADC2OhmsTransferFunc::ADC2OhmsTransferFunc(std::vector<double> numerator, std::vector<double> denominator)
    : RationalTransferFunc(std::move(numerator), std::move(denominator))
{}

QString ADC2OhmsTransferFunc::equationAsString() const
{
    return QStringLiteral("K2 * (x - K1) / (65536 - x)");
}

QString ADC2OhmsTransferFunc::description() const
{
    return QStringLiteral("ADC to Ohms");
}
