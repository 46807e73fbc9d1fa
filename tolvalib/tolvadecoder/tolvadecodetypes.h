// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The decode types of the second instrument's decoders (CTL, MMC and LEU
// packets), one row per class; TolvaDecoderMaker makes them in this order and
// files the table for the library's clash check of decode numbers.
#include "gselib/interpretation/decodetyperegistry.h"

// X(class name, decode type); the class name is also the constant's.
#define TOLVA_DECODE_TYPES(X)                                                                                          \
    X(CtlHkAdcValuesDecoder, 100)                                                                                      \
    X(CtlStatusGenRegValuesDecoder, 101)                                                                               \
    X(CtlScienceBinCountsDecoder, 102)                                                                                 \
    X(CtlScienceSumRfTotalsDecoder, 103)                                                                               \
    X(LeuEnergySampleValueDecoder, 104)                                                                                \
    X(LeuEnergySampleAvgDecoder, 105)                                                                                  \
    X(LeuEnergySampleMinDecoder, 106)                                                                                  \
    X(LeuEnergySampleMaxDecoder, 107)                                                                                  \
    X(LeuEnergySampleStdDevDecoder, 108)                                                                               \
    X(CtlScienceSumRfValuesDecoder, 109)                                                                               \
    X(MmcPiraniValuesDecoder, 110)                                                                                     \
    X(MmcStripChartDecoder, 111)                                                                                       \
    X(MmcVRefCalibratedDecoder, 112)

namespace TolvaGse {

GSE_DECODE_TYPE_TABLE(TOLVA_DECODE_TYPES)

} // namespace TolvaGse
