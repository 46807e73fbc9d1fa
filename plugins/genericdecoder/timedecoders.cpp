// SPDX-License-Identifier: BSD-3-Clause
#include "plugins/genericdecoder/timedecoders.h"

#include "gselib/database/tmclock.h"
#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/decodersupport_p.h"

#include <cstdint>
#include <limits>

using namespace GenericDecoding;

namespace {

enum class TimeFormat { Time40, RTime40, Time41, Time42, Time44, TimeNs, Time12 };

constexpr std::uint64_t widthOf(TimeFormat f)
{
    switch (f) {
    case TimeFormat::Time40:
    case TimeFormat::RTime40:
        return 4;
    case TimeFormat::Time41:
        return 5;
    case TimeFormat::Time42:
        return 6;
    case TimeFormat::Time44:
    case TimeFormat::TimeNs:
        return 8;
    case TimeFormat::Time12:
        return 3;
    }
    return 0;
}

std::uint64_t bigEndian(const std::uint8_t* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

TimeReading readField(TimeFormat f, const std::uint8_t* p)
{
    TimeReading r;
    switch (f) {
    case TimeFormat::Time40:
        r.seconds = static_cast<long long>(bigEndian(p, 4));
        r.count = double(r.seconds);
        break;
    case TimeFormat::RTime40:
        r.seconds = static_cast<long long>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                           std::uint32_t(p[3]) << 24);
        r.count = double(r.seconds);
        break;
    case TimeFormat::Time41:
        r.seconds = static_cast<long long>(bigEndian(p, 4));
        r.subTicks = p[4];
        r.ticksPerSecond = 256;
        r.count = double(r.seconds) + double(r.subTicks) * 0.00390625;
        break;
    case TimeFormat::Time42:
        r.seconds = static_cast<long long>(bigEndian(p, 4));
        r.subTicks = static_cast<long long>(bigEndian(p + 4, 2));
        r.ticksPerSecond = 65536;
        r.count = double(r.seconds) + double(r.subTicks) / 65536.0;
        break;
    case TimeFormat::Time44:
        r.seconds = static_cast<long long>(bigEndian(p, 4));
        r.subTicks = static_cast<long long>(bigEndian(p + 4, 4));
        r.ticksPerSecond = 1000000;
        r.count = double(r.seconds) + double(r.subTicks) / 1000000.0;
        break;
    case TimeFormat::TimeNs: {
        const std::uint64_t ns = bigEndian(p, 8);
        r.seconds = static_cast<long long>(ns / 1000000000u);
        r.subTicks = static_cast<long long>(ns % 1000000000u);
        r.ticksPerSecond = 1000000000;
        // Whole and fractional seconds apart: a nanosecond count beyond 2^53
        // would lose its fraction as one double.
        r.count = double(r.seconds) + double(r.subTicks) / 1e9;
        break;
    }
    case TimeFormat::Time12:
        r.seconds = p[0];
        r.subTicks = static_cast<long long>(bigEndian(p + 1, 2));
        r.ticksPerSecond = 65536;
        r.count = double(r.seconds) + double(r.subTicks) / 65536.0;
        break;
    }
    return r;
}

// Whether the row is the time data item of the packet's type. A type without
// one has the id -1 (all bits set), which names no row, not even id 0xFFFFFFFF.
// Looked up in place: no copy of the type's info per value.
bool isTimeItemOfPacket(const GseLib::DataInterpretation* hub, const GseLib::TmDatabaseRow& row,
                        const GseLib::TMPacket& packet)
{
    if (!hub)
        return false;
    const auto it = hub->packetTypes.constFind(packet.apid());
    if (it == hub->packetTypes.cend())
        return false;
    const auto id = static_cast<std::uint32_t>(it->timeDataId);
    return id != 0xFFFFFFFFu && id == row.dataId;
}

// The packet whose time item is asking it for its relative time, on this
// thread: a resolver that times the packet by decoding that item comes back
// to appendTime, which then does not ask again.
thread_local const GseLib::TMPacket* askingPacket = nullptr;

// The packet's relative time, as its resolver gives it once it timed the
// packet; 0 when asked from within that timing.
double relativeTimeOfOwn(const GseLib::TMPacket& packet)
{
    if (!packet.timeResolver || askingPacket == &packet)
        return 0.0;
    struct Asking
    {
        const GseLib::TMPacket* outer;
        ~Asking() { askingPacket = outer; }
    } asking{askingPacket};
    askingPacket = &packet;
    return packet.relativeTime();
}

// The item's value: the count, or through the row's clock.
double timeValue(const GseLib::TmDatabaseRow& row, const TimeReading& r)
{
    if (!row.clock && row.missingClock.empty())
        return r.count;
    // A clock named that the clocks lack: NaN, whatever clock the row had.
    return row.missingClock.empty() ? row.clock->toUnixTime(r.seconds, r.subTicks, r.ticksPerSecond)
                                    : std::numeric_limits<double>::quiet_NaN();
}

// Appends the item of a time field of `width` bytes at `o`, as read.
bool appendTime(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row, const GseLib::TMPacket& packet,
                const TimeReading& r, std::uint64_t o, std::uint64_t width, GseLib::DataItems& items)
{
    const double t = timeOffset(row.timeOffsets, 0);
    const double value = timeValue(row, r);
    if (row.clock || !row.missingClock.empty()) {
        // The packet's own time may be this very field (a generic time
        // resolver decodes it): its unix time is the value read here.
        if (isTimeItemOfPacket(decoder.dataInterp, row, packet)) {
            appendItem(items, value + t, relativeTimeOfOwn(packet) + t, o, width).value = value;
            return true;
        }
    }
    const PacketTimes times = timesOf(packet);
    appendItem(items, times.unixTime + t, times.relativeTime + t, o, width).value = value;
    return true;
}

// The fixed-width fields take no layout from the row.
template <TimeFormat F>
TimeReading readAs(const std::uint8_t* field, const GseLib::TmDatabaseRow&)
{
    return readField(F, field);
}

} // namespace

bool GenericDecoding::decodeTimeField(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row,
                                      const GseLib::TMPacket* packet, std::uint64_t width, TimeFieldReader read,
                                      GseLib::DataItems& items)
{
    if (!packet || row.offsets.empty())
        return false;
    const PacketView view = viewOf(*packet);
    const std::uint64_t o = row.offsets.front();
    if (!fits(o, width, view.length))
        return false;
    return appendTime(decoder, row, *packet, read(view.data + o, row), o, width, items);
}

bool GenericDecoding::timeFieldValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                                     std::uint64_t width, TimeFieldReader read, double& value)
{
    if (row.offsets.empty() || !fits(row.offsets.front(), width, length))
        return false;
    value = timeValue(row, read(data + row.offsets.front(), row));
    return true;
}

bool GenericDecoding::appendTimeReading(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row,
                                        const GseLib::TMPacket& packet, const TimeReading& reading,
                                        GseLib::DataItems& items)
{
    return appendTime(decoder, row, packet, reading, 0, 0, items);
}

#define GSE_TIME_DECODER(Class, format, text)                                                                          \
    QString Class::name() const                                                                                        \
    {                                                                                                                  \
        return QStringLiteral(text);                                                                                   \
    }                                                                                                                  \
    bool Class::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,     \
                       const GseLib::CurrentValueTable*) const                                                         \
    {                                                                                                                  \
        return decodeTimeField(*this, row, packet, widthOf(TimeFormat::format), readAs<TimeFormat::format>, items);    \
    }

GSE_TIME_DECODER(Time40Decoder, Time40, "TIME40")
GSE_TIME_DECODER(RTime40Decoder, RTime40, "RTIME40")
GSE_TIME_DECODER(Time41Decoder, Time41, "TIME41")
GSE_TIME_DECODER(Time42Decoder, Time42, "TIME42")
GSE_TIME_DECODER(Time44Decoder, Time44, "TIME44")
GSE_TIME_DECODER(TimeNsDecoder, TimeNs, "TIMENS")
GSE_TIME_DECODER(Time12Decoder, Time12, "TIME12")

#undef GSE_TIME_DECODER
