// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A cache that makes packet objects only when asked, read against one that
// keeps every object as the parse takes it: the same packets bit for bit
// through get() and packetType(), and the bulk road (over the cache's Source,
// before any object is made, and over its objects) equal to the per-packet
// road. Shared by the damage tests and the first instrument's archive tests.
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/packetsoftype.h"
#include "gselib/packets/telemetrycache.h"
#include "tests/gselib/interpretation/decodetestsupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace OnDemandReads {

using namespace GseLib;

inline constexpr int PROBE_DECODE_TYPE = 990;
inline constexpr uint32_t PROBE_FIRST_ID = 990000;

// Rows of the current hub, one a packet type, that read what a packet is
// made of: a hash of its bytes, its index and its ground time, each sample
// stamped with the packet's Unix and relative time. Returns their ids.
inline std::vector<uint32_t> addProbeRows(const std::vector<int>& types)
{
    DataInterpretation* hub = DataInterpretation::current();
    if (!hub->db()->findRow(PROBE_FIRST_ID + uint32_t(types.at(0)))) // not yet in this hub
        hub->addDecoder(new DecodeTest::FnDecoder(PROBE_DECODE_TYPE, [](auto&&, auto&&, const TMPacket* p,
                                                                        DataItems& items, auto&&) {
            uint32_t hash = 2166136261u;
            for (const uint8_t b : *p->bytes)
                hash = (hash ^ b) * 16777619u;
            for (const double v : {double(hash), double(p->index), p->groundSeconds + p->groundMs / 1000.0}) {
                DataItem i = DecodeTest::item(v);
                if (p->timeResolver) { // a packet a hook added may have none
                    i.unixTime = p->unixTime();
                    i.relativeTime = p->relativeTime();
                }
                items.push_back(i);
            }
        }));
    std::vector<uint32_t> ids;
    for (const int type : types) {
        ids.push_back(PROBE_FIRST_ID + uint32_t(type));
        hub->db()->addRow(
            DecodeTest::makeRow(ids.back(), "PROBE:T" + std::to_string(type), uint32_t(type), PROBE_DECODE_TYPE));
    }
    return ids;
}

// Reads `bytes` into the cache from a file at `path`: opened whole, or
// followed while written in the steps that end at `ends` (a grow after each)
// until it settles.
inline void readInto(TelemetryCache& cache, const QString& path, const QByteArray& bytes,
                     const std::vector<qsizetype>* ends)
{
    static FILE* const quiet = std::fopen("/dev/null", "w");
    cache.setMessageStream(quiet);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    if (!ends)
        file.write(bytes);
    file.flush();
    cache.changeFile(path.toStdString(), true);
    if (!ends)
        return;
    qsizetype at = 0;
    for (const qsizetype end : *ends) {
        file.write(bytes.constData() + at, end - at);
        file.flush();
        at = end;
        cache.grow();
    }
    for (int i = 0; i < TelemetryCache::PARTIAL_READ_LIMIT; ++i)
        cache.grow();
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Series
{
    ItemSeries::Outcome outcome = ItemSeries::Outcome::Filled;
    ItemSeries samples;
};

// Item `id` of every packet of `cache`, one packet object at a time, as a
// bulk read gives it: converted, NaN dropped; TextSample at a text sample.
inline Series perPacket(uint32_t id, const TelemetryCache& cache, Gse::ValueMode mode)
{
    const DataInterpretation* hub = DataInterpretation::current();
    const TmDatabaseRow* row = hub->db()->findRow(id);
    Series out;
    DataItems items;
    for (size_t i = 0; i < cache.count(); ++i) {
        items.clear();
        hub->decodePacket(*row, cache.get(unsigned(i)).get(), items, true, nullptr);
        for (const DataItem& item : items) {
            if (std::holds_alternative<std::string>(item.value))
                return {ItemSeries::Outcome::TextSample, {}};
            const double value = row->convertValue(item.toDouble(), mode);
            if (std::isnan(value))
                continue;
            out.samples.unixTimes.push_back(item.unixTime);
            out.samples.relativeTimes.push_back(item.relativeTime);
            out.samples.values.push_back(value);
            out.samples.packetIndexes.push_back(int64_t(i));
        }
    }
    return out;
}

inline bool same(const Series& want, ItemSeries::Outcome outcome, const ItemSeries& got)
{
    if (outcome != want.outcome)
        return false;
    const ItemSeries& w = want.samples;
    return outcome != ItemSeries::Outcome::Filled ||
           (sameBits(w.unixTimes, got.unixTimes) && sameBits(w.relativeTimes, got.relativeTimes) &&
            sameBits(w.values, got.values) && sameBits(w.packetIndexes, got.packetIndexes));
}

// Where `lazy` (objects made on demand) reads otherwise than `kept`
// (setObjectsOnDemand(false)), or empty. The bulk road goes first, through
// lazy's Source, and must make no object; then every packet, then the bulk
// road over the objects.
inline std::string difference(const TelemetryCache& lazy, const TelemetryCache& kept, const std::vector<uint32_t>& ids,
                              Gse::ValueMode mode = Gse::Raw)
{
    if (lazy.count() != kept.count())
        return "counts " + std::to_string(lazy.count()) + " and " + std::to_string(kept.count());
    const DataInterpretation* hub = DataInterpretation::current();
    const size_t n = lazy.count();
    const size_t held = lazy.objectsHeld();
    std::vector<ItemSeries> many, each(ids.size());
    std::vector<ItemSeries::Outcome> outcomes;
    ItemSeries::Outcome manyOutcome;
    {
        TelemetryCache::Source source(lazy);
        // Without the positions by type: the count of a row's packets reads
        // others through the source between two of its packets.
        manyOutcome = hub->itemsSeries(ids, source, 0, n, mode, many, nullptr);
        for (size_t k = 0; k < ids.size(); ++k)
            outcomes.push_back(hub->itemSeries(ids[k], source, 0, n, mode, each[k], &lazy.packetsOfType()));
    }
    if (lazy.objectsHeld() != held)
        return "the bulk road made " + std::to_string(lazy.objectsHeld() - held) + " objects";
    for (size_t i = 0; i < n; ++i) {
        const int typeBefore = lazy.packetType(i); // from the record, before any object
        const TMPacketPtr a = lazy.get(unsigned(i)), b = kept.get(unsigned(i));
        const std::string at = "packet " + std::to_string(i) + " of " + std::to_string(n) + ": ";
        if (!a || !b || lazy.get(unsigned(i)) != a)
            return at + "not held, or another object when asked again";
        if (*a->bytes != *b->bytes || a->index != b->index || a->type() != b->type() || typeBefore != b->type() ||
            lazy.packetType(i) != b->type() || a->subType() != b->subType())
            return at + "bytes, index or type";
        if (a->groundSeconds != b->groundSeconds || !sameBits(a->groundMs, b->groundMs))
            return at + "ground time";
        if ((a->timeResolver == lazy.timeResolver()) != (b->timeResolver == kept.timeResolver()) ||
            (a->timeResolver &&
             (!sameBits(a->unixTime(), b->unixTime()) || !sameBits(a->relativeTime(), b->relativeTime()))))
            return at + "times";
    }
    std::vector<ItemSeries> objects;
    const ItemSeries::Outcome objectsOutcome =
        hub->itemsSeries(ids, lazy.allPackets(), 0, n, mode, objects, &lazy.packetsOfType());
    bool text = false;
    size_t samples = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
        const Series want = perPacket(ids[k], kept, mode);
        samples += want.samples.size();
        const std::string item = "item " + std::to_string(ids[k]) + ": ";
        text |= want.outcome == ItemSeries::Outcome::TextSample;
        if (!same(want, outcomes[k], each[k]))
            return item + "itemSeries over the source";
        if (want.outcome == ItemSeries::Outcome::Filled &&
            (!same(want, manyOutcome, many[k]) || !same(want, objectsOutcome, objects[k])))
            return item + "itemsSeries over the source or the objects";
    }
    if (text && (manyOutcome != ItemSeries::Outcome::TextSample || objectsOutcome != manyOutcome))
        return "itemsSeries of a text item";
    if (samples == 0 && n > 0)
        return "no item read a sample";
    return {};
}

} // namespace OnDemandReads
