// SPDX-License-Identifier: BSD-3-Clause
#include "plugins/genericdecoder/genericdecodermaker.h"

#include "gselib/interpretation/staticplugins.h"

#include "plugins/genericdecoder/historydecoders.h"
#include "plugins/genericdecoder/numericdecoders.h"
#include "plugins/genericdecoder/textdecoders.h"
#include "plugins/genericdecoder/timedecoders.h"

std::vector<GseLib::Decoder*> GenericDecoderMaker::makeDecoders()
{
    // One decoder per row of the list that ORDER is made of: no row can lack its decoder.
#define GSE_MAKE(Class, ...) new Class,
    return {GSE_GENERIC_DECODE_TYPES(GSE_MAKE)};
#undef GSE_MAKE
}

GSE_REGISTER_DECODE_TYPES(GenericDecoderMaker, GseLib::GENERIC_DECODE_TYPES)

// Joins the library's static plugins at load; the start-up order is 10 generic decoders,
// 20 generic transfer functions, 30 second instrument's transfer functions, 40 its decoders.
GSE_STATIC_PLUGIN(GenericDecoderMaker, 10)
