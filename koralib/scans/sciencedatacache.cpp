// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/scans/sciencedatacache.h"

#include "conversion/compositetransform.h"
#include "conversion/saturatingcast.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/tmpacket.h"
#include "koralib/archive/dataarea.h"
#include "koralib/archive/korpacketrecords.h"
#include "koralib/masscal/masscal.h"
#include "koralib/seb/sebcmd.h"
#include "koralib/seb/sebsequence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace KorGse {

namespace {

// Raw first-instrument timestamps count 100-microsecond ticks.
constexpr double TICK_SECONDS = 0.0001;
// Converts a raw tick count to seconds, e.g. 12345 ticks give 1.2345 s, so that segment and status
// timestamps can be compared with second-based windows.
double ticksToSecs(double ticks)
{
    return ticks * TICK_SECONDS;
}

// A science packet whose data-area byte at END_MARKER_BYTE holds this value closes the current
// scan once the packet has been added to it.
constexpr uint8_t END_OF_SCAN_MARKER = 0x86;
constexpr int END_MARKER_BYTE = 3;

// Run lengths and bin totals of the end-of-scan rule.
constexpr int RUN_TO_MATCH_LAST_SCAN = 21;
constexpr int RUN_FOR_LONG_FIRST_SCAN = 50;    // more than this
constexpr int RUN_FOR_MEDIUM_FIRST_SCAN = 101; // at least this
constexpr uint16_t LONG_FIRST_SCAN_BINS = 19900;
constexpr uint16_t MEDIUM_FIRST_SCAN_BINS = 1900;

// Outside summed type-27 scans, a status joins the last stored scan only when it comes at most
// this many seconds after the scan's first segment.
constexpr double STATUS_WINDOW_SECS = 2.0;
// For a type-27 scan, a status joins when its packet index is at most this far past the scan's
// first packet index.
constexpr int SUMMED_STATUS_INDEX_WINDOW = 14;
// Pending statuses whose newest entry is older than this relative to a summed packet are dropped
// before that packet builds its scan.
constexpr double STALE_STATUS_SECS = 1.0;
// GC housekeeping is paired with a scan only when the scan's time minus the housekeeping time is
// below this.
constexpr double GC_PAIRING_SECS = 2.0;

// Fetches a packet by archive index from the shared cache, giving a null pointer when no shared
// cache exists.
GseLib::TMPacketPtr archivePacket(int index)
{
    GseLib::TelemetryCache* cache = GseLib::TelemetryFile::sharedCache();
    return cache ? cache->get(unsigned(index)) : GseLib::TMPacketPtr();
}

// Sums the segments' totals; a scan without segments gives 0.
double segmentTotal(const ScanData& scan)
{
    double total = 0.0;
    for (const SciDataPacket& s : scan.segments)
        total += s.totalCounts;
    return total;
}

// Starts from 0, so a scan without segments gives 0.
double segmentMax(const ScanData& scan)
{
    double m = 0.0;
    for (const SciDataPacket& s : scan.segments)
        m = std::max(m, s.maxCount);
    return m;
}

// A trace from scan `start` on: (scan time, y(scan index)). `times` holds a
// time for every scan.
template <typename Y>
QList<QPointF> traceFrom(int start, const QList<double>& times, Y y)
{
    if (start < 0)
        throw std::out_of_range("trace start " + std::to_string(start) + " is negative");
    QList<QPointF> out;
    if (start >= times.size())
        return out;
    // Example: start 3 with five times gives two points, for scans 3 and 4.
    out.reserve(times.size() - start);
    for (qsizetype i = start; i < times.size(); ++i)
        out.append(QPointF(times[i], y(i)));
    return out;
}

} // namespace

// currentScan starts as an empty scan so that every handler can dereference it without a null
// check.
ScienceDataCache::ScienceDataCache(GseLib::TelemetryFile* file) : file(file), currentScan(std::make_shared<ScanData>())
{}

ScienceDataCache::~ScienceDataCache() = default;

void ScienceDataCache::refresh()
{
    // Without a cursor there is nothing to read and the stored scans stay as they are.
    if (!file)
        return;
    // Scans of packets the cache withdrew (the file grew past where its read
    // had decided the end): all built again.
    if (file->passedWithdrawn()) {
        // reload rewinds and calls refresh itself, so returning here keeps packets from being read
        // twice.
        reload();
        return;
    }
    // Reads until the cursor yields no packet; the next refresh resumes from that cursor position.
    while (GseLib::TMPacketPtr p = file->getNext()) {
        switch (p->type()) {
        // Housekeeping and laser packets only record their index; the packet itself is fetched
        // when a scan is stored.
        case 14:
            latestGcHkIndex = p->index;
            break;
        case 15:
            latestLaserPulsesIndex = p->index;
            break;
        case 16:
            latestLaserStatusIndex = p->index;
            break;
        case 22:
            latestSebHkIndex = p->index;
            break;
        case 23:
            handleSebSequencePkt(p);
            break;
        case 25:
            // Statuses and accepted science packets end any run of other packets, so the run rule
            // counts only consecutive packets of other types.
            nonScanPackets = 0;
            handleScanStatusPacket(p);
            break;
        case 26:
            // A science type switched off in scanTypes is skipped without changing the run
            // counter.
            if (scanTypes.testFlag(KORA::Type26)) {
                nonScanPackets = 0;
                handleSciencePacket(p);
            }
            break;
        case 27:
        case 28:
            if (scanTypes.testFlag(p->type() == 27 ? KORA::Type27 : KORA::Type28)) {
                nonScanPackets = 0;
                handleAggregatedPacket(p);
            }
            break;
        // Every other type lengthens the run; e.g. with a stored scan of 2000 bins and a current
        // one of 2000 bins, the 21st such packet in a row stores the current scan.
        default:
            ++nonScanPackets;
            if (endOfCurrentScan(nonScanPackets)) {
                addScanData(currentScan);
                currentScan = std::make_shared<ScanData>();
                nonScanPackets = 0;
            }
            break;
        }
    }
}

// Rebuilds everything from the start of the archive: empties the lists, rewinds the cursor,
// forgets the housekeeping indexes and reads again.
void ScienceDataCache::reload()
{
    clearCache();
    if (file)
        file->reset();
    // clearCache keeps these indexes, so only a reload forgets the housekeeping seen before.
    latestSebHkIndex = -1;
    latestLaserPulsesIndex = -1;
    latestLaserStatusIndex = -1;
    latestGcHkIndex = -1;
    refresh();
}

// Drops scans and pending state but leaves the cursor and the housekeeping indexes, so a following
// refresh continues from the current cursor position.
void ScienceDataCache::clearCache()
{
    scans.clear();
    scanTimes.clear();
    ticPoints_.clear();
    maxCounts.clear();
    pendingStatuses.clear();
    pendingSebSequences.clear();
    currentScan = std::make_shared<ScanData>();
    nonScanPackets = 0;
}

std::shared_ptr<ScanData> ScienceDataCache::scan(int i) const
{
    if (i < 0 || i >= scans.size())
        throw std::out_of_range("scan index " + std::to_string(i) + " out of range (" + std::to_string(scans.size()) +
                                " scans)");
    return scans[i];
}

bool ScienceDataCache::endOfCurrentScan(int n) const
{
    // The run rule never stores a scan without segments: an empty current scan
    // after a stored one whose bin total is 0 would otherwise be stored on every
    // run of 21 packets, taking the laser pulses of the next real scan.
    if (currentScan->segments.empty())
        return false;
    // Before any scan is stored, 20000 bins end at the 51st packet of a run and 5000 bins at the
    // 101st; 1900 bins or fewer never end by run length.
    const uint16_t bins = currentScan->nBins();
    if (scans.isEmpty()) {
        if (bins > LONG_FIRST_SCAN_BINS)
            return n > RUN_FOR_LONG_FIRST_SCAN;
        return n >= RUN_FOR_MEDIUM_FIRST_SCAN && bins > MEDIUM_FIRST_SCAN_BINS;
    }
    // Once a scan is stored, a run of at least 21 ends the current scan only if its bin count
    // equals the last stored scan's.
    if (n < RUN_TO_MATCH_LAST_SCAN)
        return false;
    return bins == scans.last()->nBins();
}

void ScienceDataCache::handleSciencePacket(const std::shared_ptr<GseLib::TMPacket>& p)
{
    const SciDataPacket segment(p);
    // A packet too short for the marker byte carries no marker.
    const bool endMarker = DataArea(p.get()).u8(END_MARKER_BYTE) == END_OF_SCAN_MARKER;
    // A segment that does not fit the current scan stores that scan and starts a new one with this
    // segment.
    if (!currentScan->addSciDataPkt(segment, p->index)) {
        addScanData(currentScan);
        currentScan = std::make_shared<ScanData>();
        currentScan->addSciDataPkt(segment, p->index);
        return;
    }
    // The marker closes the scan only after this packet's segment is in it.
    if (endMarker) {
        addScanData(currentScan);
        currentScan = std::make_shared<ScanData>();
    }
}

void ScienceDataCache::handleScanStatusPacket(const std::shared_ptr<GseLib::TMPacket>& p)
{
    // Every status stays pending for a later summed packet, whether or not it also joins the last
    // stored scan.
    pendingStatuses.append(ScanStatus(p));
    if (pendingStatuses.size() > MAX_PENDING_STATUSES)
        pendingStatuses.removeFirst();
    const ScanStatus& st = pendingStatuses.last();
    if (scans.isEmpty())
        return;
    ScanData& last = *scans.last();
    // A scan that already holds numScans statuses takes no more.
    if (last.scanStatuses.size() == qsizetype(last.numScans))
        return;
    const double first = last.segments.empty() ? 0.0 : ticksToSecs(double(last.segments.front().rawTimestamp));
    const double dt = first - ticksToSecs(double(st.rawTimestamp));
    // Only a status at or after the scan's first segment qualifies; a NaN difference is rejected
    // too. Example: first segment at 10.0 s, a status at 11.5 s gives -1.5 and joins, one at 12.5
    // s gives -2.5 and does not.
    if (!(dt <= 0.0))
        return;
    if (last.srcPktType != 27) {
        if (dt >= -STATUS_WINDOW_SECS)
            last.scanStatuses.append(st);
        return;
    }
    const int32_t firstIndex = last.packetIndexes_.isEmpty() ? 0 : last.packetIndexes_.front();
    // Signed 32-bit difference, wrapping as the indexes do.
    const int32_t apart = int32_t(uint32_t(st.packetIndex) - uint32_t(firstIndex));
    // Example: first index 100, a status at index 114 is 14 apart and joins; one at 115 does not.
    if (apart <= SUMMED_STATUS_INDEX_WINDOW)
        last.scanStatuses.append(st);
}

void ScienceDataCache::handleAggregatedPacket(const std::shared_ptr<GseLib::TMPacket>& p)
{
    // Example: packet at 5.0 s, newest status at 3.5 s gives 1.5 s, more than 1 s, so every
    // pending status is dropped.
    if (!pendingStatuses.isEmpty() &&
        ticksToSecs(double(p->rawTimestamp())) - ticksToSecs(double(pendingStatuses.last().rawTimestamp)) >
            STALE_STATUS_SECS)
        pendingStatuses.clear();
    addScanData(std::make_shared<ScanData>(p, pendingStatuses, averageSummedScans, summedScanTimestampMode));
    // Cleared so that a status goes into at most one summed scan.
    pendingStatuses.clear();
}

void ScienceDataCache::handleSebSequencePkt(const std::shared_ptr<GseLib::TMPacket>& p)
{
    // A new sequence following one that requested a scan status starts the pending list afresh; a
    // continuation packet extends the last sequence.
    const bool isNew = SebSequence::isNewSequence(p);
    if (isNew && !pendingSebSequences.isEmpty() && pendingSebSequences.last()->contains(SebCmd::SEND_SCAN_STATUS))
        pendingSebSequences.clear();
    // A continuation with nothing pending is kept as a sequence of its own.
    if (isNew || pendingSebSequences.isEmpty())
        pendingSebSequences.append(QSharedPointer<SebSequence>::create(p));
    else
        pendingSebSequences.last()->addPartialSequence(p);
}

// Attaches the latest housekeeping and laser packets to the scan, then appends it together with
// its time, total and maximum at the same index of the parallel lists.
void ScienceDataCache::addScanData(std::shared_ptr<ScanData> scan)
{
    if (latestSebHkIndex >= 0)
        scan->sebHkPkt = SebHK(archivePacket(latestSebHkIndex));
    if (latestLaserPulsesIndex >= 0) {
        scan->laserPulsesPkt = LaserPulsesPacket(archivePacket(latestLaserPulsesIndex));
        // Forgotten after use, so each laser-pulses packet goes to one scan only; the other
        // recorded packets can also go to later scans.
        latestLaserPulsesIndex = -1;
    }
    if (latestLaserStatusIndex >= 0)
        scan->laserStatusPkt = LaserStatusPacket(archivePacket(latestLaserStatusIndex));
    if (latestGcHkIndex >= 0) {
        const GseLib::TMPacketPtr g = archivePacket(latestGcHkIndex);
        const double gTime = g && g->timeResolver ? g->relativeTime() : 0.0;
        // Example: scan at 100.0 s, GC housekeeping at 98.5 s gives 1.5 s and is attached; a
        // housekeeping packet later than the scan gives a negative difference and is attached as
        // well.
        if (g && scan->relativeTimestamp() - gTime < GC_PAIRING_SECS)
            scan->gcHkPkt = GcHkPacket(g);
    }
    // The pending list is not cleared here, so following scans get the same sequences until a new
    // one replaces them.
    if (!pendingSebSequences.isEmpty())
        scan->sebSequences = pendingSebSequences;
    // The time is read once so ticPoints_ and scanTimes carry the same value for this scan.
    const double t = scan->relativeTimestamp();
    ticPoints_.append(QPointF(t, segmentTotal(*scan)));
    maxCounts.append(segmentMax(*scan));
    scanTimes.append(t);
    scans.append(std::move(scan));
}

bool ScienceDataCache::hasScansFromGcSource() const
{
    // Linear search that stops at the first scan whose ionSource() is 1.
    for (const auto& s : scans)
        if (s->ionSource() == 1)
            return true;
    return false;
}

bool ScienceDataCache::hasScansFromLdiSource() const
{
    for (const auto& s : scans)
        if (s->ionSource() == 2)
            return true;
    return false;
}

// Gives the first scan at or after t0 and the first from there at or after t1; times 1, 2, 3, 4
// with t0 2.5 and t1 3.5 give (2, 3), and NaN times never match.
std::pair<int, int> ScienceDataCache::scanIndexRange(double t0, double t1) const
{
    const int n = int(scans.size());
    int first = 0;
    while (first < n && !(scans[first]->relativeTimestamp() >= t0))
        ++first;
    int second = first;
    while (second < n && !(scans[second]->relativeTimestamp() >= t1))
        ++second;
    return {first, second};
}

QList<QPointF> ScienceDataCache::correctedTicTrace(int start, double a, double b, double c, double d) const
{
    return traceFrom(start, scanTimes, [&](qsizetype i) {
        // Works from the stored total rather than summing the segments again.
        return scans[i]->correctedTotalIonCountOfTotal(ticPoints_[i].y(), a, b, c, d);
    });
}

QList<QPointF> ScienceDataCache::sicTrace(ScanData::SciRange range, const MassCal& cal, bool correct, int start,
                                          double a, double b, double c, double d) const
{
    return traceFrom(start, scanTimes, [&](qsizetype i) {
        const ScanData& s = *scans[i];
        int from = 0;
        int to = 0;
        // Without set bounds both limits stay 0 and are passed as such.
        if (range.boundsSet) {
            const auto t = s.getTransform(range.valueType, ScanData::BIN, cal);
            // NaN gives 0; bounds beyond int saturate.
            from = nr::truncateSaturating<int>(std::ceil(t->apply(range.lowerBound)));
            to = nr::truncateSaturating<int>(std::ceil(t->apply(range.upperBound)));
        }
        double sum = 0.0;
        double max = 0.0;
        s.selectedIonCountSumAndMax(sum, max, from, to);
        double y = sum;
        // Scales the selected sum by the same correction factor the corrected TIC uses.
        if (correct)
            y *= s.correctedTotalIonCountFactor(a, b, c, d);
        return y;
    });
}

QList<QPointF> ScienceDataCache::maxIonCountTrace(int start) const
{
    // Reads the maxima cached when each scan was stored instead of going back to the segments.
    return traceFrom(start, scanTimes, [&](qsizetype i) { return maxCounts[i]; });
}

} // namespace KorGse
