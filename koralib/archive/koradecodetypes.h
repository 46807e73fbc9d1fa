// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The decode types of the first instrument's own decoders, one row per class:
// its hub files them at every decoder load (KorDataInterpretation) and files
// the table for the library's clash check of decode numbers. Rows in ascending type.
#include "gselib/interpretation/decodetyperegistry.h"

// X(class name, decode type); the class name is also the constant's.
#define KORA_DECODE_TYPES(X)                                                                                           \
    X(AggregatedSciPacketDecoder, 203)                                                                                 \
    X(GcPacketDecoder, 204)                                                                                            \
    X(MaifDecoder, 207)                                                                                                \
    X(MaifPressureDecoder, 208)                                                                                        \
    X(MaifCurrentDecoder, 209)                                                                                         \
    X(Maif1MinDecoder, 210)                                                                                            \
    X(RsimBus1CurrentDecoder, 211)                                                                                     \
    X(RsimBus1CurrentMinDecoder, 212)                                                                                  \
    X(RsimBus1CurrentMaxDecoder, 213)                                                                                  \
    X(RsimBus1CurrentAvgDecoder, 214)                                                                                  \
    X(LaserPulseTimeDecoder, 215)                                                                                      \
    X(LaserPulseRegsDecoder, 216)                                                                                      \
    X(LaserEnergyUvEtuDecoder, 217)                                                                                    \
    X(LaserEnergyUvEtuCalibratedDecoder, 218)                                                                          \
    X(LaserEnergyUvFlightDecoder, 219)                                                                                 \
    X(MicroPiraniPressureDecoder, 220)                                                                                 \
    X(MicroPiraniPressureAvgDecoder, 221)                                                                              \
    X(MicroPiraniPressureHiDecoder, 222)                                                                               \
    X(MicroPiraniPressureLoDecoder, 223)                                                                               \
    X(SebAdcValueDecoder, 224)                                                                                         \
    X(MicroPiraniAlgorithmDecoder, 225)                                                                                \
    X(SebRfFreqDecoder, 226)                                                                                           \
    X(RsimBus1PowerDecoder, 227)                                                                                       \
    X(RsimBus2PowerDecoder, 228)                                                                                       \
    X(RsimBus3PowerDecoder, 229)                                                                                       \
    X(SumPacketTotalIonCountDecoder, 230)                                                                              \
    X(LaserEnergyUvEtuAvgDecoder, 231)                                                                                 \
    X(LaserEnergyUvEtuMinDecoder, 232)                                                                                 \
    X(LaserEnergyUvEtuMaxDecoder, 233)                                                                                 \
    X(LaserEnergyUvEtuStdDevDecoder, 234)                                                                              \
    X(LaserHkDecoder, 235)                                                                                             \
    X(SebFilamentResistance, 236)                                                                                      \
    X(LaserEnergyUvFlightAvgDecoder, 237)                                                                              \
    X(LaserEnergyUvFlightMinDecoder, 238)                                                                              \
    X(LaserEnergyUvFlightMaxDecoder, 239)                                                                              \
    X(LaserEnergyUvFlightStdDevDecoder, 240)                                                                           \
    X(NormalizedRfPressure, 241)                                                                                       \
    X(LaserEnergyUvFlightSpareDecoder, 242)                                                                            \
    X(LaserEnergyUvFlightSpareAvgDecoder, 243)                                                                         \
    X(LaserEnergyUvFlightSpareMinDecoder, 244)                                                                         \
    X(LaserEnergyUvFlightSpareMaxDecoder, 245)                                                                         \
    X(LaserEnergyUvFlightSpareStdDevDecoder, 246)                                                                      \
    X(RoverBus1PowerDecoder, 247)                                                                                      \
    X(RoverBus2PowerDecoder, 248)                                                                                      \
    X(RoverBus3PowerDecoder, 249)                                                                                      \
    X(RoverBus4PowerDecoder, 250)

namespace KorGse {

// The list macro is handed over without expanding, so the table macro supplies its own X for each
// row. A new decoder needs a row here with a number not yet taken, kept in ascending order. The
// rows now run from 203 to 250 with only 205 and 206 unused.
GSE_DECODE_TYPE_TABLE(KORA_DECODE_TYPES)

} // namespace KorGse
