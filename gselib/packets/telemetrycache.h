// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Reads one telemetry archive (TOM packets, or CCSDS packets each optionally
// preceded by an archive label) into a vector of packets, and reads on from
// where it stopped each time it is asked to grow, following a file that is
// still being written. Owns the archive's time resolver. Instruments derive
// their caches from it and override the hooks.
//
// Resynchronisation, partial packets and corrupt archives are reported with
// printf-style lines on the standard error stream (see setMessageStream);
// each damaged stretch is also kept as a record (damage()).
//
// A followed file that was started anew under the reader (truncated, or
// another file put in its place, by a recorder that restarts) is read again
// from its start, with a line that says so. A packet and the read position
// past it are committed together: a hook that throws leaves the packet held
// once, and the exception reaches the caller.
//
// With a header test that tells packets from other bytes, every CCSDS
// candidate is judged by one rule about damaged headers (CcsdsParser).
//
// What a read steps over at the end of the file, where it would have waited
// for bytes not yet written (a packet being written and damage look the same
// there), stays open: when the file grows and no packet was taken of those
// bytes, they are read again as if the read had waited there, their records
// replaced, with a line that says so. So neither the file's age, nor the
// clocks, nor how often or how long a follower polls change what it reads.
#include "gselib/packets/archivelabel.h"
#include "gselib/packets/damagedstretch.h"
#include "gselib/packets/packetcolumns.h"
#include "gselib/packets/packetsoftype.h"
#include "gselib/packets/packetsource.h"
#include "gselib/packets/tmmeta.h"
#include "gselib/packets/tmpacket.h"

#include <QObject>
#include <any>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace GseLib {

class TimeResolver;

class TelemetryCache : public QObject
{
    Q_OBJECT

public:
    enum PacketFormat : int { TOM = 1, CCSDS = 2 };

    static constexpr size_t PACKET_BUFFER_SIZE = 655360;
    static constexpr size_t LABEL_BUFFER_SIZE = 10240;
    static constexpr size_t LABEL_LOOKAHEAD = ArchiveLabel::LOOKAHEAD;
    // The most bytes skipBeforeCcsds is shown.
    static constexpr size_t CCSDS_SKIP_LOOKAHEAD = 16;
    // Back-offs on a partial last packet, without the file growing, before
    // the parse steps one byte forward instead.
    static constexpr int PARTIAL_READ_LIMIT = 5;

    // Takes ownership of the resolver.
    explicit TelemetryCache(TimeResolver* resolver);
    ~TelemetryCache() override;

    // Opens an archive (re-reading its tm.meta) and parses it from the start.
    // `metaFolder`, when given, holds the tm.meta of a file reached by a name
    // whose folder is not its own (a /proc/self/fd alias of it).
    void changeFile(const std::string& path, bool clearFirst, const QString& metaFolder = QString());
    // How changeFile decides what stands at the end of the file. By default
    // (Settled) as the read that has waited out its back-offs: what it
    // steps over there stays open, read again if the file grows. A caller
    // that knows may say so: Finished reads as the default does, and
    // BeingWritten waits there instead, as a follower before its back-offs
    // are spent (a lone packet after damage at the very end is then left
    // pending rather than decided).
    enum class OpenAs { Settled, Finished, BeingWritten };
    void setOpenAs(OpenAs how);
    OpenAs openAs() const;
    // Parses what was appended since the last parse. When the file at the
    // path is shorter than the read position, or holds other bytes than the
    // first and the last packet taken (with their labels) at their offsets,
    // it was started anew: its packets are dropped (fileStartedAnew) and it
    // is read again from its start, as changeFile reads it but as a file
    // still written. A hook or resolver that throws leaves the cache whole.
    void grow();
    // Releases every packet and resets the resolver (the read position
    // stays); the hooks are handed what they held before any packet
    // (withdrawFromHook from 0).
    void clear();

    // Packet i, made when first asked for when the parse kept only its bytes
    // (see setObjectsOnDemand); the same object while the cache holds it.
    // Making one is not safe against a concurrent call on another thread.
    TMPacketPtr get(unsigned int i) const;
    size_t count() const;
    // Every packet as an object: those not made yet are made first.
    const std::vector<TMPacketPtr>& allPackets() const;
    // Packet i's type (TMPacket::type()) without making its object; -1 past the end.
    int packetType(size_t i) const;
    // Whether a parse keeps only the bytes of a packet that no hook or
    // resolver kept, its object made when asked for (the default), or keeps
    // every packet's object as it takes it. Either way every packet reads
    // the same; on demand a parse costs about half the memory and time.
    void setObjectsOnDemand(bool onDemand);
    bool objectsOnDemand() const;
    // Whether the CCSDS parse takes packets whose headers follow each other
    // exactly in bulk, on the header checks alone (the default), or judges
    // every packet in full. Either way every read is the same: the switch is
    // for tests that compare them.
    void setFastPath(bool on);
    bool fastPath() const;
    // How many packets are held as objects now (a walk over them).
    size_t objectsHeld() const;
    // Bytes held for packets kept without their object.
    size_t compactBytes() const;

    // The cache's packets for a bulk read: a packet's own object where it
    // has one, else one object reloaded with each packet's bytes, so that
    // the read makes no object per packet. Valid while the cache is not grown.
    class Source final : public PacketSource
    {
    public:
        explicit Source(const TelemetryCache& cache);
        ~Source() override;
        size_t size() const override;
        const TMPacket* at(size_t i) override;
        Held held(size_t i) const override;
        void heldRun(const uint32_t* positions, size_t n, Held* out) const override;
        const TimeResolver* heldResolver() const override;

    private:
        const TelemetryCache& cache_;
        PacketLoan loan_;
    };
    // Where the packets of each type stand, kept as the parses take them (the
    // bulk road's index); made again by a walk when the packets were changed
    // otherwise (appendPacket's trims).
    const PacketsOfType& packetsOfType() const;

    void setPacketFormat(PacketFormat f) { format = f; }
    PacketFormat packetFormat() const { return format; }
    void appendPacket(const TMPacketPtr& packet);
    void setMaxPackets(size_t maxPackets, size_t removeCount);
    // Bytes a CCSDS search steps over without a packet, however many grows
    // it takes, before it gives up on the file as it is; 0 or less: no limit.
    void setMaxScan(long long bytes) { maxScan = bytes; }
    long long maxScanBytes() const { return maxScan; }
    // Every damaged stretch reported since the file was opened (or the cache
    // cleared), in the order of its lines. A file read anew drops its own.
    const std::vector<DamagedStretch>& damage() const;
    // A gap in the sequence count (modulo 16,384) of a CCSDS packet type the
    // definitions list, per APID: the count that should have followed the
    // APID's last packet, the count found, and the index of the packet that
    // has it. Data, not damage: a recorder may keep every tenth packet. Filled
    // by a cache that knows which types are listed (the mission of its own).
    struct SequenceGap
    {
        int apid = 0;
        int expected = 0;
        int got = 0;
        size_t index = 0;
        bool operator==(const SequenceGap&) const = default;
    };
    const std::vector<SequenceGap>& sequenceGaps() const { return sequenceGaps_; }

    const std::string& filePath() const { return path; }
    const TmMeta& tmMeta() const { return meta; }
    TimeResolver* timeResolver() const { return resolver.get(); }
    // A packet's trailing check and clock value as its mission reads them:
    // by default the packet's own checksum() and rawTimestamp(). A mission
    // whose layout is not the packet class's own (a check or a time item
    // its packet-type table names) overrides them.
    virtual uint32_t packetChecksum(const TMPacket& packet) const;
    virtual uint32_t packetClock(const TMPacket& packet) const;
    long readPosition() const { return position; }

    // Where the parse messages go (standard error by default; not owned).
    void setMessageStream(FILE* stream);

signals:
    void packetsRemoved(int count);
    // The followed file was started anew: its packets, from `first` on (the
    // earlier files' of setSharedCacheFiles stay), were dropped, and are read
    // again from its start.
    void fileStartedAnew(int first);
    // The packets from `first` on were withdrawn: the file grew past where
    // the read had decided its end, and it read on from there as a read
    // that had waited, taking other packets from `first` on (or none yet).
    // A cursor past them goes back to just before them.
    void packetsWithdrawn(int first);
    // The damage records from `first` on (damage()) that a reader may have
    // read were replaced by the last grow: read them again from there.
    void damageRevised(int first);

protected:
    // Called by grow() for a format that is neither TOM nor CCSDS.
    virtual void parseCustomPackets();
    // Called for each new packet, after the resolver's handlePacket and
    // after the read position has moved past it. An override may call this
    // base version.
    virtual void hookPacket(const TMPacketPtr& packet);
    // Whether hookPacket wants the packets of `type` (TMPacket::type()) now:
    // it is handed only those. The base watches every type.
    virtual bool hookWatches(int type) const;
    // Called by grow() at position 0; may move the stream and position past a preamble.
    virtual void adjustStartPos(FILE* stream, long* position);
    // Called by the CCSDS parse before each primary-header read, with the
    // stream on the packet's first byte; may read past filler. The parse reads
    // the file through a window of its own and places the stream only for an
    // override (a seek and a tell per packet). The base version does nothing;
    // an override may call it. Used only when skipBeforeCcsds is not
    // overridden.
    virtual void beforeParseCcsds(FILE* stream);
    // Tests a header candidate (8 TOM or 6 CCSDS header bytes). Defined here
    // so that a parse can call the base version without a call.
    virtual bool validHeader(const unsigned char*) { return true; }
    // Hooks added later follow, so that the slots above keep their order.
    //
    // beforeParseCcsds's step on the parse's own bytes, without a system
    // call: `bytes` are the archive's bytes where a packet may begin (after
    // any label), `available` of them, at most CCSDS_SKIP_LOOKAHEAD, fewer
    // only where the file ends. Returns how many to step over before the
    // primary header; a count that reaches past the end of the file ends the
    // parse there until the file grows. Shown fewer bytes, an override
    // returns 0 only when no step can begin there whatever follows: a parse
    // that follows a growing file takes that as decided. The base version
    // returns 0; an override may call it. Which hooks are overridden is read
    // off the object where GCC builds the library; elsewhere it is found out
    // on a hook's first call, and an override must not call these two base
    // versions.
    virtual size_t skipBeforeCcsds(const unsigned char* bytes, size_t available);
    // Bytes that may stand right after a packet of `length` bytes and before
    // the next header without skipBeforeCcsds stepping over them (a pad byte):
    // the parse steps over them byte by byte, and resynchronisation looks for
    // the next header after them too when it tests what follows a candidate.
    virtual size_t paddingAfterCcsds(size_t length) const;
    // Whether a CCSDS header that validHeader rejects still looks like a real
    // packet's, say of a known type but too long for it. Such a packet, whole
    // and followed by what the parse takes next, is passed over by its
    // length, and a run of packets may step over it. The base says no.
    virtual bool plausibleHeader(const unsigned char* header);
    // Whether a packet the parse took holds up under a check of its own
    // bytes (a CRC its type names, say). One that does not is not held: it
    // is reported as a damaged stretch of kind CheckFailed over its bytes,
    // and the parse reads on after it. The base says yes without a look.
    virtual bool packetIntact(const TMPacket& packet);
    // What the hooks have made of the packets handed to hookPacket so far,
    // asked where the read first decides something at the end of the file
    // that a read that waited would have waited for: handed back to
    // withdrawFromHook when the file grows past it. The base keeps nothing.
    virtual std::any hookState() const;
    // The read from the open end on is withdrawn, with the packets from
    // `first` on handed to hookPacket, if any: `kept` is what hookState()
    // gave there. The base restores
    // nothing, having kept nothing.
    virtual void withdrawFromHook(size_t first, const std::any& kept);
    // Also when the file is written anew (fileStartedAnew), with what
    // hookState() gave when it was opened, and on clear(). An override reads `kept` with
    // keptHookState<T>(), which throws std::logic_error on a state of
    // another type rather than restoring nothing.
    template <typename T>
    static const T& keptHookState(const std::any& kept)
    {
        const T* state = std::any_cast<T>(&kept);
        if (!state)
            throw std::logic_error(std::string("hook state kept as ") + kept.type().name() + ", read as " +
                                   typeid(T).name());
        return *state;
    }
    // A CCSDS candidate the parse refused, its header's bytes: a cache that
    // tests headers by a table counts those the table lists at another
    // length. Called at every refusal (each byte of a search). The base does
    // nothing.
    virtual void headerRefused(const unsigned char* header);
    // Called when a CCSDS parse has ended, its lines written: a cache says
    // here what it counted over the read. The base does nothing.
    virtual void ccsdsParseEnded();
    // How many headers that pass must follow a CCSDS header that validHeader
    // passes, one behind the other, before its packet is taken: 0 for a test
    // strong enough alone; more for a weak one (a type the cache's table does
    // not list, which random bytes pass). Each follower that itself asks
    // none confirms at once, and the end of a finished file confirms. The
    // base asks none.
    virtual int headersToConfirm(const unsigned char* header);
    // Whether validHeader's answer changes with the packets taken (a test
    // that follows them): then the CCSDS parse asks a follower's header again
    // once the packet before it is taken. The base's tests do not. Such a
    // test calls headerTestMoved() when what it follows changes: a follower
    // asked since is not asked again before its packet is taken in bulk.
    virtual bool headerTestFollowsPackets() const;
    void headerTestMoved() { ++run.headerTestMoves; }
    // Whether validHeader reads of a header only its type, its length and
    // the fixed bits (bytes 0, 1, 4, 5 and byte 2's top two bits), and of the
    // cache only what headerTestMoved() tells: then the bulk asks it once for
    // a run of headers alike. The base does not say so.
    virtual bool headerTestReadsTypeAndLength() const { return false; }
    // packetIntact asked of a packet's n bytes alone (a CCSDS packet without
    // a ground time), so that the parse takes a run of packets in bulk
    // without making their objects: Holds or Fails as packetIntact would
    // answer, or Asks where only the packet object can tell (the base). A
    // packet that Fails is taken as any other, packetIntact asked again: that
    // answer must leave the cache as it was.
    enum class BytesCheck { Asks, Holds, Fails };
    virtual BytesCheck intactBytes(const unsigned char* bytes, size_t n);

    void message(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Whether a parse is running, and how many have started: the hooks may
    // keep what they derive from the definitions for the length of one.
    bool parsing() const { return run.running; }
    uint64_t parseCount() const { return run.started; }

    // The archive and the packets read of it (what an instrument's cache may
    // read). The rest of the state is the cache's own (telemetrycache_p.h).
    std::string path;
    FILE* file = nullptr;
    long position = 0;
    long long maxScan = 1000000;
    TmMeta meta;
    PacketFormat format = TOM;
    // A slot per packet up to the last one whose object was made (none
    // past it: a cache of records alone holds no slot); null for one whose
    // object is not made yet (its bytes are with the cache: get() makes
    // it). count() says how many packets there are.
    mutable std::vector<TMPacketPtr> packets;
    std::shared_ptr<TimeResolver> resolver;
    size_t maxPackets = 0;
    size_t removeCount = 0;
    // What sequenceGaps() hands out; the cache that fills it clears it.
    std::vector<SequenceGap> sequenceGaps_;

public:
    // What a parser is handed of the cache (telemetrycache_p.h).
    class ParseHost;

private:
    // The parses' state, the read mark and the held messages (telemetrycache_p.h).
    struct Private;

    void parseTom();
    bool takeTomPacket(long& position, long& skipped, size_t total, long fileSize);
    void parseCcsds();
    // The open end: where the read first decided, since its last growth,
    // what a read that waits would have waited for. What it took from there
    // is withdrawn when the file grows (withdrawOpenEnd).
    // Marks `at` as the open end unless one is open; true when it does.
    bool keepOpenEnd(long at, long fileSize);
    // Whether the file, now `fileSize` bytes, grew past the open end.
    bool grownPastOpenEnd(long fileSize) const;
    // Withdraws what was taken from the open end on: packets, records,
    // damage records, the resolver's and the hooks' state; returns where it was.
    long withdrawOpenEnd();
    // Signals packetsWithdrawn from the first packet the read took otherwise
    // than before a withdrawal, if any.
    void sayWithdrawn();
    // Signals damageRevised if the grow replaced records held before it.
    void sayDamageRevised();
    // Hands the packets held again to the resolver, reset.
    void handPacketsAgain();
    // Keeps the record and writes its line.
    void reportDamage(const DamagedStretch& stretch);
    void dropDamageFrom(size_t n);
    // Records [first, fileEnd) as pending, unless a record already reaches there.
    void pendingTail(long first, long fileEnd);
    void dropPendingTail();
    void endMessage();
    void flushMessages();
    void resetParseState();
    void resetResolver();
    // Closes the open stream and reads `stream` (may be null) instead.
    void takeStream(FILE* stream);
    // Whether the followed file was started anew; says so. Follows another
    // file put at the path.
    bool startedAnew();
    void readAnew();
    // Holds the packet whose attempt began at `from` (its header at
    // `header`, its end at `end`), the read position already past it, and
    // calls the hooks.
    void accept(TMPacketPtr&& packet, PacketColumns::Kind kind, long from, long header, long end);
    // A packet of a run the parse takes in bulk, its `total` bytes at
    // `header` in the window: kept as its record alone, the read position
    // moved past it, when no hook or resolver watches its type and the check
    // (if any) answers on its bytes; false, nothing done, where it must be
    // taken as an object (telemetrycache_p.h).
    bool keepInBulk(long header, size_t total);
    // The records kept in bulk since, shown to the resolver in one call.
    void noteBulk();
    // A packet object for the parse to take, of the n bytes at data.
    TMPacketPtr newPacket(PacketColumns::Kind kind, const uint8_t* data, size_t n);
    // Keeps only packet at's bytes when no one else holds its object.
    void keepCompact(size_t at, PacketColumns::Kind kind);
    // Whether the resolver or the hook watches packets of `type`.
    bool watched(int type) const;
    // Packet i's object made, when it has none yet.
    const TMPacketPtr& made(size_t i) const;
    // Which hooks are this class's own, which the parses then need not call.
    void findOverrides();
    // Room for slots up to `need`, as much as the rest of a file of
    // fileSize bytes holds.
    void reserveFor(size_t need, long fileSize) const;
    // Packet i's slot (i < count()), the slots grown up to it.
    TMPacketPtr& slot(size_t i) const;
    // Room for one more packet, where every packet takes a slot.
    void makeRoom(long fileSize)
    {
        if (packets.size() == packets.capacity() && packets.size() == count())
            reserveFor(packets.size() + 1, fileSize);
    }
    void releasePackets();
    long currentFileSize() const;
    bool tomChecksumOk(long pos, size_t covered);
    bool laterCompleteTomPacket(long pos, long fileEnd);

    // Whether a parse runs and how many have started, kept here rather than
    // behind d: a header test asks on every candidate (a benchmark's noise
    // parse, 9% more instructions through a call).
    struct ParseRun
    {
        uint64_t started = 0;
        uint64_t headerTestMoves = 0; // headerTestMoved()
        bool running = false;
    } run;
    std::unique_ptr<Private> d;
};

} // namespace GseLib
