// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Ratio of two polynomials, and the ADC-to-ohms divider built from it.
#include "conversion/transferfunc.h"

#include <vector>

// Evaluates numerator over denominator with every element of both lists. apply and applyColumn are
// final, so subclasses change only the equation text and description.
class RationalTransferFunc : public TransferFunc
{
public:
    // y = x
    RationalTransferFunc();
    // The denominator becomes {1}, making this a plain polynomial.
    explicit RationalTransferFunc(std::vector<double> numerator);
    // The two lists are stored as given; their lengths are independent and nothing is trimmed.
    RationalTransferFunc(std::vector<double> numerator, std::vector<double> denominator);
    RationalTransferFunc(const RationalTransferFunc&) = default;
    RationalTransferFunc& operator=(const RationalTransferFunc&) = default;
    ~RationalTransferFunc() override = default;

    double apply(double x) const final;
    void applyColumn(double* x, std::size_t n) const final;
    QString asString() const override;
    void change(const QString& text) override;
    QString equationAsString() const override;
    QString description() const override;

    const std::vector<double>& numerator() const { return numerator_; }
    const std::vector<double>& denominator() const { return denominator_; }

private:
    // Both in ascending powers, the constant term first; every element is used.
    std::vector<double> numerator_;
    std::vector<double> denominator_;
};

class ADC2OhmsTransferFunc : public RationalTransferFunc
{
public:
    // Inherits the base default, the identity y = x.
    ADC2OhmsTransferFunc() = default;
    explicit ADC2OhmsTransferFunc(std::vector<double> numerator);
    ADC2OhmsTransferFunc(std::vector<double> numerator, std::vector<double> denominator);
    ~ADC2OhmsTransferFunc() override = default;

    QString equationAsString() const override;
    QString description() const override;
};
