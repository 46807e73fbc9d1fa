// SPDX-License-Identifier: BSD-3-Clause
// The telemetry cache's reading of an archive: opening it (a regular file
// only), the TOM parse, the hand-over of the CCSDS parse to its parser, the
// packets taken and handed to the resolver and the hooks, the read mark that
// tells a followed file started anew from one that grew, and the parse's
// messages, held and written when it ends.
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetrycache_p.h"

#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/ccsdsparser.h"
#include "gselib/packets/timeresolver.h"
#include "gselib/packets/tompacket.h"
#include "tools/util/checksum.h"

#include <QString>
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <filesystem>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GseLib {

namespace {

using ArchiveBytes::be16;

constexpr size_t STREAM_BUFFER_SIZE = 1 << 20;
constexpr size_t TOM_OVERHEAD = TomPacket::HEADER_SIZE + TomPacket::TRAILER_SIZE;

// Opens the path for reading when it names a regular file, after links; null
// otherwise. A FIFO would block the open until a writer came, and a device
// such as /dev/zero never ends: neither is an archive. The open does not
// block, and the type is tested again on the descriptor, so what is read is
// what was tested even if the path changed in between.
FILE* openRegularFile(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f)
        ::close(fd);
    return f;
}

// Up to n bytes of the file at pos, without moving its stream.
size_t readAt(int fd, long pos, unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::pread(fd, out + got, n - got, off_t(pos) + off_t(got));
        if (k > 0)
            got += size_t(k);
        else if (k == 0 || errno != EINTR)
            break;
    }
    return got;
}

} // namespace

TelemetryCache::Private::Private(TelemetryCache& cache) : ccsds(std::make_unique<CcsdsParser>(ParseHost(cache, *this)))
{}

TelemetryCache::Private::~Private() = default;

TelemetryCache::TelemetryCache(TimeResolver* resolver) : resolver(resolver), d(std::make_unique<Private>(*this))
{
    d->window.keep(&d->lastTaken.from, &d->lastTaken.header, &d->lastTaken.end, Private::MARK_LEAD_BYTES, &d->lastRead);
}

TelemetryCache::~TelemetryCache()
{
    releasePackets();
    if (file)
        std::fclose(file);
}

uint32_t TelemetryCache::packetChecksum(const TMPacket& packet) const
{
    return packet.checksum();
}

uint32_t TelemetryCache::packetClock(const TMPacket& packet) const
{
    return packet.rawTimestamp();
}

void TelemetryCache::setMessageStream(FILE* stream)
{
    d->messages = stream ? stream : stderr;
}

void TelemetryCache::message(const char* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (n < 0) {
        endMessage(); // a format the C library cannot write: its line stays empty
        return;
    }
    if (size_t(n) < sizeof line) {
        d->heldMessages.append(line, size_t(n));
    } else {
        const size_t at = d->heldMessages.size();
        d->heldMessages.resize(at + size_t(n) + 1);
        va_start(args, fmt);
        std::vsnprintf(d->heldMessages.data() + at, size_t(n) + 1, fmt, args);
        va_end(args);
        d->heldMessages.resize(at + size_t(n));
    }
    endMessage();
}

const std::vector<DamagedStretch>& TelemetryCache::damage() const
{
    return d->damage;
}

void TelemetryCache::reportDamage(const DamagedStretch& s)
{
    d->damage.push_back(s);
    s.appendLine(d->heldMessages, format == TOM ? TomPacket::HEADER_SIZE : CcsdsPrimaryHeader::SIZE);
    endMessage();
}

void TelemetryCache::dropDamageFrom(size_t n)
{
    n = std::min(std::max(n, d->fileFirstDamage), d->damage.size());
    d->revised.drop(d->damage, n);
    d->damage.resize(n);
}

void TelemetryCache::dropPendingTail()
{
    if (d->damage.size() > d->fileFirstDamage && d->damage.back().kind == DamagedStretch::Kind::Pending)
        dropDamageFrom(d->damage.size() - 1);
}

void TelemetryCache::Private::Revised::drop(const std::vector<DamagedStretch>& damage, size_t n)
{
    // Only records held when the grow began count: those added since and
    // dropped again were never seen by a reader.
    const size_t held = std::min(first, damage.size());
    if (n >= held)
        return;
    records.insert(records.begin(), damage.begin() + long(n), damage.begin() + long(held));
    first = n;
}

void TelemetryCache::sayDamageRevised()
{
    Private::Revised& r = d->revised;
    if (r.first == SIZE_MAX)
        return;
    size_t same = 0;
    while (same < r.records.size() && r.first + same < d->damage.size() && d->damage[r.first + same] == r.records[same])
        ++same;
    // The records held put back as they were: growth, no revision.
    const bool revised = same < r.records.size();
    const size_t first = r.first + same;
    r = Private::Revised();
    if (revised)
        emit damageRevised(int(std::min<size_t>(first, INT32_MAX)));
}

void TelemetryCache::pendingTail(long first, long fileEnd)
{
    if (first >= fileEnd)
        return;
    if (d->damage.size() > d->fileFirstDamage && d->damage.back().end >= fileEnd && d->damage.back().before == count())
        return;
    d->damage.push_back({first, fileEnd, DamagedStretch::Kind::Pending, count()});
}

void TelemetryCache::endMessage()
{
    d->heldMessages += '\n';
    // A parse writes its lines together when it ends (a damaged archive has
    // thousands, and the stream is often unbuffered): one write, not two a
    // line.
    if (!run.running || d->heldMessages.size() >= Private::MESSAGES_HELD)
        flushMessages();
}

void TelemetryCache::flushMessages()
{
    if (d->heldMessages.empty())
        return;
    std::fwrite(d->heldMessages.data(), 1, d->heldMessages.size(), d->messages);
    std::fflush(d->messages);
    d->heldMessages.clear();
}

void TelemetryCache::setOpenAs(OpenAs how)
{
    d->openAs = how;
}

TelemetryCache::OpenAs TelemetryCache::openAs() const
{
    return d->openAs;
}

void TelemetryCache::changeFile(const std::string& newPath, bool clearFirst, const QString& metaFolder)
{
    path = newPath;
    d->metaFolder = metaFolder;
    // The file at the path is looked for again from wherever the program runs then.
    std::error_code failed;
    d->followedPath = std::filesystem::absolute(path, failed).string();
    d->mark = Private::ReadMark();
    d->forgetTaken();
    takeStream(openRegularFile(path.c_str()));
    if (!file)
        message("TMF::changeFile(%s) FAILED", path.c_str());
    position = 0;
    meta = TmMeta(d->metaFolder.isEmpty() ? QString::fromUtf8(path.c_str()) : d->metaFolder);
    resetParseState();
    if (clearFirst)
        clear();
    d->fileFirstPacket = count();
    d->fileFirstDamage = d->damage.size();
    d->fileBytes = d->columns.mark();
    d->fileHooks = hookState(); // handed back when the file is written anew
    if (d->fileFirstPacket == 0)
        d->emptyHooks = d->fileHooks; // and when the cache is cleared
    if (file) {
        // Decided to its end in this read, as a read that followed the file
        // decides it once settled (what it steps over there stays open); or,
        // said to be written, read as it is followed.
        d->openedFinished = d->openAs != OpenAs::BeingWritten;
        struct Opening
        {
            bool& flag;
            explicit Opening(bool& f) : flag(f) { flag = true; }
            ~Opening() { flag = false; } // also when a hook throws
        } parse(d->opening);
        grow();
    }
}

void TelemetryCache::takeStream(FILE* stream)
{
    if (file)
        std::fclose(file);
    file = stream;
    if (!file)
        return;
    if (!d->streamBuffer)
        d->streamBuffer.reset(new char[STREAM_BUFFER_SIZE]);
    std::setvbuf(file, d->streamBuffer.get(), _IOFBF, STREAM_BUFFER_SIZE);
    // Only this thread reads the stream: no locking per call.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    struct stat st;
    if (::fstat(fileno(file), &st) == 0) {
        d->mark.device = uint64_t(st.st_dev);
        d->mark.inode = uint64_t(st.st_ino);
    }
}

// A recorder that restarts truncates its archive, or puts a new one in its
// place, and writes a new recording from the start. Told apart from growth
// by the size, and by what the cache holds of the file, read back at its
// offsets: the first and the last packet taken, with their labels (a new
// recording's differ from the old one's in their times). A bit of the file
// that can no longer be read back is a difference too. A stat and a short
// read or two a grow.
bool TelemetryCache::startedAnew()
{
    struct stat st;
    const bool found = ::stat(d->followedPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (found && (uint64_t(st.st_dev) != d->mark.device || uint64_t(st.st_ino) != d->mark.inode)) {
        // The file read was renamed or removed and another put at the path:
        // that one is followed now, read on when it holds the bytes read.
        if (FILE* other = openRegularFile(d->followedPath.c_str()))
            takeStream(other);
    }
    const bool same = found && uint64_t(st.st_dev) == d->mark.device && uint64_t(st.st_ino) == d->mark.inode;
    const long size = same ? long(st.st_size) : currentFileSize();
    if (size < position) {
        message("File %s is %ld bytes, shorter than the read position %ld...reading it anew from the start",
                path.c_str(), size, position);
        return true;
    }
    if (d->matchesMark(fileno(file)))
        return false;
    message("File %s of %ld bytes was written anew before the read position %ld...reading it anew from the start",
            path.c_str(), size, position);
    return true;
}

// As changeFile reads the file, but the earlier files' packets stay.
void TelemetryCache::readAnew()
{
    const size_t first = std::min(d->fileFirstPacket, count());
    if (first == 0) {
        releasePackets();
    } else {
        packets.resize(std::min(first, packets.size()));
        d->columns.truncate(first);
        d->columns.rollBack(d->fileBytes);
        d->byType.truncate(first);
    }
    d->damage.resize(std::min(d->fileFirstDamage, d->damage.size()));
    d->revised = Private::Revised(); // the readers start again (fileStartedAnew)
    position = 0;
    d->mark.at = -1;
    d->mark.spans.clear();
    d->mark.broken = false;
    d->forgetTaken();
    meta = TmMeta(d->metaFolder.isEmpty() ? QString::fromUtf8(path.c_str()) : d->metaFolder);
    resetParseState();
    // The earlier files' packets are timed as when they were read.
    handPacketsAgain();
    // The hooks as they were at the file's first packet: what they made of
    // the file's old packets goes with them.
    if (d->fileHooks.has_value())
        withdrawFromHook(first, d->fileHooks);
    emit fileStartedAnew(int(std::min<size_t>(first, INT32_MAX)));
}

void TelemetryCache::handPacketsAgain()
{
    resetResolver();
    for (size_t i = 0; i < count(); ++i) {
        if (i < packets.size() && packets[i]) {
            resolver->handlePacket(packets[i]);
            continue;
        }
        // Made for the call, kept only when the resolver keeps it.
        const PacketColumns::Record& r = d->columns[i];
        TMPacketPtr p = d->spare.take(r.kind, r.data, r.length, d->columns.indexAt(i), resolver.get());
        if (!p)
            continue;
        p->groundSeconds = r.groundSeconds;
        p->groundMs = r.groundMs;
        resolver->handlePacket(p);
        if (!d->spare.soleHolder(p, r.kind))
            slot(i) = std::move(p);
    }
}

// ---- The open end -----------------------------------------------------------

bool TelemetryCache::keepOpenEnd(long at, long fileSize)
{
    Private::OpenEnd& open = d->open;
    if (open.at >= 0)
        return false;
    open.at = at;
    open.fileSize = fileSize;
    open.packets = count();
    open.columns = d->columns.mark();
    open.records = d->damage.size();
    open.firstTaken = d->firstTaken;
    open.lastTaken = d->lastTaken;
    open.resolver = resolver->saveState();
    open.hooks = hookState();
    return true;
}

bool TelemetryCache::grownPastOpenEnd(long fileSize) const
{
    return d->open.at >= 0 && fileSize > d->open.fileSize;
}

long TelemetryCache::withdrawOpenEnd()
{
    Private::OpenEnd open = std::move(d->open);
    d->open = Private::OpenEnd();
    const size_t first = std::min(open.packets, count());
    const bool withdrawn = first < count();
    if (withdrawn) {
        packets.resize(std::min(first, packets.size()));
        d->columns.truncate(first);
        d->columns.rollBack(open.columns);
        d->byType.truncate(first);
    }
    dropDamageFrom(open.records);
    // The read mark from the last packet kept, read back now: the file was
    // just found to hold what the mark held (startedAnew).
    d->firstTaken = open.firstTaken;
    d->lastTaken = open.lastTaken;
    d->lastRead.at = d->lastRead.to = -1;
    d->mark.at = -1;
    d->mark.lastHeader = -1;
    d->mark.spans.clear();
    if (d->firstTaken.from < 0) {
        d->mark.first = Private::Span();
    } else if (d->lastTaken.from != d->firstTaken.from) {
        Private::Span last;
        d->keepTaken(fileno(file), d->lastTaken, last);
        if (!last.bytes.empty()) {
            d->mark.spans.push_back(std::move(last));
            d->mark.lastHeader = d->lastTaken.header;
        }
    }
    if (open.resolver)
        resolver->restoreState(*open.resolver);
    else if (withdrawn)
        handPacketsAgain();
    // Also without packets: a hook counts candidates refused there too.
    withdrawFromHook(first, open.hooks);
    if (withdrawn) {
        // Said once the read on from here shows where it takes other packets.
        d->withdrawn = {first, std::move(open.taken), {}, true};
    }
    return open.at;
}

void TelemetryCache::sayWithdrawn()
{
    Private::Withdrawn& w = d->withdrawn;
    if (!w.active)
        return;
    w.active = false;
    size_t same = 0;
    while (same < w.taken.size() && same < w.retaken.size() && w.taken[same].header == w.retaken[same].header &&
           w.taken[same].end == w.retaken[same].end && w.taken[same].from == w.retaken[same].from)
        ++same;
    // The same packets taken again of the same bytes: a reader of them reads on.
    if (same < w.taken.size())
        emit packetsWithdrawn(int(std::min<size_t>(w.first + same, INT32_MAX)));
}

std::any TelemetryCache::hookState() const
{
    return {};
}

void TelemetryCache::withdrawFromHook(size_t, const std::any&) {}

// ---- The read mark ----------------------------------------------------------

bool TelemetryCache::Private::matchesMark(int fd)
{
    if (mark.broken)
        return false;
    auto found = [&](const Span& span) {
        const size_t n = span.bytes.size();
        if (markScratch.size() < n)
            markScratch.resize(n);
        return readAt(fd, span.at, markScratch.data(), n) == n &&
               std::memcmp(markScratch.data(), span.bytes.data(), n) == 0;
    };
    if (!mark.first.bytes.empty() && !found(mark.first))
        return false;
    return std::all_of(mark.spans.begin(), mark.spans.end(), found);
}

void TelemetryCache::Private::forgetTaken()
{
    firstTaken = Taken();
    lastTaken = Taken();
    lastRead.at = lastRead.to = -1;
    mark.first = Span();
    mark.lastHeader = -1;
}

bool TelemetryCache::Private::copyRead(int fd, long at, size_t n, unsigned char* out) const
{
    if (at >= window.start() && at + long(n) <= window.end()) {
        std::memcpy(out, window.at(at), n);
        return true;
    }
    return readAt(fd, at, out, n) == n;
}

// The bytes of a packet just taken, with what stood before its header (as
// far as MARK_LEAD_BYTES reach), while the parse's window holds them.
void TelemetryCache::Private::keepTaken(int fd, const Taken& t, Span& into) const
{
    into.at = std::max(t.from, t.header - long(MARK_LEAD_BYTES));
    into.bytes.resize(size_t(t.end - into.at));
    if (!copyRead(fd, into.at, into.bytes.size(), into.bytes.data()))
        into.bytes.clear(); // changed under the parse already: marked broken
}

const unsigned char* TelemetryCache::Private::asRead(long a, long b) const
{
    if (a >= window.start() && b <= window.end())
        return window.at(a);
    const ArchiveWindow::Kept& k = lastRead;
    return a >= k.at && b <= k.to ? k.bytes.data() + (a - k.at) : nullptr;
}

// The last packet's span: its lead and its bytes as the parse read them
// (unless `marked` already holds them), then the bytes stepped over after it
// up to the span's end. A lead the window dropped before its packet was
// taken (a refill while the packet was read) is read again. False when a
// part cannot be had.
bool TelemetryCache::Private::markLast(int fd, Span& last, bool marked) const
{
    unsigned char* out = last.bytes.data();
    const size_t lead = size_t(lastTaken.header - last.at);
    const size_t body = size_t(lastTaken.end - lastTaken.header);
    bool whole = true;
    if (!marked) {
        const unsigned char* leadBytes = lead == 0 ? out : asRead(last.at, lastTaken.header);
        std::vector<unsigned char> reread;
        if (!leadBytes) {
            reread.resize(lead);
            if (copyRead(fd, last.at, lead, reread.data()))
                leadBytes = reread.data();
        }
        const unsigned char* bodyBytes = asRead(lastTaken.header, lastTaken.end);
        whole = leadBytes && bodyBytes;
        if (whole) {
            std::memmove(out, leadBytes, lead);
            std::memcpy(out + lead, bodyBytes, body);
        }
    }
    return copyRead(fd, lastTaken.end, last.bytes.size() - lead - body, out + lead + body) && whole;
}

void TelemetryCache::Private::markRead(int fd, long position) noexcept
{
    // Where the read has not moved, the bytes marked were just found again.
    if (position == mark.at && !mark.broken)
        return;
    mark.at = position;
    mark.broken = firstTaken.from >= 0 && mark.first.bytes.empty();
    size_t used = 0; // the spans' buffers are kept from one mark to the next
    auto next = [&](long at, size_t n) -> Span& {
        if (mark.spans.size() <= used)
            mark.spans.emplace_back();
        Span& span = mark.spans[used++];
        span.at = at;
        span.bytes.resize(n);
        return span;
    };
    try {
        // The bytes after the last packet the parse stepped over, up to the
        // position, with it as far as MARK_BYTES reach.
        long after = firstTaken.end;
        if (firstTaken.from < 0) {
            if (position > 0) {
                Span& head = next(0, size_t(std::min<long>(position, long(MARK_BYTES))));
                mark.broken |= !copyRead(fd, 0, head.bytes.size(), head.bytes.data());
            }
            after = 0;
        } else if (lastTaken.from != firstTaken.from) {
            // Kept from the last mark when the packet was taken before this
            // parse, whose window holds none of it.
            const long at = std::max(lastTaken.from, lastTaken.header - long(MARK_LEAD_BYTES));
            const long tailEnd =
                std::max(lastTaken.end, position - lastTaken.end <= long(MARK_BYTES) ? position : lastTaken.end);
            const bool marked = mark.lastHeader == lastTaken.header && !mark.spans.empty() && mark.spans[0].at == at &&
                                mark.spans[0].bytes.size() >= size_t(lastTaken.end - at);
            mark.broken |= !markLast(fd, next(at, size_t(tailEnd - at)), marked);
            mark.lastHeader = lastTaken.header;
            after = tailEnd;
        }
        const long tail = std::max(after, position - long(MARK_BYTES));
        if (position > tail) {
            Span& rest = next(tail, size_t(position - tail));
            mark.broken |= !copyRead(fd, tail, rest.bytes.size(), rest.bytes.data());
        }
    } catch (...) {
        mark.broken = true; // no room to hold it: read the file anew rather than miss a restart
    }
    mark.spans.resize(std::min(used, mark.spans.size()));
}

// ---- Reading ------------------------------------------------------------------

void TelemetryCache::grow()
{
    if (!file)
        return;
    sayWithdrawn(); // a parse a hook ended
    sayDamageRevised();
    if (!d->opening && startedAnew())
        readAnew();
    std::fseek(file, position, SEEK_SET);
    if (position == 0)
        adjustStartPos(file, &position);
    // The definitions hold still while a parse runs: hooks may keep what they
    // derive from them for its length.
    ++run.started;
    // Asked once a parse, not in a constructor, where the object is not yet
    // its own class.
    findOverrides();
    struct Parsing
    {
        TelemetryCache& cache;
        explicit Parsing(TelemetryCache& c) : cache(c) { cache.run.running = true; }
        // Also when a hook throws: what was taken is marked with the
        // position past it.
        ~Parsing()
        {
            cache.run.running = false;
            cache.flushMessages();
            cache.d->markRead(fileno(cache.file), cache.position);
        }
    } parsing(*this);
    switch (format) {
    case CCSDS:
        parseCcsds();
        break;
    case TOM:
        parseTom();
        break;
    default:
        d->window.reset(file, position); // holds nothing of this parse's
        parseCustomPackets();
        break;
    }
    sayWithdrawn();
    sayDamageRevised();
}

void TelemetryCache::releasePackets()
{
    // Each release ends in atomic operations, which let no later load start
    // early: the packets a few places on are fetched ahead, so that a cache
    // of a million packets is released in milliseconds rather than waiting
    // on every cache miss in turn.
    constexpr size_t AHEAD = 32;
    TMPacketPtr* p = packets.data();
    const size_t n = packets.size();
    for (size_t i = 0; i < n; ++i) {
        // A packet kept by its bytes alone has no object yet: nothing to fetch.
        if (i + AHEAD < n && p[i + AHEAD]) {
            const char* object = reinterpret_cast<const char*>(p[i + AHEAD].get());
            __builtin_prefetch(object - 16, 1); // its control block
            __builtin_prefetch(object + 48, 1);
        }
        if (i + AHEAD / 2 < n && p[i + AHEAD / 2]) {
            const char* vec = reinterpret_cast<const char*>(p[i + AHEAD / 2]->bytes.get());
            __builtin_prefetch(vec - 16, 1); // its control block
            __builtin_prefetch(vec + 16, 1); // its last pointer, often on the next line
        }
        p[i].reset();
    }
    // The capacity stays: the next archive fills it again (changeFile).
    packets.clear();
    d->columns.clear();
    d->byType.clear();
    d->retype = false;
}

void TelemetryCache::clear()
{
    releasePackets();
    d->fileFirstPacket = 0;
    d->damage.clear();
    d->revised = Private::Revised();
    d->fileFirstDamage = 0;
    resetResolver();
    resetParseState();
    if (d->emptyHooks.has_value())
        withdrawFromHook(0, d->emptyHooks);
}

void TelemetryCache::resetResolver()
{
    resolver->reset();
    if (meta.valid) {
        const QDateTime t0 = meta.datetimeFromTidDir();
        if (t0.isValid())
            resolver->setT0Fallback(t0.toMSecsSinceEpoch() / 1000.0);
    }
}

void TelemetryCache::resetParseState()
{
    d->tomReads = Private::PartialReads();
    d->ccsdsReads = Private::PartialReads();
    d->laterTom = LaterPacketLook();
    d->tomSkipped = 0;
    d->tomOpen = Private::TomOpenEnd();
    d->open = Private::OpenEnd();
    d->withdrawn = Private::Withdrawn();
    d->ccsds->reset();
}

size_t TelemetryCache::count() const
{
    return d->columns.size(); // a record for every packet
}

TMPacketPtr TelemetryCache::get(unsigned int i) const
{
    return i < count() ? made(i) : TMPacketPtr();
}

TMPacketPtr& TelemetryCache::slot(size_t i) const
{
    if (i >= packets.size()) {
        // Asked for outside a parse, the count is known: no slack.
        if (!parsing() && count() > packets.capacity())
            packets.reserve(count());
        reserveFor(i + 1, position);
        packets.resize(i + 1);
    }
    return packets[i];
}

const TMPacketPtr& TelemetryCache::made(size_t i) const
{
    TMPacketPtr& p = slot(i);
    if (!p)
        p = d->columns.make(i, resolver.get());
    return p;
}

const std::vector<TMPacketPtr>& TelemetryCache::allPackets() const
{
    // The caller asks for a vector of every packet: the slots are made here.
    const size_t n = count();
    for (size_t i = 0; i < n; ++i)
        made(i);
    return packets;
}

int TelemetryCache::packetType(size_t i) const
{
    if (i >= count())
        return -1;
    if (const TMPacket* p = i < packets.size() ? packets[i].get() : nullptr)
        return p->type();
    return d->columns[i].type;
}

void TelemetryCache::setObjectsOnDemand(bool onDemand)
{
    d->onDemand = onDemand;
}

bool TelemetryCache::objectsOnDemand() const
{
    return d->onDemand;
}

void TelemetryCache::setFastPath(bool on)
{
    d->fastPath = on;
}

bool TelemetryCache::fastPath() const
{
    return d->fastPath;
}

size_t TelemetryCache::objectsHeld() const
{
    return size_t(std::count_if(packets.begin(), packets.end(), [](const TMPacketPtr& p) { return bool(p); }));
}

size_t TelemetryCache::compactBytes() const
{
    return d->columns.bytesHeld();
}

TelemetryCache::Source::Source(const TelemetryCache& cache) : cache_(cache), loan_(PacketLoan::Made::Heap, true) {}

TelemetryCache::Source::~Source() = default;

size_t TelemetryCache::Source::size() const
{
    return cache_.count();
}

const TMPacket* TelemetryCache::Source::at(size_t i)
{
    if (const TMPacket* p = i < cache_.packets.size() ? cache_.packets[i].get() : nullptr)
        return p;
    return loan_.load(cache_.d->columns[i], cache_.d->columns.indexAt(i), cache_.resolver.get());
}

PacketSource::Held TelemetryCache::Source::held(size_t i) const
{
    if (i < cache_.packets.size() && cache_.packets[i])
        return {};
    const PacketColumns::Record r = cache_.d->columns[i];
    if (r.kind != PacketColumns::Kind::Ccsds)
        return {};
    return {r.data, r.length, r.type};
}

void TelemetryCache::Source::heldRun(const uint32_t* positions, size_t n, Held* out) const
{
    // held() without its call a packet: the records' own loop.
    const size_t objects = cache_.packets.size();
    const PacketColumns& columns = cache_.d->columns;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = positions[k];
        const PacketColumns::Record r = i < objects && cache_.packets[i] ? PacketColumns::Record() : columns[i];
        out[k] = r.kind == PacketColumns::Kind::Ccsds ? Held{r.data, r.length, r.type} : Held{};
    }
}

const TimeResolver* TelemetryCache::Source::heldResolver() const
{
    return cache_.resolver.get();
}

const PacketsOfType& TelemetryCache::packetsOfType() const
{
    PacketsOfType& byType = d->byType;
    if (d->retype || byType.counted() != count()) {
        byType.clear();
        for (size_t i = 0; i < count(); ++i) {
            int type = -1; // a packet without a type: the record is incomplete
            try {
                type = packetType(i);
            } catch (const std::exception&) {
            }
            byType.add(type, i);
        }
        byType.walked();
        d->retype = false;
    }
    return byType;
}

void TelemetryCache::appendPacket(const TMPacketPtr& packet)
{
    const size_t at = count();
    d->columns.push();
    try {
        slot(at) = packet;
    } catch (...) {
        d->columns.truncate(at);
        throw;
    }
    d->retype = true;
    if (count() > maxPackets) {
        const size_t n = std::min(removeCount, count());
        packets.erase(packets.begin(), packets.begin() + long(std::min(n, packets.size())));
        d->columns.eraseFront(n);
        d->fileFirstPacket -= std::min(n, d->fileFirstPacket);
        emit packetsRemoved(int(n));
    }
}

void TelemetryCache::setMaxPackets(size_t max, size_t remove)
{
    maxPackets = max;
    removeCount = remove;
}

void TelemetryCache::parseCustomPackets() {}

void TelemetryCache::hookPacket(const TMPacketPtr&) {}

bool TelemetryCache::packetIntact(const TMPacket&)
{
    return true;
}

TelemetryCache::BytesCheck TelemetryCache::intactBytes(const unsigned char*, size_t)
{
    return BytesCheck::Asks;
}

void TelemetryCache::noteBulk()
{
    d->byType.settle(); // the run's type lists written before anyone reads them
    Private::Bulk& b = d->bulk;
    const size_t first = b.noteFrom;
    if (first == SIZE_MAX)
        return;
    b.noteFrom = SIZE_MAX;
    std::array<TimeResolver::Noted, 256> run;
    try {
        for (size_t i = first; i < count();) {
            size_t n = 0;
            for (; n < run.size() && i < count(); ++n, ++i) {
                const PacketColumns::Record r = d->columns[i];
                run[n] = {r.data, r.length, d->columns.indexAt(i)};
            }
            resolver->notePackets(run.data(), n);
        }
    } catch (...) {
        // Held not at all: the next grow takes them again. The resolver,
        // shown some of them, is handed the packets held again.
        packets.resize(std::min(first, packets.size()));
        d->columns.truncate(first);
        d->byType.truncate(first);
        d->open.taken.resize(std::min(b.openTaken, d->open.taken.size()));
        d->withdrawn.retaken.resize(std::min(b.retaken, d->withdrawn.retaken.size()));
        d->lastTaken = b.lastBefore;
        if (b.firstWithin) {
            d->firstTaken = Private::Taken();
            d->mark.first = Private::Span();
        }
        position = b.noteFromHeader;
        handPacketsAgain();
        throw;
    }
}

#if defined(__GNUC__) && !defined(__clang__)
constexpr bool CAN_TELL_OVERRIDES = true;
#else
constexpr bool CAN_TELL_OVERRIDES = false;
#endif

// Whether the hooks are this class's own, which the parses then need not
// call (an override of hookPacket gets a pointer of its own per packet, two
// atomic operations): read off the object's own table through GCC's bound
// member function extension, so that an override may call its base. Other
// compilers hand every packet to hookPacket and find out about the other
// two on their first calls.
void TelemetryCache::findOverrides()
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    using PacketHook = void (*)(TelemetryCache*, const TMPacketPtr&);
    using SkipHook = size_t (*)(TelemetryCache*, const unsigned char*, size_t);
    using StreamHook = void (*)(TelemetryCache*, FILE*);
    using CheckHook = bool (*)(TelemetryCache*, const TMPacket&);
    auto kind = [](bool base) { return base ? Private::Hook::Base : Private::Hook::Overridden; };
    d->packetHook = kind(reinterpret_cast<PacketHook>(this->*(&TelemetryCache::hookPacket)) ==
                         reinterpret_cast<PacketHook>(&TelemetryCache::hookPacket));
    d->skipHook = kind(reinterpret_cast<SkipHook>(this->*(&TelemetryCache::skipBeforeCcsds)) ==
                       reinterpret_cast<SkipHook>(&TelemetryCache::skipBeforeCcsds));
    d->streamHook = kind(reinterpret_cast<StreamHook>(this->*(&TelemetryCache::beforeParseCcsds)) ==
                         reinterpret_cast<StreamHook>(&TelemetryCache::beforeParseCcsds));
    d->checkHook = kind(reinterpret_cast<CheckHook>(this->*(&TelemetryCache::packetIntact)) ==
                        reinterpret_cast<CheckHook>(&TelemetryCache::packetIntact));
    // A resolver that reads nothing of the packets it does not watch is not shown them.
    using NoteHook = void (*)(TimeResolver*, const TMPacket&);
    using NotesHook = void (*)(TimeResolver*, const TimeResolver::Noted*, size_t);
    TimeResolver* r = resolver.get();
    d->noteHook = kind(!r || (reinterpret_cast<NoteHook>(r->*(&TimeResolver::notePacket)) ==
                                  reinterpret_cast<NoteHook>(&TimeResolver::notePacket) &&
                              reinterpret_cast<NotesHook>(r->*(&TimeResolver::notePackets)) ==
                                  reinterpret_cast<NotesHook>(&TimeResolver::notePackets)));
#pragma GCC diagnostic pop
#else
    d->packetHook = Private::Hook::Overridden;
    d->checkHook = Private::Hook::Overridden;
    d->noteHook = Private::Hook::Overridden;
#endif
}

void TelemetryCache::adjustStartPos(FILE*, long*) {}

long TelemetryCache::currentFileSize() const
{
    struct stat st;
    if (file && fstat(fileno(file), &st) == 0)
        return long(st.st_size);
    return 0;
}

void TelemetryCache::reserveFor(size_t need, long fileSize) const
{
    // Grow the packet vector to about what the rest of the file holds, so
    // that a whole archive does not leave much slack behind, but never past
    // double what it holds: the file's size says nothing of how much of it
    // is written (a sparse or preallocated archive of a terabyte with a few
    // thousand packets in it would ask for hundreds of gigabytes).
    if (need <= packets.capacity())
        return;
    // Slots are asked for up to a packet already counted (get), or for the
    // next one the parse takes: as many as there are packets, at least.
    const size_t n = std::max(need - 1, count());
    const size_t minimum = n / 8 + 64;
    size_t extra = n + 64; // doubling
    if (n > 0 && position > 0 && fileSize > position) {
        const double bytesPerPacket = double(position) / double(n);
        const double estimate = double(fileSize - position) / bytesPerPacket * 1.02 + 64;
        extra = std::min(extra, size_t(estimate));
    }
    // Left to the system's page size, as every buffer of the open is: measured
    // here, clearing fresh huge pages cost more than the faults they saved.
    std::vector<TMPacketPtr> room;
    room.reserve(n + std::max(extra, minimum));
    std::move(packets.begin(), packets.end(), std::back_inserter(room));
    packets.swap(room);
}

namespace {

// TMPacket::type() of the n bytes at data, read off them; -1 when they hold none.
int typeOfBytes(PacketColumns::Kind kind, const uint8_t* data, size_t n)
{
    if (kind == PacketColumns::Kind::Ccsds && n >= 2)
        return CcsdsPrimaryHeader::apidOf(data[0], data[1]);
    if (kind == PacketColumns::Kind::Tom && n >= 1)
        return data[0] & 0x7F;
    return -1;
}

} // namespace

bool TelemetryCache::hookWatches(int) const
{
    return true;
}

bool TelemetryCache::watched(int type) const
{
    return resolver->watches(type) || (d->packetHook != Private::Hook::Base && hookWatches(type));
}

TMPacketPtr TelemetryCache::newPacket(PacketColumns::Kind kind, const uint8_t* data, size_t n)
{
    const int index = int(count());
    // A packet no one watches is lent one reused object, and kept as its record alone.
    if (d->onDemand) {
        const int type = typeOfBytes(kind, data, n);
        if (type >= 0 && !watched(type))
            return d->unwatched.lend(kind, data, n, index, resolver.get());
    }
    PacketLoan& loan = d->onDemand ? d->spare : d->keepAll;
    return loan.take(kind, data, n, index, resolver.get());
}

void TelemetryCache::accept(TMPacketPtr&& packet, PacketColumns::Kind kind, long from, long header, long end)
{
    // Taken by the parse, which reads on after it, but not held: its bytes
    // are damage of their own kind. They still mark the file read.
    const bool intact = d->checkHook == Private::Hook::Base || packetIntact(*packet);
    const size_t at = count();
    const bool recordOnly = d->unwatched.lent(packet, kind);
    if (intact && recordOnly) {
        d->columns.push();
        const int type = packet->type(); // asked once: a call through the bytes' holder
        try {
            // Kept as its record (no slot), or (a ground time a record cannot
            // hold) as an object of its own.
            const PacketColumns::AsRead read = d->heldAsRead(header, packet->bytes->size(), true);
            if (!d->columns.keep(at, *packet, kind, type, &read)) {
                TMPacketPtr& own = slot(at);
                own = d->spare.take(kind, packet->data(), packet->bytes->size(), int(at), resolver.get());
                own->groundSeconds = packet->groundSeconds;
                own->groundMs = packet->groundMs;
            }
            if (d->noteHook != Private::Hook::Base)
                resolver->notePacket(*packet);
        } catch (...) {
            packets.resize(std::min(at, packets.size()));
            d->columns.truncate(at);
            position = from;
            throw;
        }
        d->byType.add(type, at);
    } else if (intact) {
        // The record first: packets and records stay in step if either fails.
        d->columns.push();
        try {
            TMPacketPtr& own = slot(at);
            own = std::move(packet);
            if (resolver->watches(own->type()))
                resolver->handlePacket(own);
            else
                resolver->notePacket(*own);
        } catch (...) {
            // Held not at all: the next grow takes it again, hooks and all.
            packets.resize(std::min(at, packets.size()));
            d->columns.truncate(at);
            position = from;
            throw;
        }
        d->byType.add(packets[at]->type(), at);
    } else {
        reportDamage({header, end, DamagedStretch::Kind::CheckFailed, count()});
    }
    if (intact) {
        // Where each packet taken since the open end stands, record or
        // object, and those taken again: readers are told of either.
        if (d->open.at >= 0)
            d->open.taken.push_back({from, header, end});
        if (d->withdrawn.active && d->withdrawn.retaken.size() < d->withdrawn.taken.size())
            d->withdrawn.retaken.push_back({from, header, end});
    }
    // A refill of the window keeps it with its lead from now on (markRead).
    d->lastTaken = {from, header, end};
    if (d->firstTaken.from < 0) {
        d->firstTaken = d->lastTaken;
        d->keepTaken(fileno(file), d->firstTaken, d->mark.first);
    }
    if (!intact || recordOnly)
        return;
    const TMPacket* taken = packets[at].get();
    if (d->packetHook != Private::Hook::Base && hookWatches(taken->type())) {
        // An override gets a pointer of its own: the vector's element would
        // not survive the hook appending to this cache.
        const TMPacketPtr held = packets[at];
        hookPacket(held);
        // A hook that appended past the cache's bound moved the packets.
        if (at >= packets.size() || packets[at].get() != taken)
            return;
    }
    keepCompact(at, kind);
}

void TelemetryCache::keepCompact(size_t at, PacketColumns::Kind kind)
{
    // After the hooks, which may have kept the object or changed its bytes
    // (then copied).
    if (!d->onDemand || at >= packets.size() || !d->spare.soleHolder(packets[at], kind))
        return;
    const TMPacket& p = *packets[at];
    const PacketColumns::AsRead read = d->heldAsRead(d->lastTaken.header, p.bytes->size(), false);
    if (d->columns.keep(at, p, kind, p.type(), &read))
        packets[at].reset();
}


// ---- TOM parse -------------------------------------------------------------

bool TelemetryCache::tomChecksumOk(long pos, size_t covered)
{
    return GseLib::correct_checksum(d->window.at(pos), covered, false);
}

bool TelemetryCache::laterCompleteTomPacket(long pos, long fileEnd)
{
    return d->laterTom(pos, fileEnd, fileEnd - long(TOM_OVERHEAD), [&](long o) {
        const uint8_t* h = d->window.at(o);
        const size_t covered = TomPacket::HEADER_SIZE + be16(h + 2);
        const bool found = o + long(covered + TomPacket::TRAILER_SIZE) <= fileEnd && validHeader(h) &&
                           d->window.checksumMayMatch(o, covered) && tomChecksumOk(o, covered);
        return found ? LaterPacketLook::FOUND : LaterPacketLook::NONE;
    });
}

// Takes the whole TOM packet of `total` bytes at `position` when its
// checksum holds, and moves `position` past it.
bool TelemetryCache::takeTomPacket(long& position, long& skipped, size_t total, long fileSize)
{
    ArchiveWindow& window = d->window;
    const size_t covered = total - TomPacket::TRAILER_SIZE;
    // While resynchronising most candidates are garbage: rule them out cheaply.
    if ((skipped != 0 && !window.checksumMayMatch(position, covered)) || !tomChecksumOk(position, covered))
        return false;
    if (skipped)
        reportDamage({position - skipped, position, DamagedStretch::Kind::Skipped, count()});
    makeRoom(fileSize);
    TMPacketPtr p = newPacket(PacketColumns::Kind::Tom, window.at(position), total);
    const long at = position;
    // Committed with the packet, before the hooks run: one that throws
    // leaves the packet held once.
    position += long(total);
    skipped = 0;
    accept(std::move(p), PacketColumns::Kind::Tom, at, at, position);
    return true;
}

void TelemetryCache::parseTom()
{
    dropPendingTail();
    ArchiveWindow& window = d->window;
    const long fileSize = currentFileSize();
    // A stretch cut short by the end of the file goes on in the next parse.
    long& skipped = d->tomSkipped;
    Private::TomOpenEnd& open = d->tomOpen;
    if (grownPastOpenEnd(fileSize)) {
        // What the settled parse stepped over at the end: read again as if
        // it had waited there.
        position = withdrawOpenEnd();
        skipped = open.skipped;
        d->laterTom = open.later;
    }
    window.reset(file, position);

    for (;;) {
        if (window.fill(position, TomPacket::HEADER_SIZE) < size_t(TomPacket::HEADER_SIZE))
            break;
        const uint8_t* h = window.at(position);
        bool resync = true;
        if (!validHeader(h)) {
            message("Invalid header - type: %d length: %d", int(h[0]), int(be16(h + 2)));
        } else {
            const size_t dataBytes = be16(h + 2);
            const size_t total = dataBytes + TOM_OVERHEAD;
            if (window.fill(position, total) < total) {
                const long fileEnd = window.end();
                if (laterCompleteTomPacket(position, fileEnd)) {
                    // A complete packet follows within the file: this candidate is garbage.
                } else if (d->tomReads.backOff(fileEnd)) {
                    message("Read partial packet...backing up to index %ld", position);
                    break;
                } else {
                    if (keepOpenEnd(position, fileEnd))
                        open = {skipped, d->laterTom};
                    reportDamage({position, position + long(total), DamagedStretch::Kind::ClaimPastEnd, count()});
                }
            } else {
                resync = !takeTomPacket(position, skipped, total, fileSize);
            }
        }
        if (resync) {
            ++position;
            ++skipped;
        }
    }
    pendingTail(position - skipped, std::max(fileSize, window.end()));
    std::fseek(file, position, SEEK_SET);
}

// ---- CCSDS parse -----------------------------------------------------------

void TelemetryCache::beforeParseCcsds(FILE*)
{
    // Where overrides are not read off the object: tells the parse that no
    // override reads the stream, so that it need not keep the stream on each
    // packet.
    if (!CAN_TELL_OVERRIDES)
        d->streamHook = Private::Hook::Base;
}

size_t TelemetryCache::skipBeforeCcsds(const unsigned char*, size_t)
{
    // Not overridden: the parse offers the step to beforeParseCcsds instead.
    if (!CAN_TELL_OVERRIDES)
        d->skipHook = Private::Hook::Base;
    return 0;
}

size_t TelemetryCache::paddingAfterCcsds(size_t) const
{
    return 0;
}

int TelemetryCache::headersToConfirm(const unsigned char*)
{
    return 0;
}

bool TelemetryCache::headerTestFollowsPackets() const
{
    return false;
}

bool TelemetryCache::plausibleHeader(const unsigned char*)
{
    return false;
}

void TelemetryCache::headerRefused(const unsigned char*) {}

void TelemetryCache::ccsdsParseEnded() {}

void TelemetryCache::parseCcsds()
{
    dropPendingTail();
    d->window.reset(file, position);
    d->ccsds->parse(position, d->opening, d->openedFinished);
    std::fseek(file, position, SEEK_SET);
    ccsdsParseEnded();
}

} // namespace GseLib
