// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The conversion of one raw telemetry value into an engineering or science
// value. Functions are always held by std::shared_ptr; an empty pointer means
// "no function".
#include <QString>
#include <cstddef>
#include <memory>

class TransferFunc
{
public:
    virtual ~TransferFunc();

    virtual double apply(double x) const = 0;
    // x[0..n) each replaced by apply(x[i]), bit for bit: a function whose
    // rule is a few operations runs them in one loop with no call a value.
    // A subclass that overrides apply() overrides this too.
    virtual void applyColumn(double* x, std::size_t n) const;
    // The function's parameters as text, in the form that change() reads back.
    virtual QString asString() const = 0;
    virtual void change(const QString& text) = 0;
    // A fixed human-readable formula.
    virtual QString equationAsString() const = 0;
    // A fixed short name.
    virtual QString description() const = 0;

protected:
    TransferFunc() = default;
    TransferFunc(const TransferFunc&) = default;
    TransferFunc& operator=(const TransferFunc&) = default;
};

using TransferFuncPtr = std::shared_ptr<TransferFunc>;
