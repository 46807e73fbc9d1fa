// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/archive/koratimeresolver.h"

#include "conversion/saturatingcast.h"
#include "gselib/interpretation/datainterpretation.h"
#include "koralib/archive/dataarea.h"

#include <QString>
#include <QtCore5Compat/QRegExp>

#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace KorGse {

namespace {

// These are the packet types the resolver tells apart by name. Types 10, 45, 46, 74 and 138 are
// tested as bare numbers in take().
constexpr int TIME_PKT = 2;
constexpr int DIGITAL_HK_PKT = 7;
constexpr int TEXT_PKT = 8;
constexpr int MARKER_PKT = 9;

// Decodes item `id` of the packet in Raw form through the current interpretation. `ok` reports
// whether that decode succeeded.
double rawValue(int id, const GseLib::TMPacket* packet, bool* ok)
{
    return GseLib::DataInterpretation::current()->getValue(id, packet, Gse::Raw, ok, true, nullptr);
}

// A time item's value as the low 32 bits of it truncated to 64 bits.
uint32_t timeFieldOf(double v)
{
    // For example, 4294967297.0 (2^32 + 1) truncates to the int64 4294967297 and keeps its low
    // word, 1. -1.0 becomes 0xFFFFFFFFFFFFFFFF and then 4294967295.
    return uint32_t(uint64_t(nr::truncateSaturating<int64_t>(v)));
}

uint32_t timeField(int id, const GseLib::TMPacket* packet)
{
    // `ok` is not consulted, so the field is built from whatever value the decode returned.
    bool ok = false;
    return timeFieldOf(rawValue(id, packet, &ok));
}

// Tick zero of a type-2 packet, as getUnixTimeForTick0 gives it.
double timePacketTick0(const GseLib::TMPacket* packet)
{
    // Items 550, 551 and 552 are the type-2 seconds, sub-seconds and ticks, the same items
    // getTimeFields reads for TIME_PKT. Here they are read from a plain packet pointer.
    return getRetForTick0(timeField(550, packet), timeField(551, packet), timeField(552, packet)) + KORA_EPOCH_UNIX;
}

// A type-7 packet's time items decoded once: whether one is non-zero (NaN
// counts), and the tick zero they give when one is.
bool digitalHkTick0(const GseLib::TMPacket* packet, double& tick0)
{
    // This applies the same test as isDigitalHkPktWithNonZeroTimeFields, but keeps the three
    // values so they are decoded only once. A failed decode never counts as non-zero. `tick0` is
    // left untouched when the result is false.
    double v[3];
    bool nonZero = false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = rawValue(526 + i, packet, &ok);
        if (ok && !(v[i] == 0.0))
            nonZero = true;
    }
    if (nonZero)
        tick0 = getRetForTick0(timeFieldOf(v[0]), timeFieldOf(v[1]), timeFieldOf(v[2])) + KORA_EPOCH_UNIX;
    return nonZero;
}

} // namespace

bool isDigitalHkPktWithNonZeroTimeFields(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    // A null packet or any type other than 7 is not a time packet. The loop returns at the first
    // of items 526 to 528 that decodes and is non-zero.
    if (!packet || packet->type() != DIGITAL_HK_PKT)
        return false;
    for (int id : {526, 527, 528}) {
        bool ok = false;
        const double v = rawValue(id, packet.get(), &ok);
        if (ok && !(v == 0.0)) // NaN is not 0
            return true;
    }
    return false;
}

bool isTimePkt(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    // Every type-2 packet counts as a time packet. A type-7 packet counts only when one of its
    // time items is non-zero.
    return isDigitalHkPktWithNonZeroTimeFields(packet) || (packet && packet->type() == TIME_PKT);
}

void getTimeFields(const std::shared_ptr<GseLib::TMPacket>& packet, uint32_t& seconds, uint32_t& subSeconds,
                   uint32_t& ticks)
{
    // A null packet takes type -1, so it falls through to the throw like any other non-time type.
    const int type = packet ? packet->type() : -1;
    if (type == DIGITAL_HK_PKT) {
        seconds = timeField(526, packet.get());
        subSeconds = timeField(527, packet.get());
        ticks = timeField(528, packet.get());
    } else if (type == TIME_PKT) {
        seconds = timeField(550, packet.get());
        subSeconds = timeField(551, packet.get());
        ticks = timeField(552, packet.get());
    } else if (type == MARKER_PKT) {
        // A short packet reads its missing bytes as 0.
        const DataArea d(packet.get());
        // A marker packet carries seconds as a big-endian 32-bit word at data offset 0 and
        // sub-seconds as 16 bits at offset 4. Its ticks are the packet's own raw timestamp.
        seconds = d.be32(0);
        subSeconds = d.be16(4);
        ticks = packet->rawTimestamp();
    } else {
        throw std::domain_error("getTimeFields() was passed a non-time packet");
    }
}

double getRetForTick0(uint32_t seconds, uint32_t subSeconds, uint32_t ticks)
{
    // Ticks count 1/10000 s, so they are subtracted as seconds. For example, seconds 100,
    // sub-seconds 32768 (0.5 s) and ticks 25000 (2.5 s) give 100.5 - 2.5 = 98.0.
    return ticks / -10000.0 + (subSeconds * SUBSECOND + seconds);
}

double getRetForTick0(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    uint32_t s = 0;
    uint32_t ss = 0;
    uint32_t t = 0;
    // This throws std::domain_error for any packet that is not type 2, 7 or 9.
    getTimeFields(packet, s, ss, t);
    return getRetForTick0(s, ss, t);
}

double getUnixTimeForTick0(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    return getRetForTick0(packet) + KORA_EPOCH_UNIX;
}

double retToUnixTime(double ret)
{
    return ret + KORA_EPOCH_UNIX;
}

double convertPktTimestampToUnixTime(const std::shared_ptr<GseLib::TMPacket>& packet, double unixTimeForTick0)
{
    // The packet must not be null. A raw timestamp of 15000 adds 1.5 s to the given tick zero.
    return unixTimeForTick0 + packet->rawTimestamp() / 10000.0;
}

bool isBootLoaderPkt(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    return packet && isBootLoaderText(*packet);
}

bool isBootLoaderText(const GseLib::TMPacket& packet)
{
    if (packet.type() != TEXT_PKT)
        return false;
    // QRegExp's '.' also matches line ends, which the messages may hold.
    static const QRegExp bootLoader(QStringLiteral(".*KORA.*CDH.*Boot.*Loader.*"), Qt::CaseSensitive, QRegExp::RegExp);
    // The text is the data area up to its first zero byte, or the whole area when it holds no zero
    // byte. exactMatch needs the whole string to match, so the leading and trailing .* allow text
    // around the words.
    const DataArea d(&packet);
    const char* text = reinterpret_cast<const char*>(d.data());
    size_t n = d.size();
    if (text) {
        if (const void* zero = std::memchr(text, 0, n))
            n = size_t(static_cast<const char*>(zero) - text);
    }
    return bootLoader.exactMatch(QString::fromLatin1(text, qsizetype(n)));
}

uint64_t LastSeenTicks::get(int type) const
{
    // A table slot counts only if it was written in the current generation. Otherwise the type
    // reads as unseen (0). Negative types and types from 256 up are looked up in the map.
    if (type >= 0 && type < DIRECT)
        return generationOf_[size_t(type)] == generation_ ? ticks_[size_t(type)] : 0;
    const auto it = others_.find(type);
    return it == others_.end() ? 0 : it->second;
}

void LastSeenTicks::set(int type, uint64_t ticks)
{
    if (type >= 0 && type < DIRECT) {
        // Only the first set of a slot in a generation raises count_. Overwriting a slot leaves
        // count_ alone, which keeps empty() exact.
        if (generationOf_[size_t(type)] != generation_) {
            generationOf_[size_t(type)] = generation_;
            ++count_;
        }
        ticks_[size_t(type)] = ticks;
        return;
    }
    others_[type] = ticks;
}

void LastSeenTicks::clear()
{
    count_ = 0;
    // Moving to the next generation invalidates every table slot at once. When the counter wraps
    // to 0, all slots are zeroed and the generation restarts at 1, so no old slot can match it
    // again.
    if (++generation_ == 0) { // wrapped: no stale entry may match
        generationOf_.fill(0);
        generation_ = 1;
    }
    if (!others_.empty())
        others_.clear();
}

KoraTimeResolver::KoraTimeResolver()
{
    resetState();
    // At 16 bytes per two-double entry, this reserves about 20 MB up front.
    if (pktTimeVector_.capacity() < RESERVED_ENTRIES)
        pktTimeVector_.reserve(RESERVED_ENTRIES);
}

KoraTimeResolver::~KoraTimeResolver() = default;

void KoraTimeResolver::resetState()
{
    // This returns the resolver to its state before any packet: the next non-ground packet becomes
    // t0, and entries stay provisional until a time packet arrives. lastTimePkt_ and
    // lastTimePktTick0_ are not reset here.
    t0Pkt_.reset();
    pktCnt_ = 0;
    t0InTicks_ = 0;
    t0Index_ = 0;
    numTimesTimestampsWereCorrected_ = 0;
    largestUnixTimestampSeenSoFar_ = 0.0;
    estimatedT0InUnixTime_ = 0.0;
    estimatedUnixTimeForFirstTick0_ = 0.0;
    needT0Pkt_ = true;
    resetNeedsToBeResolved_ = true;
    needFirstTimePkt_ = true;
    type10NeedsCorrection_ = true;
    type45NeedsCorrection_ = true;
    type46NeedsCorrection_ = true;
    lastType7PktHadNoTime_ = false;
    lastSeenTicks.clear();
    indexesAwaitingTimePkt_.clear();
    preSyncType10Indexes_.clear();
    preSyncType45Indexes_.clear();
    preSyncType46Indexes_.clear();
    gseIndexesAwaitingTimePkt_.clear();
    pktTimeVector_.clear(); // keeps the capacity
}

std::unique_ptr<GseLib::TimeResolver::State> KoraTimeResolver::saveState() const
{
    return std::make_unique<GseLib::KeptState<KoraTimeResolver>>(*this);
}

// `state` must have come from this class's saveState(). The static_cast does not check this.
void KoraTimeResolver::restoreState(const State& state)
{
    // Assigned, not copied anew: the entries' reserved room stays.
    *this = static_cast<const GseLib::KeptState<KoraTimeResolver>&>(state).kept;
}

void KoraTimeResolver::reset()
{
    resetState();
}

void KoraTimeResolver::setT0Fallback(double t)
{
    // Setting all three values at once means the reference, the provisional tick zero of pre-sync
    // packets and the largest+10 s fallback all start from `t`.
    estimatedT0InUnixTime_ = t;
    estimatedUnixTimeForFirstTick0_ = t;
    largestUnixTimestampSeenSoFar_ = t;
}

double KoraTimeResolver::ticksToSeconds(long long ticks) const
{
    // 10000 ticks make one second. secondsToTicks truncates toward zero and saturates, so 1.23456
    // s gives 12345 ticks.
    return ticks / 10000.0;
}

long long KoraTimeResolver::secondsToTicks(double seconds) const
{
    return nr::truncateSaturating<long long>(seconds * 10000.0);
}

const PacketTimeValues* KoraTimeResolver::entryOf(const GseLib::TMPacket* packet) const
{
    if (!packet)
        return nullptr;
    // Entries are appended in arrival order, so a packet's index must equal its arrival position.
    // An index at or beyond the vector's size yields null.
    const uint32_t i = uint32_t(packet->index);
    return i < pktTimeVector_.size() ? &pktTimeVector_[i] : nullptr;
}

double KoraTimeResolver::reference() const
{
    // Before t0, or while t0's entry does not exist yet, relative times are measured from the
    // fallback estimate.
    if (needT0Pkt_ || t0Index_ >= pktTimeVector_.size())
        return estimatedT0InUnixTime_;
    return pktTimeVector_[t0Index_].unixTime;
}

double KoraTimeResolver::unixTime(const GseLib::TMPacket* packet) const
{
    const PacketTimeValues* e = entryOf(packet);
    return e ? e->unixTime : 0.0;
}

double KoraTimeResolver::unixTime(const GseLib::TMPacket* packet, long long ticks) const
{
    const PacketTimeValues* e = entryOf(packet);
    // With no entry, tick zero is taken as 0, and the result is just the ticks in seconds.
    return ticksToSeconds(ticks) + (e ? e->unixTimeForTick0 : 0.0);
}

double KoraTimeResolver::unixTimeOfT0Estimate() const
{
    return estimatedT0InUnixTime_;
}

double KoraTimeResolver::relativeTime(const GseLib::TMPacket* packet) const
{
    const PacketTimeValues* e = entryOf(packet);
    return e ? e->unixTime - reference() : 0.0;
}

double KoraTimeResolver::relativeTime(const GseLib::TMPacket* packet, long long ticks) const
{
    return unixTime(packet, ticks) - reference();
}

long long KoraTimeResolver::correctedCount() const
{
    return numTimesTimestampsWereCorrected_;
}

bool KoraTimeResolver::isSynced() const
{
    return !needFirstTimePkt_;
}

GseLib::TMPacketPtr KoraTimeResolver::t0Packet() const
{
    return t0Pkt_;
}

double KoraTimeResolver::unixTimeForTick0(uint32_t index) const
{
    return index < pktTimeVector_.size() ? pktTimeVector_[index].unixTimeForTick0 : 0.0;
}

double KoraTimeResolver::relativeTimeForTick0(uint32_t index) const
{
    return index < pktTimeVector_.size() ? pktTimeVector_[index].unixTimeForTick0 - reference() : 0.0;
}

void KoraTimeResolver::append(uint32_t rawTimestamp, double tick0)
{
    // This appends the entry for the next index. For example, raw 12345 with tick0 1000.0 gives
    // (1001.2345, 1000.0).
    pktTimeVector_.push_back(PacketTimeValues{rawTimestamp / 10000.0 + tick0, tick0});
}

void KoraTimeResolver::moveOntoTick0(uint64_t index, double tick0)
{
    PacketTimeValues& e = pktTimeVector_[index];
    // Both times shift by the same amount, so the packet's own tick offset is kept. For example,
    // (1001.2345, 1000.0) moved to 2000.0 becomes (2001.2345, 2000.0).
    const double d = tick0 - e.unixTimeForTick0;
    e.unixTime += d;
    e.unixTimeForTick0 += d;
}

void KoraTimeResolver::recordLargest(uint64_t index)
{
    if (pktTimeVector_[index].unixTime > largestUnixTimestampSeenSoFar_)
        largestUnixTimestampSeenSoFar_ = pktTimeVector_[index].unixTime;
}

void KoraTimeResolver::addToPktTimeVector(const GseLib::TMPacketPtr& packet, const GseLib::TMPacketPtr& timePacket)
{
    // Unlike take(), this decodes the time packet's fields on every call.
    append(packet->rawTimestamp(), getUnixTimeForTick0(timePacket));
}

void KoraTimeResolver::alterPktTimeVectorEntry(const GseLib::TMPacketPtr& timePacket, uint64_t index)
{
    if (index >= pktTimeVector_.size())
        throw std::domain_error("alterPktTimeVectorEntry() was passed an invalid index.");
    moveOntoTick0(index, getUnixTimeForTick0(timePacket));
}

void KoraTimeResolver::fudgeTimestampAndAddToPktTimeVector(const GseLib::TMPacketPtr& packet)
{
    // The provisional tick zero is 10 s past the largest time seen so far.
    append(packet->rawTimestamp(), largestUnixTimestampSeenSoFar_ + 10.0);
}

void KoraTimeResolver::correctGseTimestamps(std::vector<unsigned long> indexes, double step)
{
    if (indexes.empty() || pktTimeVector_.empty())
        return;
    // Entries are spaced back from the newest entry, which inside take() is the current packet's.
    // Walking newest-first, the k-th listed index is placed k*step before it. `offset` grows even
    // for indexes that are skipped. For example, newest 500.0 with indexes {3, 7} and step 1
    // places 7 at 499.0 and 3 at 498.0. Each entry keeps its own tick offset `d`.
    const double newest = pktTimeVector_.back().unixTime;
    double offset = 0.0;
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
        offset += step;
        if (*it >= pktTimeVector_.size())
            continue;
        PacketTimeValues& e = pktTimeVector_[*it];
        const double d = e.unixTime - e.unixTimeForTick0;
        e.unixTime = newest - offset;
        e.unixTimeForTick0 = e.unixTime - d;
    }
}

bool KoraTimeResolver::watches(int type) const
{
    // Until t0 every type is kept. After that, only types 2 and 7 are kept, so `held` is non-null
    // whenever take() stores it as t0 or as the last time packet.
    return needT0Pkt_ || type == TIME_PKT || type == DIGITAL_HK_PKT;
}

bool KoraTimeResolver::handlePacket(const GseLib::TMPacketPtr& packet)
{
    take(*packet, packet);
    return true;
}

void KoraTimeResolver::notePacket(const GseLib::TMPacket& packet)
{
    take(packet, nullptr);
}

void KoraTimeResolver::take(const GseLib::TMPacket& packet, const GseLib::TMPacketPtr& held)
{
    // `n` is the index of the entry this call appends. Every branch below appends exactly one
    // entry, so pktTimeVector_.size() stays equal to pktCnt_.
    const uint64_t n = pktCnt_;
    const int type = packet.type();
    const uint32_t raw = packet.rawTimestamp();
    const bool gse = packet.isGseCreated();
    // Asked once: steps 2 to 4 all need it. A type-7 packet's three time items
    // are decoded once for both the test and its tick zero.
    double hkTick0 = 0.0;
    const bool hkTime = type == DIGITAL_HK_PKT && digitalHkTick0(&packet, hkTick0);
    const bool timePkt = hkTime || type == TIME_PKT;

    // t0 is the first packet not made on the ground. Ground packets before it never take its
    // place.
    if (needT0Pkt_ && !gse) {
        needT0Pkt_ = false;
        t0Pkt_ = held;
        t0Index_ = n;
        t0InTicks_ = raw;
    }
    if (timePkt) {
        lastTimePkt_ = held;
        // This decodes the tick zero once per time packet, and later packets reuse it through
        // lastTick0().
        lastTimePktTick0_ = hkTime ? hkTick0 : timePacketTick0(&packet);
    }
    if (type == DIGITAL_HK_PKT)
        lastType7PktHadNoTime_ = !hkTime;

    // This is the first time packet. Every earlier provisional entry is moved onto its tick zero,
    // with raw offsets kept, and the largest time is recomputed from scratch. Entries 0 and 1 are
    // then set to t0's entry, and any pending reset counts as resolved.
    if (needFirstTimePkt_ && timePkt) {
        needFirstTimePkt_ = false;
        const double tick0 = lastTick0();
        append(raw, tick0);
        largestUnixTimestampSeenSoFar_ = 0.0;
        for (uint64_t i = 0; i < pktTimeVector_.size(); ++i) {
            moveOntoTick0(i, tick0);
            recordLargest(i);
        }
        if (pktTimeVector_.size() >= 2 && !needT0Pkt_ && t0Index_ < pktTimeVector_.size()) {
            const PacketTimeValues t0 = pktTimeVector_[t0Index_];
            pktTimeVector_[0] = t0;
            pktTimeVector_[1] = t0;
        }
        resetNeedsToBeResolved_ = false;
        ++numTimesTimestampsWereCorrected_;
    } else if (needFirstTimePkt_) {
        // Before synchronisation, entries sit on the fallback tick zero. Types 45, 46, and
        // 10/74/138 are listed so that the first later packet of type 45, 46 or 10 can respace
        // them.
        append(raw, estimatedUnixTimeForFirstTick0_);
        if (type == 45)
            preSyncType45Indexes_.push_back(n);
        else if (type == 46)
            preSyncType46Indexes_.push_back(n);
        else if (type == 10 || type == 74 || type == 138)
            preSyncType10Indexes_.push_back(n);
    } else if (gse) {
        // A ground packet after synchronisation is timed against the last time packet. It is
        // queued for moving when the last type 7 had no time (once t0 is known), or when it is
        // type 46 while a reset is pending.
        append(raw, lastTick0());
        recordLargest(n);
        if ((lastType7PktHadNoTime_ && !needT0Pkt_) || (resetNeedsToBeResolved_ && type == 46))
            gseIndexesAwaitingTimePkt_.push_back(n);
    } else if (!timePkt) {
        // A reset sign is a tick count lower than the last one of the same type (for example, 1200
        // after 90000), any time-less type 7 reaching this branch, or boot-loader text. Clearing
        // the table makes later comparisons start fresh after the reset.
        const bool resetSign = lastSeenTicks.get(type) > raw || type == DIGITAL_HK_PKT || isBootLoaderText(packet);
        if (resetSign && !resetNeedsToBeResolved_) {
            resetNeedsToBeResolved_ = true;
            lastSeenTicks.clear();
        }
        if (!resetNeedsToBeResolved_) {
            append(raw, lastTick0());
            recordLargest(n);
        } else {
            // While a reset is pending, the packet gets a provisional time 10 s past the largest
            // seen and waits for the next time packet.
            append(raw, largestUnixTimestampSeenSoFar_ + 10.0);
            indexesAwaitingTimePkt_.push_back(n);
        }
    } else {
        // A time packet after synchronisation moves every packet queued since the reset, and every
        // queued ground packet, onto its tick zero. Each group counts as one correction.
        const double tick0 = lastTick0();
        append(raw, tick0);
        recordLargest(n);
        if (resetNeedsToBeResolved_) {
            for (uint64_t i : indexesAwaitingTimePkt_) {
                moveOntoTick0(i, tick0);
                recordLargest(i);
            }
            indexesAwaitingTimePkt_.clear();
            resetNeedsToBeResolved_ = false;
            ++numTimesTimestampsWereCorrected_;
        }
        if (!gseIndexesAwaitingTimePkt_.empty()) {
            for (uint64_t i : gseIndexesAwaitingTimePkt_) {
                moveOntoTick0(i, tick0);
                recordLargest(i);
            }
            gseIndexesAwaitingTimePkt_.clear();
            ++numTimesTimestampsWereCorrected_;
        }
    }

    // Once no reset is pending, the first packet of type 10, 45 or 46 respaces that group's
    // pre-sync entries 1 s apart. This happens once per group and for at most one group per
    // packet. Only type 10 itself, not 74 or 138, triggers the type-10 group.
    if (!resetNeedsToBeResolved_) {
        if (type == 10 && type10NeedsCorrection_) {
            correctGseTimestamps(preSyncType10Indexes_, 1.0);
            type10NeedsCorrection_ = false;
            ++numTimesTimestampsWereCorrected_;
        } else if (type == 45 && type45NeedsCorrection_) {
            correctGseTimestamps(preSyncType45Indexes_, 1.0);
            type45NeedsCorrection_ = false;
            ++numTimesTimestampsWereCorrected_;
        } else if (type == 46 && type46NeedsCorrection_) {
            correctGseTimestamps(preSyncType46Indexes_, 1.0);
            type46NeedsCorrection_ = false;
            ++numTimesTimestampsWereCorrected_;
        }
    }

    // The tick is recorded after the reset test, so the next packet of this type is compared with
    // this one, including right after a clear.
    lastSeenTicks.set(type, raw);
    ++pktCnt_;
}

void KoraTimeResolver::testPrint() const
{
    const auto precision = std::cout.precision(16);
    std::cout << "\n"
              << "estimatedT0InUnixTime_:           " << estimatedT0InUnixTime_ << "\n"
              << "t0InTicks_:                       " << t0InTicks_ << "\n"
              << "t0Index_:                         " << t0Index_ << "\n"
              << "needT0Pkt_:                       " << needT0Pkt_ << "\n"
              << "lastSeenTicks.isEmpty():          " << lastSeenTicks.empty() << "\n"
              << "resetNeedsToBeResolved_:          " << resetNeedsToBeResolved_ << "\n"
              << "needFirstTimePkt_:                " << needFirstTimePkt_ << "\n"
              << "numTimesTimestampsWereCorrected_: " << numTimesTimestampsWereCorrected_ << "\n"
              << "largestUnixTimestampSeenSoFar_:   " << largestUnixTimestampSeenSoFar_ << "\n"
              << "estimatedUnixTimeForFirstTick0_:  " << estimatedUnixTimeForFirstTick0_ << "\n"
              << "pktTimeVector_.size():            " << pktTimeVector_.size() << "\n"
              << "pktCnt_:                          " << pktCnt_ << "\n"
              << "\n";
    // This restores the stream's earlier precision so later output is not affected.
    std::cout.precision(precision);
}

} // namespace KorGse
