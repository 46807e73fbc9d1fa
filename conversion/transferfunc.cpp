// SPDX-License-Identifier: BSD-3-Clause
#include "conversion/transferfunc.h"

// Out of line so that the vtable has one home in the library.
TransferFunc::~TransferFunc() = default;

void TransferFunc::applyColumn(double* x, std::size_t n) const
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = apply(x[i]);
}
