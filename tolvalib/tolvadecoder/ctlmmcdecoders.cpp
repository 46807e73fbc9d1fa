// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvadecoder/ctlmmcdecoders.h"

#include "gselib/interpretation/currentvaluetable.h"

#include <cstring>

namespace TolvaGse {

namespace {

// The CTL_HK ADC table has 32 entries of 3 bytes each: a channel byte, then a 16-bit value.
constexpr int ADC_ENTRIES = 32;
// The CTL_STAT register table has 32 entries of 5 bytes each: a register byte, then a 32-bit
// value.
constexpr int REGISTER_ENTRIES = 32;
// Sixteen bytes reach the record count at byte 15 that the summed-RF decoders read.
constexpr size_t MIN_PACKET = 16; // below this the record decoders report failure
// Added to the Pirani packet's own seconds count to turn it into Unix seconds.
constexpr double UNIX_SECONDS_AT_2010 = 1262304000.0;

} // namespace

// Resolved to a data id through vrefId_, once per hub and load.
const char* const MmcVRefCalibratedDecoder::VREF_MNEMONIC = "MMC.HK:V_2P50_VREF";

bool CtlHkAdcValuesDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                   GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    const uint64_t channel = decodeId(row, 0);
    // With a dataOffset() of 6 the table starts at byte 13, so entry j's value lies at 14 + 3j,
    // the offset its item reports.
    const size_t table = size_t(packet->dataOffset()) + 7;
    double unixTime = 0.0;
    double relativeTime = 0.0;
    bool timed = false;
    for (int j = 0; j < ADC_ENTRIES; ++j) {
        const size_t at = table + 3 * size_t(j);
        if (!b.fits(at, 3))
            break; // a short packet ends the table
        // Every entry of the wanted channel yields an item, so a channel listed twice gives two
        // items.
        if (b.u8(at) != channel)
            continue;
        // Time is read only on the first match, so a packet without the channel never asks the
        // packet for its time.
        if (!timed) {
            unixTime = packet->unixTime();
            relativeTime = packet->relativeTime();
            timed = true;
        }
        appendItem(items, unixTime, relativeTime, 14 + 3 * j, 2, double(b.u16(at + 1)));
    }
    return true;
}

bool CtlStatusGenRegValuesDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                          GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    const uint64_t wanted = decodeId(row, 0);
    // With a dataOffset() of 6 the table starts at byte 21 and entry j's value lies at 22 + 5j.
    const size_t table = size_t(packet->dataOffset()) + 15;
    double unixTime = 0.0;
    double relativeTime = 0.0;
    bool timed = false;
    for (int j = 0; j < REGISTER_ENTRIES; ++j) {
        const size_t at = table + 5 * size_t(j);
        if (!b.fits(at, 5))
            break;
        const uint32_t r = b.u8(at);
        bool match = false;
        // Register 0x35 matches wanted 5 by its low nibble; 0xA0 to 0xA9 must equal the wanted
        // value; anything above 0xA9 never matches.
        if (r <= 0x9F)
            match = (r & 0x0F) == wanted;
        else if (r <= 0xA9)
            match = r == wanted;
        if (!match)
            continue;
        if (!timed) {
            unixTime = packet->unixTime();
            relativeTime = packet->relativeTime();
            timed = true;
        }
        appendItem(items, unixTime, relativeTime, 22 + 5 * j, 4, double(b.u32(at + 1)));
    }
    return true;
}

bool CtlScienceBinCountsDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                        GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    const uint64_t start = decodeId(row, 0);
    const uint64_t w = decodeId(row, 1);
    // Only 8- or 16-bit counts are decoded, and DECODE_ID1 must leave two bytes in the packet;
    // otherwise no item and still true.
    if ((w != 1 && w != 2) || !b.fits(start, 2))
        return true;
    const FieldMask mask(row);
    const double unixTime = packet->unixTime();
    const double relativeTime = packet->relativeTime();
    const int width = int(w);
    // Two bytes must remain even for 8-bit counts: the last byte is never a count.
    const size_t end = b.size - 2;
    // One item per step from start to end inclusive: size 20, start 10 and width 2 give end 18 and
    // items at 10, 12, 14, 16 and 18, that is (18 - 10) / 2 + 1 = 5.
    items.reserve(items.size() + (end - size_t(start)) / size_t(width) + 1);
    for (size_t p = size_t(start); p <= end; p += size_t(width)) {
        // A 16-bit read at p ≤ size - 2 uses at most the last two bytes, so it stays inside the
        // packet.
        const uint32_t raw = width == 1 ? b.u8(p) : b.u16(p);
        appendItem(items, unixTime, relativeTime, p, width, mask.apply(raw, width));
    }
    return true;
}

bool CtlScienceSumRfTotalsDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                          GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    if (b.size < MIN_PACKET)
        return false;
    // Byte 15 is the number of 10-byte total records that start at byte 16.
    const uint32_t n = b.u8(15);
    const uint64_t field = decodeId(row, 0);
    const uint64_t w = decodeId(row, 1);
    // No records, an unsupported width or a field past the end yields no item but still reports
    // success.
    if (n == 0 || (w != 2 && w != 4) || field >= b.size)
        return true;
    const FieldMask mask(row);
    const int width = int(w);
    const double unixTime = packet->unixTime();
    const double relativeTime = packet->relativeTime();
    for (uint32_t k = 0; k < n; ++k) {
        // Record k's field lies at 16 + 10k + field: with field 2 the records give 18, 28, 38 and
        // so on.
        const uint64_t p = 16 + 10 * uint64_t(k) + field;
        if (!b.fits(p, w))
            break; // the later records lie further out
        const uint32_t raw = width == 2 ? b.u16(size_t(p)) : b.u32(size_t(p));
        appendItem(items, unixTime, relativeTime, p, width, mask.apply(raw, width));
    }
    return true;
}

bool CtlScienceSumRfValuesDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                          GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    if (b.size < MIN_PACKET)
        return false;
    const uint64_t field = decodeId(row, 0);
    // The value records start right after the totals: with 2 total records they start at byte 36.
    const uint64_t first = 16 + 10 * uint64_t(b.u8(15));
    if (field > b.size)
        return true;
    const FieldMask mask(row);
    const int32_t count = countOf(decodeId(row, 1));
    const double unixTime = packet->unixTime();
    const double relativeTime = packet->relativeTime();
    // The walk goes on in 8-byte steps until a 16-bit field no longer fits: with first 36 and
    // field 4 it reads 40, 48 and so on.
    for (uint64_t p = first + field; b.fits(p, 2); p += 8)
        appendItem(items, unixTime, relativeTime, p, count, mask.apply(b.u16(size_t(p)), 2));
    return true;
}

bool MmcPiraniValuesDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                    GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    if (b.size < MIN_PACKET)
        return false;
    const uint64_t field = decodeId(row, 0);
    const uint64_t w = decodeId(row, 1);
    // Records begin at byte 28: a packet without room for one field has no
    // item, and only then is its base time (bytes 14 to 21) read.
    if (field > b.size || !b.fits(28 + field, 2) || (w != 2 && w != 4))
        return true;
    const FieldMask mask(row);
    // Base time: the u32 at byte 14 is seconds since 2010, and the u32 at byte 18 counts 40 ns
    // ticks.
    const uint32_t seconds = b.u32(14) + uint32_t(UNIX_SECONDS_AT_2010);
    const uint32_t ticks = 40u * b.u32(18); // 40 ns each, modulo 2^32 as the instrument counts
    const double base = double(seconds) + double(ticks) / 1e9;
    const double relativeBase = packet->relativeTime();
    // A float item's count is the number of entries in the row's byte order.
    const int32_t wideCount = int32_t(row.byteOrder.size());
    for (uint64_t record = 28; b.fits(record + field, 2); record += 10) {
        const size_t p = size_t(record + field);
        // Each record's first u16 is its offset from the base time in 1/10000 s: 2500 puts the
        // record 0.25 s after the base.
        const double d = b.u16(size_t(record)) / 10000.0;
        if (w == 2) {
            appendItem(items, base + d, relativeBase + d, p, 2, mask.apply(b.u16(p), 2));
        } else if (b.fits(p, 4)) {
            // The 32-bit field is shifted by the row's shift, but the mask is not applied; the
            // bits are then read as an IEEE float through memcpy.
            const uint32_t bits = b.u32(p) >> mask.shift;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            appendItem(items, base + d, relativeBase + d, p, wideCount, double(f));
        }
    }
    return true;
}

bool MmcStripChartDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                  GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    const PacketBytes b(packet);
    if (b.size < MIN_PACKET)
        return false;
    const uint64_t channel = decodeId(row, 0);
    const int32_t count = countOf(decodeId(row, 1));
    const FieldMask mask(row);
    double unixTime = 0.0;
    double relativeTime = 0.0;
    bool timed = false;
    for (size_t c = 0; c < 4; ++c) {
        // The length test comes first: a channel byte past the end is not read.
        if (b.size < 22 + 2 * c || b.u8(16 + c) != channel)
            continue;
        if (!timed) {
            unixTime = packet->unixTime();
            relativeTime = packet->relativeTime();
            timed = true;
        }
        // The channels' samples are interleaved, 8 bytes per round of four; k starts at (size -
        // 20) / 4 ms before the packet time and drops by 1 per sample. With size 36 and c 0, the
        // samples at 20 and 28 get 4 ms and 3 ms before.
        long k = long(b.size - 20) / 4;
        for (size_t p = 20 + 2 * c;; p += 8, --k) {
            const double before = double(k) / 1000.0;
            appendItem(items, unixTime - before, relativeTime - before, p, count, mask.apply(b.u16(p), 2));
            // Stops when the next sample, 8 bytes further on, would not fit in the packet.
            if (b.size < p + 10)
                break;
        }
    }
    return true;
}

bool MmcVRefCalibratedDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                                      GseLib::DataItems& items, const GseLib::CurrentValueTable* values) const
{
    const PacketBytes b(packet);
    const uint64_t at = decodeId(row, 0);
    if (!b.fits(at, 2))
        return true;
    double value = FieldMask(row).apply(b.u16(size_t(at)), 2);
    int id = 0;
    // Without a value table, or when the reference key does not resolve for this hub, the masked
    // raw reading is kept.
    if (values && vrefId_.lookup(dataInterp, &id)) {
        bool ok = false;
        const double reference = values->value(id, Gse::Raw, &ok);
        if (ok && reference != 0.0)
            value = value * 2.5 / reference;
    }
    appendItem(items, packet->unixTime(), packet->relativeTime(), at, 2, value);
    return true;
}

} // namespace TolvaGse
