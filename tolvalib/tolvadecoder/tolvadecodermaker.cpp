// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvadecoder/tolvadecodermaker.h"

#include "gselib/interpretation/staticplugins.h"

#include "tolvalib/tolvadecoder/ctlmmcdecoders.h"
#include "tolvalib/tolvadecoder/leuenergydecoders.h"

std::vector<GseLib::Decoder*> TolvaDecoderMaker::makeDecoders()
{
    // One decoder per row of the type list, in its order.
    using namespace TolvaGse;
#define TOLVA_MAKE(Class, ...) new Class,
    return {TOLVA_DECODE_TYPES(TOLVA_MAKE)};
#undef TOLVA_MAKE
}

GSE_REGISTER_DECODE_TYPES(TolvaDecoderMaker, TolvaGse::DECODE_TYPES)

// Joins the library's static plugins at load; the start-up order is 10 generic decoders,
// 20 generic transfer functions, 30 second instrument's transfer functions, 40 its decoders.
GSE_STATIC_PLUGIN(TolvaDecoderMaker, 40)
