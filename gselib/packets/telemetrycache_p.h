// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The telemetry cache's own state, kept out of its public header: the window
// on the file, the back-offs on partial packets, what is known of the hooks,
// the CCSDS parser, the mark that tells a followed file started anew from one
// that grew, and the parse's messages held until it ends. ParseHost is all of
// the cache a parser is handed.
#include "gselib/packets/archivewindow.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/timeresolver.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace GseLib {

class CcsdsParser;

struct TelemetryCache::Private
{
    // Back-offs on partial packets while the file has not grown, and the
    // file size seen at the last one.
    struct PartialReads
    {
        int count = 0;
        long fileEnd = -1;

        // True to back off on a partial packet once more, false to step over
        // a byte: once the file, `end` bytes long, has not grown for
        // PARTIAL_READ_LIMIT back-offs (spent).
        bool backOff(long end)
        {
            // A file that grew since the last back-off is still being
            // written: the packet is not given up on however often the
            // caller polls. The count is the file's, not a packet's: once
            // spent, every partial packet left is stepped over without
            // waiting, until the file grows.
            if (fileEnd != end)
                count = 0;
            fileEnd = end;
            if (count < PARTIAL_READ_LIMIT) {
                ++count;
                return true;
            }
            return false;
        }
        bool spent(long end) const { return fileEnd == end && count >= PARTIAL_READ_LIMIT; }
    };

    // Whether a hook is overridden, found out on its first call.
    enum class Hook { Unknown, Base, Overridden };

    // Bytes of the followed file at an offset, as the parse read them.
    struct Span
    {
        long at = -1;
        std::vector<unsigned char> bytes;
    };
    // What tells the file read so far from one started anew under the
    // reader: its identity, and what the cache holds of it, compared whole
    // with the file at their offsets: the first and the last packet taken,
    // each with what stood before its header (its label, the hooks' steps:
    // up to MARK_LEAD_BYTES), and the bytes stepped over after the last, up
    // to MARK_BYTES of them. A new recording's labels and headers differ
    // from the old one's in their times; one that holds the same bytes there
    // is the same data. Before any packet, the first and the last MARK_BYTES
    // read, which need hold no label or header: there only a change of those
    // bytes is seen. Custom parses (appendPacket) are marked as if they had
    // taken no packet.
    static constexpr size_t MARK_BYTES = 64;
    static constexpr size_t MARK_LEAD_BYTES = LABEL_BUFFER_SIZE + 2 * CCSDS_SKIP_LOOKAHEAD;
    struct ReadMark
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        long at = -1; // the read position the mark was made at
        // What the parse read could not be found again: the file changed
        // under it, and is read anew.
        bool broken = false;
        Span first;              // the first packet's, kept from when it was taken
        long lastHeader = -1;    // of the last packet, whose bytes lead its spans
        std::vector<Span> spans; // the last packet's and the bytes after it, or the first and last read
    };
    // A packet the parse took of the followed file: where its attempt began
    // (its label), its header, and where it ends.
    struct Taken
    {
        long from = -1;
        long header = -1;
        long end = -1;
    };

    explicit Private(TelemetryCache& cache);
    ~Private();

    // ---- The read mark, on the file open at descriptor `fd`
    // Whether the file holds what the mark holds, at its offsets.
    bool matchesMark(int fd);
    // Forgets the packets taken of the followed file.
    void forgetTaken();
    // The n bytes at `at` as the parse read them: from its window, else read
    // again. False when the file no longer holds them.
    bool copyRead(int fd, long at, size_t n, unsigned char* out) const;
    // The bytes [a, b) as the parse read them: in its window, or kept by a
    // refill that dropped them; null when neither holds them.
    const unsigned char* asRead(long a, long b) const;
    // The first packet's span, kept when it is taken.
    void keepTaken(int fd, const Taken& taken, Span& into) const;
    bool markLast(int fd, Span& last, bool marked) const;
    // Marks what the parse read up to `position`, as a parse ends.
    void markRead(int fd, long position) noexcept;
    // Where the window read the n bytes of a packet at `header`, for its
    // record to point at (an offset past the buffer where it no longer
    // holds them), pinned there; `unchanged` when no hook was handed the
    // packet.
    PacketColumns::AsRead heldAsRead(long header, size_t n, bool unchanged)
    {
        const size_t size = ArchiveWindow::SIZE;
        if (!window.holds(header, n))
            return {window.buffer(), size, size, unchanged};
        window.pin(header + long(n));
        return {window.buffer(), size, window.offsetOf(header), unchanged};
    }

    ArchiveWindow window;
    PartialReads tomReads;
    PartialReads ccsdsReads;
    LaterPacketLook laterTom; // after a partial TOM packet
    Hook skipHook = Hook::Unknown;
    Hook streamHook = Hook::Unknown;
    Hook packetHook = Hook::Unknown; // found anew at each parse
    Hook checkHook = Hook::Unknown;  // packetIntact, found anew at each parse
    Hook noteHook = Hook::Unknown;   // the resolver's notePacket(s), found anew at each parse

    // The hand-over of a run the parse takes in bulk (keepInBulk): whether
    // no hook or resolver watches a type, asked once a type since a packet
    // was last handed to them (the generation), and the records kept since
    // the resolver was last shown packets, with what the read was before
    // them, to go back to when it throws.
    struct Bulk
    {
        static constexpr size_t TYPES = 2048; // the APIDs
        std::array<uint32_t, TYPES> askedIn{};
        std::array<bool, TYPES> unwatched{};
        uint32_t generation = 1;
        size_t noteFrom = SIZE_MAX;
        long noteFromHeader = -1;
        Taken lastBefore;
        bool firstWithin = false;
        size_t openTaken = 0;
        size_t retaken = 0;
        // A packet was handed to a hook or the resolver: ask again.
        void rewatch()
        {
            if (++generation == 0) {
                askedIn.fill(0);
                generation = 1;
            }
        }
    } bulk;
    std::unique_ptr<CcsdsParser> ccsds;
    // The last packet taken with what stood before its header, as the parse
    // read them, once the window has dropped them (the lead alone, read
    // again, where it had dropped that before the packet was taken).
    ArchiveWindow::Kept lastRead;

    bool opening = false;        // the parse of changeFile
    bool openedFinished = false; // changeFile decides the end as the settled read does
    TelemetryCache::OpenAs openAs = TelemetryCache::OpenAs::Settled;
    ReadMark mark;
    Taken firstTaken; // of the followed file
    Taken lastTaken;
    std::vector<unsigned char> markScratch; // a span read back
    std::string followedPath;               // the path, made absolute
    QString metaFolder;                     // where its tm.meta is, when not beside the path
    size_t fileFirstPacket = 0;             // the followed file's first packet
    std::unique_ptr<char[]> streamBuffer;   // the stream's large read buffer; outlives the stream

    // The packets' positions by type, for packetsOfType(); out of step with
    // `packets` (their counts differ, or `retype` is set) it is made again.
    mutable PacketsOfType byType;
    mutable bool retype = false;

    // The bytes of the packets held without their object, a record for every
    // packet in step with `packets`, and where the parse's objects are made.
    PacketColumns columns;
    PacketColumns::Mark fileBytes;                       // where the followed file's bytes begin
    PacketLoan spare{PacketLoan::Made::Recycled, false}; // objects kept as bytes when they can be
    PacketLoan keepAll{PacketLoan::Made::Arena, false};  // every object kept (not on demand)
    PacketLoan unwatched{PacketLoan::Made::Heap, true};  // one object lent for the packets no one watches
    bool onDemand = true;
    bool fastPath = true; // the CCSDS parse takes packets in bulk

    std::vector<DamagedStretch> damage;
    size_t fileFirstDamage = 0; // the followed file's first record
    long tomSkipped = 0;        // bytes the TOM parse skipped since its last packet, over grows
    // The open end (keepOpenEnd): where it stands and the file's size then,
    // and what the cache held there, to go back to when the file grows.
    struct OpenEnd
    {
        long at = -1;
        long fileSize = -1;
        size_t packets = 0;
        PacketColumns::Mark columns;
        size_t records = 0;
        Taken firstTaken;
        Taken lastTaken;
        std::unique_ptr<TimeResolver::State> resolver;
        std::any hooks;
        std::vector<Taken> taken; // the packets taken since
    } open;
    // The packets withdrawn from `first` on, and those the read took again
    // there: where they differ, the readers of the cache are told.
    struct Withdrawn
    {
        size_t first = 0;
        std::vector<Taken> taken;
        std::vector<Taken> retaken;
        bool active = false;
    } withdrawn;
    // The damage records held when a grow began that it dropped, from
    // `first` on: where the grow did not put them back as they were, the
    // readers of the records are told.
    struct Revised
    {
        size_t first = SIZE_MAX;
        std::vector<DamagedStretch> records;
        void drop(const std::vector<DamagedStretch>& damage, size_t n);
    } revised;
    // What the hooks had made when the file was opened (hookState()), and
    // when one was opened with no packet held: handed back by readAnew and
    // clear, so that no hook's state outlives the packets it was made of.
    std::any fileHooks;
    std::any emptyHooks;
    // What the TOM parse was at its open end.
    struct TomOpenEnd
    {
        long skipped = 0;
        LaterPacketLook later;
    } tomOpen;

    FILE* messages = stderr;
    // Lines of the parse under way, written when it ends (or grow past MESSAGES_HELD).
    std::string heldMessages;
    static constexpr size_t MESSAGES_HELD = 64 * 1024;
};

// What the cache hands a parser: the window on the file, its hooks (and
// whether they are overridden), where the packets taken go, and the back-offs.
class TelemetryCache::ParseHost
{
public:
    ParseHost(TelemetryCache& cache, Private& d) : cache_(cache), d_(d) {}

    ArchiveWindow& window() const { return d_.window; }

    // ---- The hooks
    bool validHeader(const uint8_t* header) const { return cache_.validHeader(header); }
    bool plausibleHeader(const uint8_t* header) const { return cache_.plausibleHeader(header); }
    int headersToConfirm(const uint8_t* header) const { return cache_.headersToConfirm(header); }
    bool headerTestFollowsPackets() const { return cache_.headerTestFollowsPackets(); }
    uint64_t headerTestMoves() const { return cache_.run.headerTestMoves; }
    bool headerTestReadsTypeAndLength() const { return cache_.headerTestReadsTypeAndLength(); }
    size_t paddingAfter(size_t length) const { return cache_.paddingAfterCcsds(length); }
    void headerRefused(const uint8_t* header) const { cache_.headerRefused(header); }
    // skipBeforeCcsds is known to be overridden (it has answered a step).
    bool skipsOnBytes() const { return d_.skipHook == Private::Hook::Overridden; }
    // skipBeforeCcsds may be overridden: not yet known to be the base.
    bool maySkipOnBytes() const { return d_.skipHook != Private::Hook::Base; }
    // beforeParseCcsds is known to be the base version.
    bool streamHookIsBase() const { return d_.streamHook == Private::Hook::Base; }
    // skipBeforeCcsds on `available` bytes; nothing (false) when it is the
    // base version, which hands the step to beforeParseCcsds.
    bool skipOnBytes(const uint8_t* bytes, size_t available, size_t* step) const
    {
        *step = cache_.skipBeforeCcsds(bytes, available);
        if (d_.skipHook == Private::Hook::Base)
            return false;
        d_.skipHook = Private::Hook::Overridden;
        return true;
    }
    // Whether the parse may take packets in bulk (setFastPath).
    bool fastPath() const { return d_.fastPath; }
    // skipBeforeCcsds itself, once known to be overridden.
    size_t skipBeforeCcsds(const uint8_t* bytes, size_t available) const
    {
        return cache_.skipBeforeCcsds(bytes, available);
    }
    // Where beforeParseCcsds leaves the stream placed at `at`.
    long stepOnStream(long at) const
    {
        if (d_.streamHook == Private::Hook::Base)
            return at;
        std::fseek(cache_.file, at, SEEK_SET);
        cache_.beforeParseCcsds(cache_.file);
        if (d_.streamHook == Private::Hook::Base)
            return at;
        d_.streamHook = Private::Hook::Overridden;
        const long after = std::ftell(cache_.file);
        return after >= 0 ? after : at;
    }

    // ---- Where the packets go
    size_t packetCount() const { return cache_.count(); }
    TimeResolver* resolver() const { return cache_.resolver.get(); }
    // Room for one more packet, as much as the rest of a file of fileSize bytes holds.
    void makeRoom(long fileSize) const { cache_.makeRoom(fileSize); }
    TMPacketPtr newPacket(PacketColumns::Kind kind, const uint8_t* data, size_t n) const
    {
        return cache_.newPacket(kind, data, n);
    }
    void accept(TMPacketPtr&& packet, PacketColumns::Kind kind, long from, long header, long end) const
    {
        cache_.accept(std::move(packet), kind, from, header, end);
    }
    // A run taken in bulk (TelemetryCache::keepInBulk): its packets kept as
    // records, the resolver shown them at its end or before a packet handed
    // over, the types asked again after one.
    bool keepInBulk(long header, size_t total) const { return cache_.keepInBulk(header, total); }
    void noteBulk() const { cache_.noteBulk(); }
    void rewatch() const { d_.bulk.rewatch(); }
    // A damaged stretch [first, end), before the packet to be taken next.
    DamagedStretch stretch(DamagedStretch::Kind kind, long first, long end) const
    {
        return {first, end, kind, cache_.count()};
    }
    void damaged(const DamagedStretch& s) const { cache_.reportDamage(s); }
    // The open end (TelemetryCache::keepOpenEnd).
    bool keepOpenEnd(long at, long fileSize) const { return cache_.keepOpenEnd(at, fileSize); }
    bool grownPastOpenEnd(long fileSize) const { return cache_.grownPastOpenEnd(fileSize); }
    long withdrawOpenEnd() const { return cache_.withdrawOpenEnd(); }
    long openEnd() const { return d_.open.at; }
    // The bytes [first, end of the file) the parse left undecided.
    void pending(long first, long fileEnd) const { cache_.pendingTail(first, fileEnd); }
    template <typename... Args>
    void message(const char* format, Args... args) const
    {
        cache_.message(format, args...);
    }

    // ---- The file and the back-offs
    long long maxScan() const { return cache_.maxScan; }
    long fileSize() const { return cache_.currentFileSize(); }
    enum class Say { Line, Quiet };
    // Whether to back off on a partial packet at `position` once more,
    // saying so with `say`.
    bool backOff(long fileEnd, long position, Say say = Say::Line) const
    {
        if (!d_.ccsdsReads.backOff(fileEnd))
            return false;
        if (say == Say::Line)
            cache_.message("Read partial packet...backing up to index %ld", position);
        return true;
    }
    bool backOffsSpent(long fileEnd) const { return d_.ccsdsReads.spent(fileEnd); }

private:
    TelemetryCache& cache_;
    Private& d_;
};

// Per packet of a run taken in bulk: no object, no call into the cache but
// a check that reads every packet (asked on its bytes); a type's watchers
// asked once. bench_item_job's open holds this (callgrind, instructions a packet).
inline __attribute__((always_inline)) bool TelemetryCache::keepInBulk(long header, size_t total)
{
    Private& p = *d;
    if (!p.onDemand)
        return false;
    const uint8_t* bytes = p.window.at(header);
    const int type = CcsdsPrimaryHeader::apidOf(bytes[0], bytes[1]);
    Private::Bulk& b = p.bulk;
    if (b.askedIn[size_t(type)] != b.generation) {
        b.unwatched[size_t(type)] = !watched(type);
        b.askedIn[size_t(type)] = b.generation;
    }
    if (!b.unwatched[size_t(type)])
        return false;
    const PacketColumns::AsRead read = p.heldAsRead(header, total, true);
    if (!p.columns.canKeepRead(read, total, type))
        return false;
    if (p.checkHook != Private::Hook::Base && intactBytes(bytes, total) != BytesCheck::Holds)
        return false;
    const size_t at = p.columns.size(); // count(), without its call
    const Private::Taken taken{header, header, header + long(total)};
    if (p.noteHook != Private::Hook::Base && b.noteFrom == SIZE_MAX) {
        b.noteFrom = at;
        b.noteFromHeader = header;
        b.lastBefore = p.lastTaken;
        b.firstWithin = p.firstTaken.from < 0;
        b.openTaken = p.open.taken.size();
        b.retaken = p.withdrawn.retaken.size();
    }
    p.columns.keepRead(read, total, PacketColumns::Kind::Ccsds, type);
    p.byType.addInRun(type, at);
    if (p.open.at >= 0)
        p.open.taken.push_back(taken);
    if (p.withdrawn.active && p.withdrawn.retaken.size() < p.withdrawn.taken.size())
        p.withdrawn.retaken.push_back(taken);
    p.lastTaken = taken;
    if (p.firstTaken.from < 0) {
        p.firstTaken = taken;
        p.keepTaken(fileno(file), p.firstTaken, p.mark.first);
    }
    return true;
}

} // namespace GseLib
