// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A raw value carried to a value stage through a row's transfer functions.
#include "conversion/transferfunc.h"
#include "gselib/interpretation/valuemode.h"

#include <cstddef>

namespace GseLib {

// Raw (and below): the value itself. Eng: the engineering function applied.
// Sci: the science function applied, to the engineering value when sciFromEng.
// A missing function converts nothing. Made once, it converts many values
// with no test of the mode each (ItemPlan's columns).
class ModeConversion
{
public:
    ModeConversion(Gse::ValueMode mode, const TransferFunc* eng, const TransferFunc* sci, bool sciFromEng)
        : eng_(mode > Gse::Raw && (mode == Gse::Eng || sciFromEng) ? eng : nullptr),
          sci_(mode == Gse::Sci ? sci : nullptr)
    {}
    double operator()(double value) const
    {
        if (eng_)
            value = eng_->apply(value);
        if (sci_)
            value = sci_->apply(value);
        return value;
    }
    // v[0..n) each converted as operator() converts it, a function at a time
    // over the column.
    void column(double* v, std::size_t n) const
    {
        if (eng_)
            eng_->applyColumn(v, n);
        if (sci_)
            sci_->applyColumn(v, n);
    }

private:
    const TransferFunc* eng_;
    const TransferFunc* sci_;
};

inline double convertToMode(double value, Gse::ValueMode mode, const TransferFunc* eng, const TransferFunc* sci,
                            bool sciFromEng)
{
    return ModeConversion(mode, eng, sci, sciFromEng)(value);
}

} // namespace GseLib
