// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/namedtime.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmclock.h"
#include "gselib/database/tmdatabaserow.h"
#include "plugins/genericdecoder/timedecoders.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

namespace CcsdsGse {

namespace {

// The first sample of the item in the packet, as an integer count.
std::optional<long long> countOf(const GseLib::DataInterpretation& hub, unsigned long long id,
                                 const GseLib::TMPacket* packet)
{
    // NO_ITEM and any id above 32 bits name no row, so an item left out of the named time reads as
    // absent.
    const GseLib::TmDatabaseRow* row = id < NamedTimeDecoder::NO_ITEM ? hub.db()->findRow(uint32_t(id)) : nullptr;
    if (!row)
        return std::nullopt;
    GseLib::DataItems items;
    // Only the first sample counts; a decode that fails or gives no sample leaves the count
    // absent.
    if (!hub.decodePacket(*row, packet, items, true, nullptr) || items.empty())
        return std::nullopt;
    const auto& v = items.front().value;
    if (const long long* s = std::get_if<long long>(&v))
        return *s;
    if (const unsigned long long* u = std::get_if<unsigned long long>(&v))
        return (long long)(*u);
    return (long long)(items.front().toDouble());
}

} // namespace

QString NamedTimeDecoder::name() const
{
    return QStringLiteral("NAMED_TIME");
}

bool NamedTimeDecoder::decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                              GseLib::DataItems& items, const GseLib::CurrentValueTable*) const
{
    // The first named item is required; the second and third default to 0 when absent.
    if (!packet || !dataInterp || row.decodeIds.size() < 4)
        return false;
    const auto first = countOf(*dataInterp, row.decodeIds[0], packet);
    if (!first)
        return false;
    const auto second = countOf(*dataInterp, row.decodeIds[1], packet);
    const auto third = countOf(*dataInterp, row.decodeIds[2], packet);
    GenericDecoding::TimeReading r;
    const long long perSecond = (long long)(row.decodeIds[3]);
    // DECODE_ID4 of 0 picks CDS: days 2, milliseconds 3,600,500 and microseconds 250 give seconds
    // 176400, subTicks 500250 and count 176400.50025.
    if (perSecond == 0) {
        const long long ms = second.value_or(0);
        r.seconds = *first * 86400 + ms / 1000;
        r.subTicks = (ms % 1000) * 1000 + third.value_or(0);
        r.ticksPerSecond = 1000000;
    } else {
        r.seconds = *first;
        r.subTicks = second.value_or(0);
        r.ticksPerSecond = perSecond;
    }
    r.count = double(r.seconds) + double(r.subTicks) / double(r.ticksPerSecond);
    return GenericDecoding::appendTimeReading(*this, row, *packet, r, items);
}

void applyNamedTime(GseLib::DataInterpretation& hub, const NamedTime& time)
{
    if (time.form == NamedTime::Form::None)
        return;
    // CDS takes up to three names (days, milliseconds, microseconds), the coarse-fine form up to
    // two.
    const size_t most = time.form == NamedTime::Form::Cds ? 3 : 2;
    if (time.names.empty() || time.names.size() > most)
        throw std::invalid_argument("a named time takes 1 to " + std::to_string(most) + " item names, not " +
                                    std::to_string(time.names.size()));
    if (time.form == NamedTime::Form::CoarseFine && time.names.size() > 1 && time.finePerSecond <= 0)
        throw std::invalid_argument("a named time with a fine count needs fine_per_second above 0");
    auto clock = std::make_shared<GseLib::TMClock>();
    // Read as the clocks file reads an epoch: its fields as UTC.
    clock->setEpoch(time.epoch);
    if (!clock->epoch().isValid())
        throw std::invalid_argument("the epoch of a named time is no ISO 8601 time: " + time.epoch.toStdString());
    clock->setName(QStringLiteral("NAMED_TIME"));
    // Per packet type, the row of each name.
    std::map<uint32_t, std::vector<unsigned long long>> found;
    uint32_t top = 0;
    // The highest DATA_ID is tracked so the new time rows get ids above every existing row.
    for (const auto& [id, row] : hub.db()->rows()) {
        top = std::max(top, id);
        for (size_t k = 0; k < time.names.size(); ++k) {
            if (row.key != time.names[k] && row.name != time.names[k])
                continue;
            // Each packet type starts with three NO_ITEM slots; when a name matches several rows
            // of one type, the lowest DATA_ID wins, so the choice does not depend on the order of
            // rows().
            auto& ids = found.try_emplace(row.packetType, 3, NamedTimeDecoder::NO_ITEM).first->second;
            if (ids[k] == NamedTimeDecoder::NO_ITEM || id < ids[k])
                ids[k] = id;
        }
    }
    size_t timed = 0;
    for (auto& [type, ids] : found) {
        // Only the slots for the names given are checked; the unused third slot of a coarse-fine
        // time stays NO_ITEM.
        const bool all = std::none_of(ids.begin(), ids.begin() + long(time.names.size()),
                                      [](unsigned long long id) { return id == NamedTimeDecoder::NO_ITEM; });
        auto info = hub.packetTypes.find(int(type));
        // Types whose timeDataId is 0 or above are left as they are; a time row is filed only for
        // a type with a negative id that holds every name.
        if (!all || info == hub.packetTypes.end() || info->timeDataId >= 0)
            continue;
        GseLib::TmDatabaseRow row;
        row.subSystem = "PACKET_TIME";
        row.name = std::to_string(type);
        row.key = row.subSystem + ":" + row.name;
        row.dataId = ++top;
        row.packetType = type;
        row.decodeType = DecodeType::NamedTimeDecoder;
        // With one coarse-fine name, finePerSecond may be 0; it is raised to 1 so decode does not
        // take the row as CDS and subTicks of 0 are divided by 1.
        row.decodeIds = {ids[0], ids[1], ids[2],
                         time.form == NamedTime::Form::Cds ? 0ULL
                                                           : (unsigned long long)(std::max(1LL, time.finePerSecond))};
        row.clock = clock;
        hub.db()->addRow(row);
        info->timeDataId = int(row.dataId);
        ++timed;
    }
    // A named time that times no packet type is an error rather than a silent no-op.
    if (!timed)
        throw std::invalid_argument("no packet type without a time of its own holds the named time's items " +
                                    time.names.front() + (time.names.size() > 1 ? " ..." : ""));
}

} // namespace CcsdsGse
