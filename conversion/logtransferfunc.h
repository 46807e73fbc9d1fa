// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Logarithmic transfer functions.
#include "conversion/transferfunc.h"

#include <vector>

// y = K2 * ln(x) + K1
class NaturalLogTransferFunc : public TransferFunc
{
public:
    // k holds K1 and K2 in order; a shorter list is padded with zeros.
    explicit NaturalLogTransferFunc(const std::vector<double>& k);
    ~NaturalLogTransferFunc() override = default;

    double apply(double x) const override;
    QString asString() const override;
    void change(const QString& text) override;
    QString equationAsString() const override;
    QString description() const override;

    // After padding this always holds at least two coefficients.
    const std::vector<double>& coefficients() const { return coefficients_; }

private:
    std::vector<double> coefficients_;
};

// y = K2 * log to the base K3 of x + K1; 0 outside the domain.
class LogTransferFunc : public TransferFunc
{
public:
    // k holds K1, K2 and K3, with K3 the base; a shorter list is padded with zeros.
    explicit LogTransferFunc(const std::vector<double>& k);
    ~LogTransferFunc() override = default;

    // This returns 0 when x or the base is not positive.
    double apply(double x) const override;
    QString asString() const override;
    void change(const QString& text) override;
    QString equationAsString() const override;
    QString description() const override;

    // After padding this always holds at least three coefficients.
    const std::vector<double>& coefficients() const { return coefficients_; }

private:
    std::vector<double> coefficients_;
};
