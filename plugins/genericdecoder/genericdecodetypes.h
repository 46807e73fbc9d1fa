// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The generic decoders, one row each, in the order GenericDecoderMaker makes
// them: class, decode type, and which rule its decode() result follows
// (GseLib::DecodeAnswer). The decode-type constants, the maker's ORDER, the
// decoders it makes and the table it files for the clash check all come from
// this one list, so a new generic decoder is one row here and its class.
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/decodetyperegistry.h"

#include <stdexcept>

// X(class name, decode type, answer); the class name is also the constant's.
#define GSE_GENERIC_DECODE_TYPES(X)                                                                                    \
    X(SimpleDecoder, 1, ForTheList)                                                                                    \
    X(SimpleDecoderLE, 2, ForThisCall)                                                                                 \
    X(UnsignedDecoder, 3, ForTheList)                                                                                  \
    X(TwosCompDecoder, 4, ForTheList)                                                                                  \
    X(FloatDecoder, 5, ForTheList)                                                                                     \
    X(DoubleDecoder, 6, ForTheList)                                                                                    \
    X(StringDecoder, 7, ForThisCall)                                                                                   \
    X(BytesDecoder, 61, ForThisCall)                                                                                   \
    X(Time40Decoder, 8, ForThisCall)                                                                                   \
    X(RTime40Decoder, 28, ForThisCall)                                                                                 \
    X(Time41Decoder, 14, ForThisCall)                                                                                  \
    X(Time42Decoder, 9, ForThisCall)                                                                                   \
    X(Time44Decoder, 10, ForThisCall)                                                                                  \
    X(TimeNsDecoder, 21, ForThisCall)                                                                                  \
    X(Time12Decoder, 12, ForThisCall)                                                                                  \
    X(HistoryMaxDecoder, 51, ForThisCall)                                                                              \
    X(HistoryAvgDecoder, 52, ForThisCall)                                                                              \
    X(HistoryMinDecoder, 53, ForThisCall)                                                                              \
    X(HistoryRateDecoder, 54, ForThisCall)                                                                             \
    X(HistorySumDecoder, 55, ForThisCall)                                                                              \
    X(HistorySumOfSquaresDecoder, 56, ForThisCall)

namespace GseLib {

// The decode type of each generic decoder class: DecodeType::SimpleDecoder is 1.
namespace DecodeType {
GSE_GENERIC_DECODE_TYPES(GSE_DECODE_TYPE_CONSTANT)
} // namespace DecodeType

inline constexpr DecodeTypeRow GENERIC_DECODE_TYPES[] = {GSE_GENERIC_DECODE_TYPES(GSE_DECODE_TYPE_ROW)};
static_assert(decodeTypesDistinct(GENERIC_DECODE_TYPES), "each generic decode type once");

// The rule a generic decoder's result follows; std::invalid_argument for a
// type that is not generic.
constexpr DecodeAnswer genericDecodeAnswer(int type)
{
#define GSE_GENERIC_ANSWER(Class, number, answer)                                                                      \
    if (type == number)                                                                                                \
        return DecodeAnswer::answer;
    GSE_GENERIC_DECODE_TYPES(GSE_GENERIC_ANSWER)
#undef GSE_GENERIC_ANSWER
    throw std::invalid_argument("not a generic decode type");
}

} // namespace GseLib
