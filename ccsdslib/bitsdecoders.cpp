// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/bitsdecoders.h"

#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/decodersupport_p.h"

#include <bit>

using namespace GenericDecoding;

namespace CcsdsGse {

// Rounds the bit just past the field up to a whole byte, taking decodeIds[1] as the size in bits:
// a 12-bit field at bit 13 covers bits 13 to 24, and (13 + 12 + 7) / 8 = 4 is the first byte
// wholly after it.
std::uint64_t BitsDecoder::fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t bitOffset) const
{
    return (std::uint64_t(bitOffset) + row.decodeIds[1] + 7) / 8;
}

// The most-significant-first path packs every byte the field touches into a 128-bit window, so
// even nine bytes fit. It then shifts off the bits after the field and masks off the bits before
// it.
std::optional<std::uint64_t> readBits(const std::uint8_t* data, std::uint64_t length, std::uint64_t bitOffset,
                                      std::uint64_t bits, bool leastSignificantByteFirst)
{
    // A size of zero has no bits to return, and one above 64 does not fit the result. Both shifts
    // below also rely on bits being at least 1.
    if (bits < 1 || bits > 64)
        return std::nullopt;
    // The byte holding the field's first bit, and how many bits of that byte come before the
    // field. Bit 13 gives byte 1 with 5 leading bits.
    const std::uint64_t first = bitOffset / 8;
    const std::uint64_t lead = bitOffset % 8;
    // A field of 64 bits at an odd bit spans nine bytes.
    const std::uint64_t count = (lead + bits + 7) / 8;
    // The span of count bytes starting at first is checked against length before any byte is read.
    if (!fits(first, count, length))
        return std::nullopt;
    if (leastSignificantByteFirst) {
        if (lead != 0 || bits % 8 != 0)
            return std::nullopt;
        std::uint64_t value = 0;
        // Walks from the last byte to the first, so the last byte ends up most significant. Bytes
        // 01 02 give 0x0201.
        for (std::uint64_t k = count; k-- > 0;)
            value = (value << 8) | data[first + k];
        return value;
    }
    // 128 bits because count reaches 9 (72 bits) for a 64-bit field that does not start on a byte
    // boundary.
    unsigned __int128 window = 0;
    for (std::uint64_t k = 0; k < count; ++k)
        window = (window << 8) | data[first + k];
    // Drops the bits after the field. At bit 13 with 12 bits, count is 3 and the shift is 24 - 5 -
    // 12 = 7, leaving bits 13 to 24 in the low 12 bits.
    window >>= (8 * count - lead - bits);
    // Shifting in 128 bits keeps the mask right for bits == 64, where a 64-bit shift by 64 would
    // not be defined.
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << bits) - 1;
    return static_cast<std::uint64_t>(window & mask);
}

// Two's complement copies the field's top bit into every higher bit. A 4-bit raw 0b1010 has bit 3
// set, so it becomes ~0 << 4 | 0b1010, which is -6. A 64-bit field needs no extension.
void setBitsValue(GseLib::DataItem& item, BitsKind kind, std::uint64_t raw, std::uint64_t bits)
{
    if (kind == BitsKind::Unsigned) {
        item.value = static_cast<unsigned long long>(raw);
    } else if (kind == BitsKind::TwosComp) {
        if (bits < 64 && ((raw >> (bits - 1)) & 1u))
            raw |= ~std::uint64_t(0) << bits;
        item.value = static_cast<long long>(raw);
    } else if (bits == 32) {
        item.value = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
    } else {
        item.value = std::bit_cast<double>(raw);
    }
}

namespace {

using Kind = BitsKind;

// One item per sample that lies in the packet, in the order of the offsets.
template <Kind kind>
bool decodeBits(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items)
{
    // With no packet nothing is appended; the result only reports items already there.
    if (!packet)
        return !items.empty();
    const PacketView view = viewOf(*packet);
    const std::uint64_t bits = decodeId(row.decodeIds, 1);
    const bool lsbFirst = decodeId(row.decodeIds, 3) == 1;
    if (kind == Kind::Float && bits != 32 && bits != 64)
        return !items.empty();
    // Packet times are read once, and only when a first sample actually lies in the packet.
    bool timed = false;
    PacketTimes times;
    for (std::size_t i = 0; i < row.offsets.size(); ++i) {
        const std::optional<std::uint64_t> raw = readBits(view.data, view.length, row.offsets[i], bits, lsbFirst);
        if (!raw)
            continue;
        if (!timed) {
            times = timesOf(*packet);
            timed = true;
        }
        // Each sample's time is shifted by its own entry in timeOffsets, chosen by the sample's
        // index.
        const double t = timeOffset(row.timeOffsets, i);
        // Passes the sample's first byte and its size rounded up to whole bytes; 12 bits give 2.
        setBitsValue(appendItem(items, times.unixTime + t, times.relativeTime + t, row.offsets[i] / 8, (bits + 7) / 8),
                     kind, *raw, bits);
    }
    // Also true when the items came from an earlier call and no sample of this packet was read.
    return !items.empty();
}

// The number of decodeBits' first item.
template <Kind kind>
bool firstBits(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length, double& value)
{
    const std::uint64_t bits = decodeId(row.decodeIds, 1);
    const bool lsbFirst = decodeId(row.decodeIds, 3) == 1;
    if (kind == Kind::Float && bits != 32 && bits != 64)
        return false;
    // Offsets that do not read are skipped, so the value comes from the first offset that fits in
    // length. The result is false only when none does.
    for (const std::uint64_t offset : row.offsets) {
        const std::optional<std::uint64_t> raw = readBits(data, length, offset, bits, lsbFirst);
        if (!raw)
            continue;
        if constexpr (kind == Kind::Unsigned) {
            // A count above 2^53 loses precision in the double.
            value = double(static_cast<unsigned long long>(*raw));
        } else if constexpr (kind == Kind::TwosComp) {
            // The same sign extension setBitsValue does, kept here because the value goes into a
            // double rather than a DataItem.
            std::uint64_t v = *raw;
            if (bits < 64 && ((v >> (bits - 1)) & 1u))
                v |= ~std::uint64_t(0) << bits;
            value = double(static_cast<long long>(v));
        } else if (bits == 32) {
            value = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*raw)));
        } else {
            value = std::bit_cast<double>(*raw);
        }
        return true;
    }
    return false;
}

} // namespace

QString BitsUnsignedDecoder::name() const
{
    return QStringLiteral("bits_unsigned");
}

// The current value table plays no part; the value comes from the packet's bytes alone.
bool BitsUnsignedDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                 GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    return decodeBits<Kind::Unsigned>(row, packet, items);
}

bool BitsUnsignedDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                     double& value) const
{
    return firstBits<Kind::Unsigned>(row, data, length, value);
}

QString BitsTwosCompDecoder::name() const
{
    return QStringLiteral("bits_twos_comp");
}

bool BitsTwosCompDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                 GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    return decodeBits<Kind::TwosComp>(row, packet, items);
}

bool BitsTwosCompDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                     double& value) const
{
    return firstBits<Kind::TwosComp>(row, data, length, value);
}

QString BitsFloatDecoder::name() const
{
    return QStringLiteral("bits_ieee754");
}

// A size other than 32 or 64 leaves items as they were.
bool BitsFloatDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                              GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    return decodeBits<Kind::Float>(row, packet, items);
}

bool BitsFloatDecoder::firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                  double& value) const
{
    return firstBits<Kind::Float>(row, data, length, value);
}

} // namespace CcsdsGse
