// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/placeddecoders.h"

#include "ccsdslib/bitsdecoders.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/decodersupport_p.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using namespace GenericDecoding;

namespace CcsdsGse {

namespace {

// Sized entries chained deeper than this are a definitions mistake (or a
// loop); the look-ups of one place are bounded too, as rows that name one
// another twice over would branch without end.
constexpr int MAX_CHAIN = 64;
// Counted over every rowOf call that one Places object makes, so one decode does at most 1024 row
// look-ups, however the rows branch.
constexpr int MAX_LOOKUPS = 1024;

// A type-22 row's code holds 2 x kind + byte order, so code / 2 is the kind and code % 2 the
// order; code 3, for example, is two's complement read least significant byte first.
enum Kind : std::uint64_t { Unsigned = 0, TwosComp = 1, Float = 2, Bytes = 3, Text = 4 };

// One packet's places: each row of the chain looked up by its data id.
class Places
{
public:
    // The view and the database are fetched once for each decode; with no current interpretation
    // db_ stays null, so every rowOf gives nothing and no place can be worked out.
    explicit Places(const GseLib::TMPacket& packet) : view_(viewOf(packet))
    {
        const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
        db_ = hub ? hub->db() : nullptr;
    }

    const PacketView& view() const { return view_; }

    // The bit where the sized entry `id` ends (0: the packet's first bit).
    std::optional<std::uint64_t> endOf(std::uint64_t id, int depth) const
    {
        // Data id 0 stands for the packet's first bit and ends every chain.
        if (id == 0)
            return 0;
        // Only a type-23 row can be an anchor; a row of any other type ends the chain as if it
        // were missing.
        const GseLib::TmDatabaseRow* row = rowOf(id, DecodeType::SizedByDecoder, depth);
        if (!row)
            return std::nullopt;
        const std::optional<std::uint64_t> start = startOf(*row, depth);
        const std::optional<std::uint64_t> bits = start ? sizeOf(*row, depth) : std::nullopt;
        if (!bits)
            return std::nullopt;
        // Take an entry anchored at 0 with offset 16, a size field whose raw value is 5, and engK
        // {0, 8}: it starts at bit 16, has 40 bits and ends at bit 56.
        return *start + *bits;
    }

    // The first bit of a row of type 22 or 23.
    std::optional<std::uint64_t> startOf(const GseLib::TmDatabaseRow& row, int depth) const
    {
        if (row.offsets.empty())
            return std::nullopt;
        // The anchor is looked up one level deeper, so rows that name one another in a loop stop
        // at MAX_CHAIN.
        const std::optional<std::uint64_t> anchor = endOf(decodeId(row.decodeIds, 3), depth + 1);
        if (!anchor)
            return std::nullopt;
        const std::uint64_t at = *anchor + row.offsets.front();
        // A start equal to the packet's bit length is still kept, for an entry of zero size; one
        // past it is not.
        return at <= 8 * view_.length ? std::optional<std::uint64_t>(at) : std::nullopt;
    }

    // The size in bits of a sized entry in this packet: whole, and within it.
    std::optional<std::uint64_t> sizeOf(const GseLib::TmDatabaseRow& row, int depth) const
    {
        const std::optional<double> given = rawOf(decodeId(row.decodeIds, 2), depth + 1);
        if (!given)
            return std::nullopt;
        const double bits = row.engK[0] + row.engK[1] * *given;
        // This refuses NaN, infinity, negative and fractional sizes and sizes past the packet:
        // engK {4, 8} with raw 3 gives 28 bits, while engK {0, 0.5} with raw 3 gives 1.5 and is
        // refused.
        if (!std::isfinite(bits) || bits < 0 || bits != std::floor(bits) || bits > 8.0 * double(view_.length))
            return std::nullopt;
        return std::uint64_t(bits);
    }

    // The raw value of the integer field `id` (placed by bit, fixed or after a sized entry).
    std::optional<double> rawOf(std::uint64_t id, int depth) const
    {
        // Type -1 accepts any row here; the branches below decide which decode types can give a
        // size.
        const GseLib::TmDatabaseRow* row = rowOf(id, -1, depth);
        if (!row || row->offsets.empty())
            return std::nullopt;
        std::uint64_t bit = row->offsets.front();
        std::uint64_t bits = decodeId(row->decodeIds, 1);
        // For a row placed at a fixed bit, the offset is the bit and index 1 the width, and index
        // 3 equal to 1 sets the byte-order bit with kind unsigned.
        std::uint64_t code = decodeId(row->decodeIds, 3) == 1 ? 1 : 0;
        // A type-22 row takes its start from the chain and both kind and order from index 2.
        if (row->decodeType == DecodeType::PlacedAfterDecoder) {
            const std::optional<std::uint64_t> start = startOf(*row, depth);
            if (!start)
                return std::nullopt;
            bit = *start;
            code = decodeId(row->decodeIds, 2);
        } else if (row->decodeType == DecodeType::BitsTwosCompDecoder) {
            code |= 2 * TwosComp;
        } else if (row->decodeType != DecodeType::BitsUnsignedDecoder) {
            return std::nullopt;
        }
        // Only unsigned and two's-complement values can give a size; float, bytes and text are
        // refused.
        if (code / 2 > TwosComp)
            return std::nullopt;
        const std::optional<std::uint64_t> raw = readBits(view_.data, view_.length, bit, bits, code % 2 == 1);
        if (!raw)
            return std::nullopt;
        // Sign extension fills ones above the field's top bit, so 12 bits holding 0xFFE read as
        // -2.
        if (code / 2 == Unsigned || bits >= 64 || !((*raw >> (bits - 1)) & 1u))
            return double(*raw);
        return double(static_cast<long long>(*raw | (~std::uint64_t(0) << bits)));
    }

private:
    // The row `id`, of `type` unless -1; none past MAX_CHAIN.
    const GseLib::TmDatabaseRow* rowOf(std::uint64_t id, int type, int depth) const
    {
        // The short-circuit means a look-up refused for depth or id is not counted against
        // MAX_LOOKUPS.
        if (!db_ || depth > MAX_CHAIN || id > UINT32_MAX || ++lookups_ > MAX_LOOKUPS)
            return nullptr;
        const GseLib::TmDatabaseRow* row = db_->findRow(static_cast<unsigned>(id));
        return row && (type < 0 || row->decodeType == std::uint32_t(type)) ? row : nullptr;
    }

    PacketView view_;
    const GseLib::TelemetryDatabase* db_ = nullptr;
    // It is mutable so that the const look-ups can still count themselves.
    mutable int lookups_ = 0;
};

// Bytes or a text of whole bytes at `bit`; false when not whole or not inside.
bool appendBytes(GseLib::DataItems& items, const GseLib::TMPacket& packet, const PacketView& view,
                 const GseLib::TmDatabaseRow& row, std::uint64_t bit, std::uint64_t bits, bool text)
{
    // Both the start and the size must fall on whole bytes, and fits keeps the span inside the
    // packet.
    if (bit % 8 != 0 || bits % 8 != 0 || !fits(bit / 8, bits / 8, view.length))
        return false;
    const char* first = reinterpret_cast<const char*>(view.data + bit / 8);
    std::size_t count = static_cast<std::size_t>(bits / 8);
    // Text stops at its first NUL, but a bytes entry keeps every byte, NULs included.
    if (text && count > 0)
        if (const void* nul = std::memchr(first, 0, count))
            count = static_cast<std::size_t>(static_cast<const char*>(nul) - first);
    const PacketTimes times = timesOf(packet);
    const double t = timeOffset(row.timeOffsets, 0);
    // Each sample is stamped with the packet's times plus the row's first time offset, and placed
    // at byte bit / 8 with length count.
    appendItem(items, times.unixTime + t, times.relativeTime + t, bit / 8, count).value = std::string(first, count);
    return true;
}

} // namespace

QString PlacedAfterDecoder::name() const
{
    return QStringLiteral("placed_after_sized");
}

bool PlacedAfterDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    if (!packet)
        return false;
    // A fresh Places object is made for each call, so the look-up budget applies to one decode.
    const Places places(*packet);
    const std::optional<std::uint64_t> bit = places.startOf(row, 0);
    if (!bit)
        return false;
    const std::uint64_t code = decodeId(row.decodeIds, 2);
    const std::uint64_t kind = code / 2;
    const std::uint64_t size = decodeId(row.decodeIds, 1);
    // Sizes of bytes and text are given in bytes, so they become 8 x size bits here.
    if (kind == Bytes || kind == Text)
        return appendBytes(items, *packet, places.view(), row, *bit, 8 * size, kind == Text);
    // Float must be 32 or 64 bits wide, and any kind above Float other than bytes or text is
    // refused.
    if (kind > Float || (kind == Float && size != 32 && size != 64))
        return false;
    const PacketView& view = places.view();
    const std::optional<std::uint64_t> raw = readBits(view.data, view.length, *bit, size, code % 2 == 1);
    if (!raw)
        return false;
    const PacketTimes times = timesOf(*packet);
    const double t = timeOffset(row.timeOffsets, 0);
    // The item's byte length is rounded up, so a 12-bit field spans 2 bytes.
    setBitsValue(appendItem(items, times.unixTime + t, times.relativeTime + t, *bit / 8, (size + 7) / 8),
                 static_cast<BitsKind>(kind), *raw, size);
    return true;
}

QString SizedByDecoder::name() const
{
    return QStringLiteral("sized_by_field");
}

bool SizedByDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                            const GseLib::CurrentValueTable*) const
{
    if (!packet)
        return false;
    const Places places(*packet);
    const std::optional<std::uint64_t> bit = places.startOf(row, 0);
    // The size is worked out only when the start was found, so a broken anchor costs no further
    // look-ups.
    const std::optional<std::uint64_t> bits = bit ? places.sizeOf(row, 0) : std::nullopt;
    const std::uint64_t kind = decodeId(row.decodeIds, 1);
    // A sized entry can only be bytes or text, and a numeric kind gives no sample.
    return bits && (kind == Bytes || kind == Text) &&
           appendBytes(items, *packet, places.view(), row, *bit, *bits, kind == Text);
}

} // namespace CcsdsGse
