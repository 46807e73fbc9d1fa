// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The built-in maker of the generic decoders (integers, IEEE-754 values, text,
// raw bytes, time fields and rolling-history statistics), a Qt static plugin
// registered first of the library's plugins. The hub's loadDecoderPlugins
// calls makeDecoders() and files each decoder under its decode type.
#include "gselib/interpretation/decodermakerinterface.h"
#include "plugins/genericdecoder/genericdecodetypes.h"

#include <QObject>

class GenericDecoderMaker : public QObject, public DecoderMakerInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DecoderMakerInterface_iid FILE "genericdecodermaker.json")
    Q_INTERFACES(DecoderMakerInterface)

public:
    GenericDecoderMaker() = default;
    ~GenericDecoderMaker() override = default;

    // The decode types of the decoders makeDecoders() returns, in the order
    // it returns them, which is fixed: the hub files them in it. The rows of
    // genericdecodetypes.h, where each number stands beside its class.
#define GSE_DECODE_TYPE_NUMBER(Class, number, ...) number,
    static constexpr int ORDER[] = {GSE_GENERIC_DECODE_TYPES(GSE_DECODE_TYPE_NUMBER)};
#undef GSE_DECODE_TYPE_NUMBER

    // One new decoder per type of ORDER, in its order; the caller owns them.
    std::vector<GseLib::Decoder*> makeDecoders() override;
};
