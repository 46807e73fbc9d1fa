// SPDX-License-Identifier: BSD-3-Clause
#include "python/tmpacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/dataitem.h"
#include "python/tmfile.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "python/startup.h"

namespace cvekutil {

namespace {
constexpr int MESSAGE_LOG_TYPE = 8;
}

TMPacket::TMPacket(std::shared_ptr<GseLib::TMPacket> packet, const KorGse::MarkerCache* markerCache)
    : pkt(std::move(packet)), generation(GseLib::TelemetryFile::sharedCacheGeneration())
{
    // Checked by the binding (a null shared pointer is refused there too).
    if (!pkt)
        throw std::runtime_error("TMPacket was given no packet.");
    // A marker is looked up only when a marker cache was passed and the packet has a non-negative
    // index; otherwise hasMarker stays false and the marker accessors answer 0 or empty.
    if (markerCache && pkt->index >= 0)
        marker = markerCache->getMarker(unsigned(pkt->index), &hasMarker, false);
    // Without a time resolver both timestamps keep their 0.0 defaults, which unix_timestamp() and
    // relative_timestamp() then return.
    if (pkt->timeResolver) {
        unixTimestamp = pkt->unixTime();
        relativeTimestamp = pkt->relativeTime();
    }
}

const GseLib::TelemetryCache* TMPacket::ownCache() const
{
    // The mission's reading applies to a packet its cache timed; a packet
    // of an archive since replaced keeps its packet class's.
    const GseLib::TelemetryCache* cache = GseLib::TelemetryFile::sharedCache();
    // The cache's own checksum and clock reading are used only when the archive has not been
    // replaced since construction and the packet was timed by that very cache's resolver; either
    // mismatch falls back to the packet's own fields.
    if (cache && generation == GseLib::TelemetryFile::sharedCacheGeneration() && pkt->timeResolver &&
        cache->timeResolver() == pkt->timeResolver)
        return cache;
    return nullptr;
}

void TMPacket::requireOwnArchive() const
{
    // Every read of the hub or meta-marker cache goes through this check, because a later start-up
    // bumps the generation and discards the resolver this packet points at.
    if (generation != GseLib::TelemetryFile::sharedCacheGeneration())
        throw std::runtime_error("TMPacket belongs to an archive that a later initCVekUtil replaced.");
}

std::vector<int> TMPacket::_raw_packet() const
{
    std::vector<int> out;
    const uint32_t total = uint32_t(pkt->totalLength());
    out.reserve(total);
    // With no byte buffer but a nonzero length this throws the same out_of_range that at() on an
    // empty buffer would; a zero-length packet without bytes gives an empty list.
    if (!pkt->bytes && total > 0)
        throw std::out_of_range("vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)");
    for (uint32_t i = 0; i < total; ++i)
        out.push_back(pkt->bytes->at(i));
    return out;
}

int TMPacket::get_type() const
{
    return pkt->type();
}
int TMPacket::full_type() const
{
    return pkt->fullType();
}
int TMPacket::total_length() const
{
    return int(pkt->totalLength());
}
int TMPacket::length() const
{
    return int(pkt->dataLength());
}
unsigned int TMPacket::checksum() const
{
    const GseLib::TelemetryCache* cache = ownCache();
    return cache ? cache->packetChecksum(*pkt) : pkt->checksum();
}
bool TMPacket::gse_created() const
{
    // The flag comes from the current hub's packet-type table.
    requireOwnArchive();
    return pkt->isGseCreated();
}
int TMPacket::sequence() const
{
    return pkt->sequence();
}
unsigned int TMPacket::sclk() const
{
    const GseLib::TelemetryCache* cache = ownCache();
    // Outside its own cache the raw timestamp is cut to its low 32 bits.
    return cache ? cache->packetClock(*pkt) : uint32_t(pkt->rawTimestamp());
}
int TMPacket::index() const
{
    return pkt->index;
}
int TMPacket::marker_id() const
{
    return hasMarker ? int32_t(marker.markerId) : 0;
}
int TMPacket::tarq_marker_index() const
{
    // One-based, so 0 can mean no marker: a markerIndex of 0 reports 1.
    return hasMarker ? int32_t(marker.markerIndex + 1) : 0;
}

std::string TMPacket::marker_text() const
{
    if (!hasMarker)
        return {};
    // The text field need not be NUL-terminated; strnlen stops at the buffer's size.
    return std::string(marker.text, strnlen(marker.text, sizeof marker.text));
}

std::vector<KorGse::MetaMarker> TMPacket::get_meta_markers() const
{
    // With no archive open at all, the not-initialized error comes before the stale-archive one.
    if (!GseLib::TelemetryFile::sharedCache())
        throw std::runtime_error(NOT_INITIALIZED_NO_FILE);
    requireOwnArchive();
    // Looked up at the relative time captured when the packet was made.
    const QList<KorGse::MetaMarker> found = refreshedMetaMarkers(true, relativeTimestamp);
    return std::vector<KorGse::MetaMarker>(found.begin(), found.end());
}

std::vector<TMDatapoint> TMPacket::all_data(int hkid, int mode)
{
    // The packet's time resolver belonged to the cache a later start-up deleted.
    requireOwnArchive();
    std::vector<TMDatapoint> out;
    const GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    const GseLib::TmDatabaseRow* row = nullptr;
    try {
        // as_const selects the const row() overload, whose out_of_range for an unknown id turns
        // into an empty result rather than an error.
        row = &std::as_const(*hub->db()).row(unsigned(hkid));
    } catch (const std::out_of_range&) {
        return out;
    }
    // Reused between calls on the same thread: decoding allocates only the result.
    thread_local GseLib::DataItems items;
    // The thread-local buffer keeps its capacity but must be emptied, or the previous call's
    // samples would be converted again.
    items.clear();
    hub->decodePacket(*row, pkt.get(), items, true, nullptr);
    out.reserve(items.size());
    for (const GseLib::DataItem& item : items) {
        // Mode follows the header's wrappers: 0 raw, 1 engineering, 2 science; samples converting
        // to NaN are dropped, so the result can be shorter than the decoded items.
        const double v = row->convertValue(item.toDouble(), Gse::ValueMode(mode));
        if (!std::isnan(v))
            out.emplace_back(item.unixTime, item.relativeTime, v);
    }
    return out;
}

int TMPacket::item_id(const std::string& name) const
{
    requireOwnArchive();
    return int(itemIdNamed(*GseLib::DataInterpretation::current(), name));
}

std::string TMPacket::raw_message() const
{
    // Only message-log packets (type 8) carry text; any other type gives an empty string.
    if (pkt->type() != MESSAGE_LOG_TYPE)
        return {};
    const uint8_t* data = pkt->data();
    const size_t stored = pkt->bytes ? pkt->bytes->size() : 0;
    // A negative data offset is read as 0.
    const size_t offset = size_t(std::max(0, pkt->dataOffset()));
    if (!data || offset >= stored)
        return {};
    // Never past the stored bytes, whatever the header claims.
    const size_t n = std::min<size_t>(pkt->dataLength(), stored - offset);
    const char* text = reinterpret_cast<const char*>(data + offset);
    return std::string(text, strnlen(text, n));
}

} // namespace cvekutil
