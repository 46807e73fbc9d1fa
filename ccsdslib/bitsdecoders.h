// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Decoders of fields placed by bit: DECODE_ID1 the field's first bit
// counted from the packet's first bit (most significant first; a list gives
// one sample per offset), DECODE_ID2 its size in bits (1 to 64), DECODE_ID4
// its byte order (0 most significant byte first, 1 least; the latter only for
// a field of whole bytes at a byte boundary). Decode types 17 to 19 read it as
// unsigned, two's complement or IEEE 754 (32 or 64 bits); the definitions an
// XTCE document gives are read with these, at any offset.
#include "ccsdslib/ccsdsdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

#include <cstdint>
#include <optional>

namespace CcsdsGse {

// The field's bits, right-aligned; nullopt when it lies past the packet's
// `length` bytes or its size or byte order cannot be read.
std::optional<std::uint64_t> readBits(const std::uint8_t* data, std::uint64_t length, std::uint64_t bitOffset,
                                      std::uint64_t bits, bool leastSignificantByteFirst);

enum class BitsKind { Unsigned, TwosComp, Float };

// The item's value of a field of `bits` read as `kind` (a float of 32 or 64 bits).
void setBitsValue(GseLib::DataItem& item, BitsKind kind, std::uint64_t raw, std::uint64_t bits);

// What the three share: a field placed by its first bit and size.
class BitsDecoder : public GseLib::Decoder
{
public:
    // The byte after the field's last bit.
    std::uint64_t fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t bitOffset) const override;
};

// Decode type 17: the field as an unsigned integer.
class BitsUnsignedDecoder : public BitsDecoder
{
public:
    int type() const override { return DecodeType::BitsUnsignedDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    bool readsBytesAlone(const GseLib::TmDatabaseRow&) const override { return true; }
    bool firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    double& value) const override;
};

// Decode type 18: the field as a two's complement integer of its size.
class BitsTwosCompDecoder : public BitsDecoder
{
public:
    int type() const override { return DecodeType::BitsTwosCompDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    bool readsBytesAlone(const GseLib::TmDatabaseRow&) const override { return true; }
    bool firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    double& value) const override;
};

// Decode type 19: the field as an IEEE 754 single (32 bits) or double (64);
// other sizes decode nothing.
class BitsFloatDecoder : public BitsDecoder
{
public:
    int type() const override { return DecodeType::BitsFloatDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    bool readsBytesAlone(const GseLib::TmDatabaseRow&) const override { return true; }
    bool firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    double& value) const override;
};

} // namespace CcsdsGse
