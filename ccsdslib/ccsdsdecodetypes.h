// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The decode types the ccsds mission brings: its hub files them at every
// decoder load, so only a ccsds archive reads them, and the table joins the
// library's clash check of decode numbers. The numbers are written in
// definitions folders (and by the XTCE reader): they never change.
#include "gselib/database/xtcedocument.h"
#include "gselib/interpretation/decodetyperegistry.h"

// X(class name, decode type); the class name is also the constant's.
#define CCSDS_DECODE_TYPES(X)                                                                                          \
    X(CucTimeDecoder, 15)                                                                                              \
    X(CdsTimeDecoder, 16)                                                                                              \
    X(BitsUnsignedDecoder, 17)                                                                                         \
    X(BitsTwosCompDecoder, 18)                                                                                         \
    X(BitsFloatDecoder, 19)                                                                                            \
    X(NamedTimeDecoder, 20)                                                                                            \
    X(PlacedAfterDecoder, 22)                                                                                          \
    X(SizedByDecoder, 23)

namespace CcsdsGse {

GSE_DECODE_TYPE_TABLE(CCSDS_DECODE_TYPES)

// The XTCE reader writes these numbers into the rows it makes.
static_assert(DecodeType::CucTimeDecoder == GseLib::XtceDocument::DECODE_CUC &&
              DecodeType::BitsUnsignedDecoder == GseLib::XtceDocument::DECODE_BITS_UNSIGNED &&
              DecodeType::BitsTwosCompDecoder == GseLib::XtceDocument::DECODE_BITS_TWOS_COMP &&
              DecodeType::BitsFloatDecoder == GseLib::XtceDocument::DECODE_BITS_FLOAT &&
              DecodeType::PlacedAfterDecoder == GseLib::XtceDocument::DECODE_PLACED_AFTER &&
              DecodeType::SizedByDecoder == GseLib::XtceDocument::DECODE_SIZED_BY);

} // namespace CcsdsGse
