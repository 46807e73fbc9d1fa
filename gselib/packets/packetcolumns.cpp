// SPDX-License-Identifier: BSD-3-Clause
// The compact packet records and the reused packet objects.
#include "gselib/packets/packetcolumns.h"

#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/tompacket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace GseLib {

namespace {

// A parse's objects: each handed out with a control block of its own, so a
// weak pointer to a packet expires with it, but their memory (object, byte
// vector and its room) taken again for the next packet of their class on
// this thread once their last holder lets go: a parse then writes no fresh
// memory for the packets it keeps only as bytes.
template <class P>
struct Recycled
{
    static constexpr int MOST = 4;
    P* objects[MOST];
    int count;
    bool closed; // the thread is ending: objects are destroyed, not kept

    static void destroy(P* p) noexcept
    {
        p->~P();
        PacketAllocator<P>().deallocate(p, 1);
    }
};

// Destroys the objects kept when its thread ends, and closes the pool:
// a packet released later in the thread's end (a cache destroyed among
// the statics) is destroyed at once.
template <class P>
struct RecycledCloser
{
    Recycled<P>* pool;
    ~RecycledCloser()
    {
        pool->closed = true;
        while (pool->count > 0)
            Recycled<P>::destroy(pool->objects[--pool->count]);
    }
};

// Trivially destructible, so valid to the thread's very end.
template <class P>
Recycled<P>& recycled()
{
    thread_local Recycled<P> r{};
    return r;
}

template <class P>
struct Recycle
{
    void operator()(P* p) const noexcept
    {
        Recycled<P>& r = recycled<P>();
        // Bytes that someone still holds stay theirs, with the object.
        if (!r.closed && r.count < Recycled<P>::MOST && p->bytes && p->bytes.use_count() == 1) {
            thread_local RecycledCloser<P> closer{&r};
            (void)closer;
            r.objects[r.count++] = p;
            return;
        }
        Recycled<P>::destroy(p);
    }
};

template <class P>
TMPacketPtr makeRecycled(const uint8_t* data, size_t n, int index, const TimeResolver* resolver)
{
    // On the heap (no arena scope): a few objects kept for reuse must not
    // hold an arena chunk after every packet is gone.
    Recycled<P>& r = recycled<P>();
    P* p = nullptr;
    if (r.count > 0) {
        p = r.objects[--r.count];
        try {
            p->bytes->assign(data, data + n);
        } catch (...) {
            Recycled<P>::destroy(p);
            throw;
        }
        p->index = index;
        p->groundSeconds = 0;
        p->groundMs = 0.0;
        p->timeResolver = resolver;
    } else {
        PacketAllocator<P> a;
        P* room = a.allocate(1);
        try {
            // Its bytes on the heap too (makePacketBytes would take the arena's).
            auto bytes = std::make_shared<ByteVector>(n);
            if (n)
                std::memcpy(bytes->data(), data, n);
            p = new (room) P(std::move(bytes), index, resolver);
        } catch (...) {
            a.deallocate(room, 1);
            throw;
        }
    }
    // On a failure the constructor hands p to the deleter.
    return TMPacketPtr(p, Recycle<P>{}, PacketAllocator<char>());
}

template <class P>
TMPacketPtr makeOf(PacketLoan::Made made, const uint8_t* data, size_t n, int index, const TimeResolver* resolver)
{
    switch (made) {
    case PacketLoan::Made::Arena:
        return makePacket<P>(data, int(n), index, resolver);
    case PacketLoan::Made::Recycled:
        return makeRecycled<P>(data, n, index, resolver);
    case PacketLoan::Made::Heap:
        break;
    }
    return std::make_shared<P>(data, int(n), index, resolver);
}

TMPacketPtr makeKind(PacketColumns::Kind kind, PacketLoan::Made made, const uint8_t* data, size_t n, int index,
                     const TimeResolver* resolver)
{
    switch (kind) {
    case PacketColumns::Kind::Tom:
        return makeOf<TomPacket>(made, data, n, index, resolver);
    case PacketColumns::Kind::Ccsds:
        return makeOf<CcsdsPacket>(made, data, n, index, resolver);
    case PacketColumns::Kind::None:
        break;
    }
    return {};
}

} // namespace

PacketColumns::PacketColumns() = default;
PacketColumns::~PacketColumns() = default;

void PacketColumns::Free::operator()(uint8_t* p) const noexcept
{
    std::free(p);
}

// Bytes go to chunks of CHUNK bytes (left untouched until written); a packet
// above an eighth of one gets a block of its own, so a chunk wastes little.
// Of the system's pages: measured at 1 M and 16 M packets, huge pages made
// the open 1.2-1.8 times slower (clearing them cost more than the faults
// they saved).
PacketColumns::Room PacketColumns::room(size_t n)
{
    if (n > CHUNK / 8) {
        auto* own = static_cast<uint8_t*>(std::malloc(n));
        if (!own)
            throw std::bad_alloc();
        chunks_.emplace_back(own, Free());
        held_ += n;
        return {uint64_t(chunks_.size() - 1) << CHUNK_BITS, own};
    }
    if (n > left_) {
        // The chunk of its own stays where it is: order in chunks_ is not kept.
        auto* chunk = static_cast<uint8_t*>(std::malloc(CHUNK));
        if (!chunk)
            throw std::bad_alloc();
        chunks_.emplace_back(chunk, Free());
        bump_ = chunks_.back().get();
        bumpChunk_ = chunks_.size() - 1;
        left_ = CHUNK;
        held_ += CHUNK;
    }
    uint8_t* p = bump_;
    bump_ += n;
    left_ -= n;
    return {(uint64_t(bumpChunk_) << CHUNK_BITS) + uint64_t(CHUNK - left_ - n), p};
}

void PacketColumns::FreeRecords::operator()(Packed* p) const noexcept
{
    std::free(p);
}

void PacketColumns::addBlock()
{
    static_assert(std::is_trivially_destructible_v<Packed>);
    auto* block = static_cast<Packed*>(std::malloc(BLOCK * sizeof(Packed)));
    if (!block)
        throw std::bad_alloc();
    blocks_.emplace_back(block);
}

size_t PacketColumns::adopt(const std::shared_ptr<uint8_t>& buffer, size_t size)
{
    chunks_.push_back(buffer);
    held_ += size;
    adopted_ = chunks_.size() - 1;
    adoptedAt_ = buffer.get();
    return adopted_;
}

bool PacketColumns::keep(size_t at, const TMPacket& packet, Kind kind, int type, const AsRead* read)
{
    const size_t n = packet.bytes ? packet.bytes->size() : 0;
    // A hook may set any time: one out of a label's range is not converted.
    const bool inRange = packet.groundMs >= 0.0 && packet.groundMs <= double(UINT16_MAX);
    const auto ms = inRange ? uint16_t(packet.groundMs) : uint16_t(0);
    // What the packed record cannot say (a hook's huge packet, a terabyte
    // of bytes kept) stays an object.
    const bool fits = n <= LENGTH_MASK && type >= 0 && type < NO_TYPE && kind != Kind::None &&
                      (uint64_t(chunks_.size()) + 1) << CHUNK_BITS <= POSITION_MASK;
    if (packet.index != indexAt(at) || !inRange || double(ms) != packet.groundMs || !fits)
        return false;
    Packed& r = this->at(at);
    uint64_t position;
    const uint8_t* buffer = read ? read->buffer.get() : nullptr;
    if (buffer && n && read->size <= CHUNK && read->offset + n <= read->size &&
        (read->unchanged || std::memcmp(buffer + read->offset, packet.bytes->data(), n) == 0)) {
        // As read: no copy.
        const size_t chunk = buffer == adoptedAt_ ? adopted_ : adopt(read->buffer, read->size);
        position = (uint64_t(chunk) << CHUNK_BITS) + read->offset;
    } else {
        // A hook's bytes, or no buffer: a copy.
        const Room to = room(std::max<size_t>(n, 1));
        if (n)
            std::memcpy(to.at, packet.bytes->data(), n);
        position = to.position;
    }
    r.where = position | (uint64_t(n) << LENGTH_SHIFT) | (uint64_t(kind) << KIND_SHIFT);
    r.groundSeconds = packet.groundSeconds;
    r.groundMs = ms;
    r.type = uint16_t(type);
    return true;
}

void PacketColumns::truncate(size_t n)
{
    size_ = std::min(size_, n);
}

void PacketColumns::rollBack(const Mark& m)
{
    // Chunks are only ever appended between clear()s: those after the mark
    // hold nothing older than it, and the mark's own stays.
    if (m.generation != generation_ || m.chunks > chunks_.size())
        return;
    while (chunks_.size() > m.chunks)
        chunks_.pop_back();
    if (adopted_ >= chunks_.size())
        adoptedAt_ = nullptr; // released: its memory may come back as another buffer
    bump_ = m.bump;
    bumpChunk_ = m.bumpChunk;
    left_ = m.left;
    held_ = m.held;
}

void PacketColumns::eraseFront(size_t n)
{
    n = std::min(n, size_);
    for (size_t i = n; i < size_; ++i)
        at(i - n) = at(i);
    size_ -= n;
    erased_ += n;
}

void PacketColumns::clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
    chunks_.clear();
    chunks_.shrink_to_fit();
    adopted_ = SIZE_MAX;
    adoptedAt_ = nullptr;
    bump_ = nullptr;
    bumpChunk_ = 0;
    left_ = 0;
    held_ = 0;
    erased_ = 0;
    ++generation_;
}

TMPacketPtr PacketColumns::make(size_t i, const TimeResolver* resolver) const
{
    const Record r = (*this)[i];
    // An object a caller asked for, to keep: in the arena.
    TMPacketPtr p = makeKind(r.kind, PacketLoan::Made::Arena, r.data, r.length, indexAt(i), resolver);
    if (p) {
        p->groundSeconds = r.groundSeconds;
        p->groundMs = r.groundMs;
    }
    return p;
}

// ---- PacketLoan -------------------------------------------------------------

TMPacketPtr PacketLoan::take(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index,
                             const TimeResolver* resolver)
{
    TMPacketPtr p = makeKind(kind, made_, data, n, index, resolver);
    if (p && bytesHolders_[slot(kind)] == 0)
        bytesHolders_[slot(kind)] = p->bytes.use_count();
    return p;
}

TMPacketPtr& PacketLoan::reload(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index,
                                const TimeResolver* resolver)
{
    TMPacketPtr& k = kept_[slot(kind)];
    if (reuse_ && soleHolder(k, kind)) {
        // Every packet of a bulk read: no shared pointer moved, and a copy
        // in place where the size is the last packet's, as it mostly is.
        ByteVector& b = *k->bytes;
        if (b.size() == n)
            std::memcpy(b.data(), data, n);
        else
            b.assign(data, data + n);
        k->index = index;
        k->timeResolver = resolver;
    } else {
        // Kept even when a decoder took a pointer of its own: the object
        // stays valid for that holder, and this one is made anew.
        k = take(kind, data, n, index, resolver);
    }
    return k;
}

const TMPacket* PacketLoan::load(const PacketColumns::Record& r, int index, const TimeResolver* resolver)
{
    if (r.kind == PacketColumns::Kind::None)
        return nullptr;
    TMPacketPtr& k = reload(r.kind, r.data, r.length, index, resolver);
    k->groundSeconds = r.groundSeconds;
    k->groundMs = r.groundMs;
    return k.get();
}

TMPacketPtr PacketLoan::lend(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index,
                             const TimeResolver* resolver)
{
    if (kind == PacketColumns::Kind::None)
        return {};
    TMPacketPtr& k = reload(kind, data, n, index, resolver);
    k->groundSeconds = 0;
    k->groundMs = 0.0;
    return k;
}

} // namespace GseLib
