// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Decoders of fields whose place is known packet by packet: an entry whose
// size is given by a field of the same packet (a "sized" entry), and the
// fields placed after it. Their rows name one another by data id, so a
// layout made per packet is one chain of rows:
// - decode type 23, a sized entry: DECODE_ID1 the bits from the end of the
//   sized entry before it (DECODE_ID4, its data id; 0 for the packet's first
//   bit), DECODE_ID2 its kind (3 bytes, 4 a text ending at its first NUL),
//   DECODE_ID3 the data id of the integer field giving its size; its size in
//   bits is ENG_K1 + ENG_K2 x that field's raw value (its engineering
//   equation, the linear adjustment of the size);
// - decode type 22, a field after one: DECODE_ID1 the bits from the end of
//   the sized entry DECODE_ID4, DECODE_ID2 its size (bits; bytes for kinds 3
//   and 4), DECODE_ID3 2 x kind + byte order (kinds 0 unsigned, 1 two's
//   complement, 2 IEEE 754, 3 bytes, 4 text; order 1 least significant byte
//   first).
// A place that cannot be worked out in a packet (a size not whole, negative
// or past its end, a chain deeper than any layout) gives no sample there.
#include "ccsdslib/ccsdsdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

namespace CcsdsGse {

// Placed packet by packet: a type with such rows has no one end.
class PerPacketDecoder : public GseLib::Decoder
{
public:
    std::uint64_t fieldEnd(const GseLib::TmDatabaseRow&, std::uint32_t) const override { return UINT32_MAX; }
};

// Decode type 22: a field placed after a sized entry.
class PlacedAfterDecoder : public PerPacketDecoder
{
public:
    int type() const override { return DecodeType::PlacedAfterDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// Decode type 23: an entry of bytes or text whose size a field gives.
class SizedByDecoder : public PerPacketDecoder
{
public:
    int type() const override { return DecodeType::SizedByDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

} // namespace CcsdsGse
