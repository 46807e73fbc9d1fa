// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A numeric field of a row as the generic number decoders read it: per
// sample the bytes the row's byte order places, masked, shifted and, for
// two's complement, sign-extended; or an IEEE-754 value. Stated once here so
// that the decoders and an item plan (ItemPlan, which reads the field of
// many packets without a decoder call) give the same number, bit for bit.
#include "gselib/database/tmdatabaserow.h"
#include "gselib/packets/tmpacket.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace GseLib {

namespace NumericField {

enum class Kind : uint8_t { Unsigned, TwosComp, Float, Double };

// A packet's readable bytes: its stated length, never more than it holds.
struct View
{
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
};

inline View viewOf(const TMPacket& packet)
{
    if (!packet.bytes || packet.bytes->empty())
        return {};
    return {packet.bytes->data(), std::min<std::uint64_t>(packet.totalLength(), packet.bytes->size())};
}

// n bytes from offset o lie inside a packet of `length` bytes. Written so
// that no sum can wrap, whatever the row's offsets and counts.
inline bool fits(std::uint64_t o, std::uint64_t n, std::uint64_t length)
{
    return n <= length && o <= length - n;
}

// DECODE_IDk (0-based k); a row built in code may hold fewer than four.
inline unsigned long long decodeId(const std::vector<unsigned long long>& ids, std::size_t k)
{
    return k < ids.size() ? ids[k] : 0;
}

// The time offset of sample i; rows built in code may carry fewer than samples.
inline double timeOffset(const std::vector<double>& timeOffsets, std::size_t i)
{
    return i < timeOffsets.size() ? timeOffsets[i] : 0.0;
}

// Ranks outside 1..maxRank, or a shift list that does not match them, would
// shift a byte out of the value (a shift by its width or more is undefined):
// such a row decodes nothing.
inline bool layoutFits(const TmDatabaseRow& row, Kind kind)
{
    const std::uint32_t maxRank = kind == Kind::Float ? 4u : 8u;
    if (row.shifts.size() != row.byteOrder.size())
        return false;
    const std::uint32_t maxShift = 8u * (maxRank - 1u);
    for (std::size_t k = 0; k < row.byteOrder.size(); ++k) {
        const std::uint32_t rank = row.byteOrder[k];
        if (rank < 1 || rank > maxRank || row.shifts[k] > maxShift)
            return false;
    }
    return true;
}

// The bytes of the sample at o placed by the row's shifts (o fits).
inline std::uint64_t rawAt(const std::uint8_t* data, std::uint64_t o, const std::uint32_t* shifts, std::size_t n)
{
    std::uint64_t raw = 0;
    for (std::size_t k = 0; k < n; ++k)
        raw |= std::uint64_t(data[o + k]) << shifts[k];
    return raw;
}

// How a row's shifts place its bytes: as they say one by one, or (most
// rows) as one big- or little-endian word of 1, 2, 4 or 8 bytes, which
// rawWord reads in one load and gives as rawAt does.
enum class Word : std::uint8_t { Shifts, Big1, Big2, Big4, Big8, Little2, Little4, Little8 };

inline Word wordOf(const std::vector<std::uint32_t>& shifts)
{
    const std::size_t n = shifts.size();
    bool big = true;
    bool little = true;
    for (std::size_t k = 0; k < n; ++k) {
        big = big && shifts[k] == 8 * (n - 1 - k);
        little = little && shifts[k] == 8 * k;
    }
    switch (n) {
    case 1:
        return big ? Word::Big1 : Word::Shifts;
    case 2:
        return big ? Word::Big2 : little ? Word::Little2 : Word::Shifts;
    case 4:
        return big ? Word::Big4 : little ? Word::Little4 : Word::Shifts;
    case 8:
        return big ? Word::Big8 : little ? Word::Little8 : Word::Shifts;
    default:
        return Word::Shifts;
    }
}

template <typename T>
inline T load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <Word W>
inline std::uint64_t rawWord(const std::uint8_t* p)
{
    static_assert(std::endian::native == std::endian::little);
    if constexpr (W == Word::Big1)
        return p[0];
    else if constexpr (W == Word::Big2)
        return __builtin_bswap16(load<std::uint16_t>(p));
    else if constexpr (W == Word::Big4)
        return __builtin_bswap32(load<std::uint32_t>(p));
    else if constexpr (W == Word::Big8)
        return __builtin_bswap64(load<std::uint64_t>(p));
    else if constexpr (W == Word::Little2)
        return load<std::uint16_t>(p);
    else if constexpr (W == Word::Little4)
        return load<std::uint32_t>(p);
    else
        return load<std::uint64_t>(p);
}

// (value AND mask) >> shift; a shift of 64 or more leaves nothing.
inline std::uint64_t maskAndShift(std::uint64_t value, unsigned long long mask, unsigned long long shift)
{
    if (mask != 0)
        value &= mask;
    return shift < 64 ? value >> shift : 0;
}

// The sign bit is bit (bits - 1) of the masked, shifted value: it counts the
// mask's bits, not their position. 0 or 64 bits: nothing to extend.
inline std::int64_t signExtend(std::uint64_t value, std::uint32_t bits)
{
    if (bits > 0 && bits < 64 && ((value >> (bits - 1)) & 1u))
        value |= ~std::uint64_t(0) << bits;
    return static_cast<std::int64_t>(value);
}

// What a sample's decoder stores, by kind: the value of a DataItem.
inline unsigned long long unsignedValue(std::uint64_t raw, unsigned long long mask, unsigned long long shift)
{
    return static_cast<unsigned long long>(maskAndShift(raw, mask, shift));
}
inline long long twosCompValue(std::uint64_t raw, unsigned long long mask, unsigned long long shift, std::uint32_t bits)
{
    return static_cast<long long>(signExtend(maskAndShift(raw, mask, shift), bits));
}
inline double floatValue(std::uint64_t raw)
{
    return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
}
inline double doubleValue(std::uint64_t raw)
{
    return std::bit_cast<double>(raw);
}

// The sample's number as DataItem::toDouble() gives it for the value above.
inline double number(Kind kind, std::uint64_t raw, unsigned long long mask, unsigned long long shift,
                     std::uint32_t bits)
{
    switch (kind) {
    case Kind::Unsigned:
        return double(unsignedValue(raw, mask, shift));
    case Kind::TwosComp:
        return double(twosCompValue(raw, mask, shift, bits));
    case Kind::Float:
        return floatValue(raw);
    case Kind::Double:
        return doubleValue(raw);
    }
    return 0.0;
}

} // namespace NumericField

} // namespace GseLib
