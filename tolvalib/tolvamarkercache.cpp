// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvamarkercache.h"

#include "gselib/packets/telemetryfile.h"
#include "tolvalib/tolvapacketfamily.h"
#include "tools/logger/log.h"

#include <QTextStream>

namespace TolvaGse {

namespace {

// Handed to the file cursor as the match key for marker packets.
constexpr unsigned short MARKER_APID = 743;
// Id and type end at byte 19: a shorter packet would read as a close-all.
constexpr size_t MARKER_MIN_SIZE = 20;

// The component and source name that the instrument's log readers know.
#define MARKER_CACHE_LOG(level, streamed)                                                                              \
    do {                                                                                                               \
        if (::Log::enabled(level)) {                                                                                   \
            QString text_;                                                                                             \
            {                                                                                                          \
                QTextStream stream_(&text_);                                                                           \
                stream_ << streamed;                                                                                   \
            }                                                                                                          \
            ::Log::dispatch(LoggerEventMsg(QStringLiteral("tolva_marker_cache"),                                       \
                                           QStringLiteral("tolvalib/tolvamarkercache"), __LINE__, level, text_));      \
        }                                                                                                              \
    } while (0)

} // namespace

// Null until initSharedCache first runs.
TolvaMarkerCache* TolvaMarkerCache::cache_ = nullptr;

void TolvaMarkerCache::initSharedCache(std::shared_ptr<GseLib::TelemetryFile> file)
{
    // The new cache is built before the old one is deleted, so cache_ is never left pointing at
    // freed memory. Pointers taken to the old cache must not be used after this call.
    auto* made = new TolvaMarkerCache(std::move(file));
    delete cache_;
    cache_ = made;
}

TolvaMarkerCache::TolvaMarkerCache(std::shared_ptr<GseLib::TelemetryFile> file) : file_(std::move(file))
{
    // Registered so that a Marker can travel as a signal argument over queued connections.
    qRegisterMetaType<TolvaGse::Marker>();
}

TolvaMarkerCache::~TolvaMarkerCache() = default;

void TolvaMarkerCache::reload()
{
    // Clearing first rewinds the cursor, so refresh reads from the first marker packet.
    clear();
    refresh();
}

void TolvaMarkerCache::clear()
{
    open_.clear();
    closed_.clear();
    if (file_)
        file_->reset();
}

void TolvaMarkerCache::refresh()
{
    if (!file_)
        return;
    // Markers of packets the cache withdrew: all read again.
    if (file_->passedWithdrawn())
        clear();
    while (const GseLib::TMPacketPtr p = file_->getNextMatch(MARKER_APID)) {
        const size_t n = p->totalLength();
        if (n < MARKER_MIN_SIZE) {
            MARKER_CACHE_LOG(WARN, "Skipping short marker packet: index " << p->index << ", " << n << " bytes");
            continue;
        }
        // The packet reads a copy of the bytes. A non-zero id opens a marker; id 0 closes by the
        // type field.
        const MarkerPacket packet(QByteArray(reinterpret_cast<const char*>(p->data()), qsizetype(n)));
        if (packet.markerId() != 0)
            open(packet);
        else
            closeFrom(packet);
    }
}

void TolvaMarkerCache::open(const MarkerPacket& packet)
{
    const uint32_t id = packet.markerId();
    // A second opening of an id that is still open first closes the old interval at the new
    // packet's time. The old interval is therefore signalled and kept in closed_ before the new
    // one replaces it.
    if (open_.contains(id)) {
        MARKER_CACHE_LOG(WARN, "Existing marker found...closing");
        closeOne(id, packet.unixTime());
    }
    const Marker marker(packet);
    open_.insert(id, marker);
    emit markerIntervalOpened(marker);
    MARKER_CACHE_LOG(DEBUG, "Marker opened: " << marker.toNiceString());
}

void TolvaMarkerCache::closeFrom(const MarkerPacket& packet)
{
    const double t = packet.unixTime();
    const uint32_t type = packet.markerType();
    // Type 0 closes every open marker, in ascending id because firstKey is taken on each turn, all
    // at the same time. Otherwise the type names the one id to close. Example: with ids 3 and 9
    // open, type 9 closes only 9, and type 0 closes 3 and then 9.
    if (type == 0) {
        while (!open_.isEmpty())
            closeOne(open_.firstKey(), t);
        return;
    }
    if (open_.contains(type)) {
        closeOne(type, t);
        return;
    }
    // An unmatched close is only logged; both maps stay as they were.
    MARKER_CACHE_LOG(WARN, "No match for marker close: "
                               << "id=" << packet.markerId() << " type=" << type
                               << " txt=" << packet.textWithinBytes());
}

void TolvaMarkerCache::closeOne(uint32_t id, double unixSeconds)
{
    // Both callers check that the id is open first, so take always finds it.
    Marker marker = open_.take(id);
    // A refused close leaves the end at 0; the marker is closed all the same.
    marker.close(unixSeconds);
    // A refused close still lands here, with end 0, so isComplete() is false for it and its
    // duration is 0.
    closed_.append(marker);
    emit markerIntervalClosed(marker);
    MARKER_CACHE_LOG(DEBUG, "Marker closed: " << marker.toNiceString());
}

QList<Marker> TolvaMarkerCache::matchingIntervals(const QString& label, bool startsWith) const
{
    QList<Marker> out;
    for (const Marker& m : closed_) {
        const QString text = QString::fromUtf8(m.text());
        if ((startsWith && text.startsWith(label)) || text.contains(label))
            out.append(m);
    }
    return out;
}

} // namespace TolvaGse
