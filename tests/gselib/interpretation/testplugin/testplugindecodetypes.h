// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The decode types of the decoder plugin the tests build and load, which
// returns these from type(): not free for the library either. 201 and 202 are
// its own; 203 and 204 are the first instrument's on purpose, so that a plugin
// decoder that replaces an instrument's has its test (test_decodetypes checks
// both against the library's filed tables). X(class name, decode type).
#include "gselib/interpretation/decodetyperegistry.h"

#define GSE_TEST_PLUGIN_DECODE_TYPES(X)                                                                                \
    X(Be16Decoder, 201)                                                                                                \
    X(ExtraTextDecoder, 202)                                                                                           \
    X(PluginOverride, 203)                                                                                             \
    X(ByteSumDecoder, 204)

namespace TestPluginDecodeType {
GSE_TEST_PLUGIN_DECODE_TYPES(GSE_DECODE_TYPE_CONSTANT)

inline constexpr GseLib::DecodeTypeRow ROWS[] = {GSE_TEST_PLUGIN_DECODE_TYPES(GSE_DECODE_TYPE_ROW)};
} // namespace TestPluginDecodeType
