// SPDX-License-Identifier: BSD-3-Clause
#include "plugins/genericdecoder/numericdecoders.h"

#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/decodersupport_p.h"
#include "tools/util/bytes.h"

#include <cstdint>
#include <typeinfo>

using namespace GenericDecoding;

using GseLib::NumericField::Kind;

namespace {

// One item per sample that fits in the packet, in the order of the offsets;
// samples that do not fit are skipped. Hot path: one layout check and one
// take of the packet's times per call, nothing allocated but the items.
template <Kind kind>
bool decodeSamples(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items)
{
    // The result is whether items holds anything, so items appended before this call count as
    // success even when this call decodes nothing.
    if (!packet)
        return !items.empty();
    // A row whose layout does not suit this kind adds no items, checked once here rather than per
    // sample.
    if (!GseLib::NumericField::layoutFits(row, kind))
        return !items.empty();
    const PacketView view = viewOf(*packet);
    // The number of shifts is the field's width in bytes, used both to bound each sample and to
    // assemble it.
    const std::size_t n = row.shifts.size();
    const std::uint32_t* shifts = row.shifts.data();
    // DECODE_ID3 and DECODE_ID4, the mask and right shift, are read once and shared by every
    // sample.
    const unsigned long long mask = decodeId(row.decodeIds, 2);
    const unsigned long long shift = decodeId(row.decodeIds, 3);
    // Packet times are taken only at the first sample that fits, so a row whose samples all miss
    // the packet never asks for them.
    bool timed = false;
    PacketTimes times;
    for (std::size_t i = 0; i < row.offsets.size(); ++i) {
        const std::uint64_t o = row.offsets[i];
        // A sample whose bytes would pass the packet's end is skipped; for example, offset 10 with
        // 4 shift bytes in a 12-byte packet adds nothing.
        if (!fits(o, n, view.length))
            continue;
        const std::uint64_t raw = GseLib::NumericField::rawAt(view.data, o, shifts, n);
        if (!timed) {
            times = timesOf(*packet);
            timed = true;
        }
        // Each sample adds its own time offset, at index i, to both the unix and the relative
        // time.
        const double t = timeOffset(row.timeOffsets, i);
        GseLib::DataItem& item = appendItem(items, times.unixTime + t, times.relativeTime + t, o, row.byteOrder.size());
        // The conversion is chosen at compile time, so each instantiation holds only the one its
        // kind needs.
        if constexpr (kind == Kind::Unsigned)
            item.value = GseLib::NumericField::unsignedValue(raw, mask, shift);
        else if constexpr (kind == Kind::TwosComp)
            item.value = GseLib::NumericField::twosCompValue(raw, mask, shift, row.bitCount);
        else if constexpr (kind == Kind::Float)
            item.value = GseLib::NumericField::floatValue(raw);
        else
            item.value = GseLib::NumericField::doubleValue(raw);
    }
    return !items.empty();
}

} // namespace

QString UnsignedDecoder::name() const
{
    return QStringLiteral("unsigned_int");
}

bool UnsignedDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                             const GseLib::CurrentValueTable*) const
{
    return decodeSamples<Kind::Unsigned>(row, packet, items);
}

QString SimpleDecoder::name() const
{
    return QStringLiteral("simple");
}

QString SimpleDecoderLE::name() const
{
    return QStringLiteral("simple_le");
}

bool SimpleDecoderLE::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                             const GseLib::CurrentValueTable*) const
{
    if (!packet)
        return false;
    const PacketView view = viewOf(*packet);
    // DECODE_ID1 is the field's byte offset and DECODE_ID2 its byte count.
    const std::uint64_t o = decodeId(row.decodeIds, 0);
    const std::uint64_t n = decodeId(row.decodeIds, 1);
    // Checked in 64 bits before the narrowing to the reader's 32-bit arguments.
    if (!fits(o, n, view.length))
        return false;
    const auto shift = static_cast<long long>(decodeId(row.decodeIds, 3));
    std::uint64_t value = 0;
    // A zero-length field or a shift of 64 or more either way skips the reader and leaves the
    // value 0, yet the item is still appended.
    if (n > 0 && shift > -64 && shift < 64)
        value = Bytes::decodeSimpleLE(view.data, static_cast<unsigned int>(o), static_cast<unsigned int>(n),
                                      decodeId(row.decodeIds, 2), static_cast<int>(shift));
    const PacketTimes times = timesOf(*packet);
    // The item records the field's offset and its n bytes as its place in the packet.
    appendItem(items, times.unixTime, times.relativeTime, o, n).value = static_cast<unsigned long long>(value);
    return true;
}

QString TwosCompDecoder::name() const
{
    return QStringLiteral("twos_comp");
}

bool TwosCompDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                             const GseLib::CurrentValueTable*) const
{
    return decodeSamples<Kind::TwosComp>(row, packet, items);
}

QString FloatDecoder::name() const
{
    return QStringLiteral("ieee754_float");
}

bool FloatDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                          const GseLib::CurrentValueTable*) const
{
    return decodeSamples<Kind::Float>(row, packet, items);
}

QString DoubleDecoder::name() const
{
    return QStringLiteral("ieee754_double");
}

bool DoubleDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                           const GseLib::CurrentValueTable*) const
{
    return decodeSamples<Kind::Double>(row, packet, items);
}

// Only the classes themselves: a subclass may decode otherwise.
std::optional<Kind> UnsignedDecoder::fieldKind() const
{
    // SimpleDecoder inherits this method and decodes the same way, so it is named here beside
    // UnsignedDecoder; typeid on *this compares the dynamic type.
    if (typeid(*this) == typeid(UnsignedDecoder) || typeid(*this) == typeid(SimpleDecoder))
        return Kind::Unsigned;
    return std::nullopt;
}

std::optional<Kind> TwosCompDecoder::fieldKind() const
{
    // Any subclass of TwosCompDecoder gets no kind, so callers cannot assume it shares this
    // decoding.
    return typeid(*this) == typeid(TwosCompDecoder) ? std::optional(Kind::TwosComp) : std::nullopt;
}

std::optional<Kind> FloatDecoder::fieldKind() const
{
    return typeid(*this) == typeid(FloatDecoder) ? std::optional(Kind::Float) : std::nullopt;
}

std::optional<Kind> DoubleDecoder::fieldKind() const
{
    return typeid(*this) == typeid(DoubleDecoder) ? std::optional(Kind::Double) : std::nullopt;
}
