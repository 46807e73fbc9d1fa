// SPDX-License-Identifier: BSD-3-Clause
#include "python/typesummary.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/tmpacket.h"
#include "python/tmfile.h"

namespace cvekutil {

std::vector<TypeSummary> typeSummary(const TMFile& file)
{
    const GseLib::DataInterpretation& hub = file.currentHub();
    const GseLib::TelemetryCache& cache = *GseLib::TelemetryFile::sharedCache();
    GseLib::TelemetryCache::Source source(cache);
    std::map<int, TypeSummary> byType;
    // Archives run long stretches of one type: the map is asked when the type changes.
    TypeSummary* s = nullptr;
    for (size_t i = 0; i < source.size(); ++i) {
        const GseLib::TMPacket* packet = source.at(i);
        if (!packet)
            continue;
        const int type = packet->type();
        const size_t length = packet->totalLength();
        const double time = packet->unixTime();
        if (!s || s->type != type) {
            auto [at, added] = byType.try_emplace(type);
            s = &at->second;
            if (added) {
                s->type = type;
                s->shortest = s->longest = length;
                s->first = s->last = time;
            }
        }
        ++s->count;
        s->shortest = std::min(s->shortest, length);
        s->longest = std::max(s->longest, length);
        // fmin/fmax: a packet without a time (NaN, a mission with no time item) leaves the range alone.
        s->first = std::fmin(s->first, time);
        s->last = std::fmax(s->last, time);
    }
    std::vector<TypeSummary> out;
    out.reserve(byType.size());
    for (auto& [type, summary] : byType) {
        summary.name = hub.packetTypes.info(type).name.toUtf8().toStdString();
        out.push_back(std::move(summary));
    }
    return out;
}

} // namespace cvekutil
