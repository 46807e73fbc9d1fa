// SPDX-License-Identifier: BSD-3-Clause
#include "conversion/logtransferfunc.h"

#include "conversion/coefficientlist.h"

#include <cmath>

// Padding to two means a row that gives only K1 reads K2 as 0, and the function returns the
// constant K1.
NaturalLogTransferFunc::NaturalLogTransferFunc(const std::vector<double>& k)
    : coefficients_(nr::paddedCoefficients(k, 2))
{}

double NaturalLogTransferFunc::apply(double x) const
{
    // Nothing checks x, so std::log gives minus infinity at 0 and NaN below it.
    return coefficients_[1] * std::log(x) + coefficients_[0];
}

QString NaturalLogTransferFunc::asString() const
{
    return QStringLiteral("Not implemented");
}

void NaturalLogTransferFunc::change(const QString&) {}

QString NaturalLogTransferFunc::equationAsString() const
{
    return QStringLiteral("y = K2 * ln(x) + K1");
}

QString NaturalLogTransferFunc::description() const
{
    return QStringLiteral("Natural log");
}

// A missing base reads as 0, which apply treats as out of domain, so every result is then 0.
LogTransferFunc::LogTransferFunc(const std::vector<double>& k) : coefficients_(nr::paddedCoefficients(k, 3)) {}

double LogTransferFunc::apply(double x) const
{
    const double base = coefficients_[2];
    if (x <= 0.0 || base <= 0.0)
        return 0.0;
    // This is a change of base: with K = (1, 2, 10) and x = 100, the result is 2 x 2 + 1 = 5.
    return coefficients_[1] * std::log(x) / std::log(base) + coefficients_[0];
}

QString LogTransferFunc::asString() const
{
    return QStringLiteral("Not implemented");
}

void LogTransferFunc::change(const QString&) {}

QString LogTransferFunc::equationAsString() const
{
    return QStringLiteral("y = K2 * logK3(x) + K1");
}

QString LogTransferFunc::description() const
{
    return QStringLiteral("Log");
}
