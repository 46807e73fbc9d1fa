// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// What a cache keeps of a packet no one holds as an object: its bytes, where
// the parse read them (the read buffers the columns hold on to) or copied
// into large chunks shared by every packet, and a 16-byte record (where the
// bytes are, how many, the packet's class, type and ground time; its index
// is its position, as the parse gave it). A packet object
// costs about 210 bytes and two allocations, most of them touched once at
// the open and never again; made from its record when a caller asks, it
// costs nothing until then.
//
// PacketLoan hands out packet objects made anew or reused: a parse reuses
// the object of the packet before when nothing kept it, and a bulk read
// loads each record into one object instead of making one per packet.
#include "gselib/packets/tmpacket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace GseLib {

class TimeResolver;

class PacketColumns
{
public:
    // The packet classes a parse makes.
    enum class Kind : uint8_t { None, Tom, Ccsds };
    static constexpr size_t KINDS = 3;

    // A packet's record as read (kept packed, see Packed).
    struct Record
    {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t groundSeconds = 0;
        int32_t type = -1;      // TMPacket::type(), for walks by type that make no object
        uint16_t groundMs = 0;  // a label's whole milliseconds
        Kind kind = Kind::None; // None: the packet is held as an object only
    };

    PacketColumns();
    ~PacketColumns();
    PacketColumns(const PacketColumns&) = delete;
    PacketColumns& operator=(const PacketColumns&) = delete;

    size_t size() const { return size_; }
    // The record at i, or an empty one past the end.
    Record operator[](size_t i) const
    {
        if (i >= size_)
            return {};
        const Packed& p = at(i);
        const auto kind = Kind(p.where >> KIND_SHIFT);
        if (kind == Kind::None)
            return {};
        const uint64_t position = p.where & POSITION_MASK;
        return {chunks_[position >> CHUNK_BITS].get() + (position & (CHUNK - 1)),
                uint32_t((p.where >> LENGTH_SHIFT) & LENGTH_MASK),
                p.groundSeconds,
                p.type == NO_TYPE ? -1 : int32_t(p.type),
                p.groundMs,
                kind};
    }
    // A record with nothing in it, for a packet held as an object.
    void push()
    {
        if (size_ == blocks_.size() * BLOCK)
            addBlock();
        at(size_++) = Packed();
    }
    // Where a parse read a packet: `size` bytes held by `buffer`, the
    // packet's at `offset`; `unchanged` when its bytes are known to be those
    // (no hook was handed them), else they are compared.
    struct AsRead
    {
        const std::shared_ptr<uint8_t>& buffer;
        size_t size;
        size_t offset;
        bool unchanged;
    };
    // Keeps packet `at`'s bytes and ground time (it must have a record), when
    // the record can say all of it: false for a packet whose index is not
    // its position or whose ground time is not a label's. Bytes still as
    // `read` holds them stay there, the buffer held; others are copied.
    bool keep(size_t at, const TMPacket& packet, Kind kind, int type, const AsRead* read = nullptr);
    // The record of a packet no one was handed (a run the parse takes in
    // bulk): its n bytes where `read` holds them, unchanged, no ground time,
    // its index its position. Whether keepRead can say it (as keep does), and
    // the record pushed; no packet object is made or asked.
    bool canKeepRead(const AsRead& read, size_t n, int type) const
    {
        return erased_ == 0 && size_ < size_t(INT32_MAX) && n > 0 && n <= LENGTH_MASK && type >= 0 && type < NO_TYPE &&
               read.size <= CHUNK && read.offset + n <= read.size &&
               (uint64_t(chunks_.size()) + 1) << CHUNK_BITS <= POSITION_MASK;
    }
    void keepRead(const AsRead& read, size_t n, Kind kind, int type)
    {
        const size_t chunk = read.buffer.get() == adoptedAt_ ? adopted_ : adopt(read.buffer, read.size);
        if (size_ == blocks_.size() * BLOCK)
            addBlock();
        Packed& r = at(size_++);
        r.where = ((uint64_t(chunk) << CHUNK_BITS) + read.offset) | (uint64_t(n) << LENGTH_SHIFT) |
                  (uint64_t(kind) << KIND_SHIFT);
        r.groundSeconds = 0;
        r.groundMs = 0;
        r.type = uint16_t(type);
    }
    // The index of the packet at i (records erased at the front count).
    int indexAt(size_t i) const { return int(i + erased_); }
    // Forgets the records from n on (their bytes stay until clear() or rollBack()).
    void truncate(size_t n);
    // Where the bytes kept so far end.
    struct Mark
    {
        size_t chunks = 0;
        uint8_t* bump = nullptr;
        size_t left = 0;
        size_t held = 0;
        uint64_t generation = 0;
        size_t bumpChunk = 0;
    };
    Mark mark() const { return {chunks_.size(), bump_, left_, held_, generation_, bumpChunk_}; }
    // Frees the bytes kept since `m`, whose records must be gone (truncate
    // first): a file read anew again and again holds the bytes of one read.
    // A mark from before clear() changes nothing.
    void rollBack(const Mark& m);
    void eraseFront(size_t n);
    void clear();
    // Bytes held in chunks, records aside.
    size_t bytesHeld() const { return held_; }

    // A new packet object of record `r`, or null when it has none.
    TMPacketPtr make(size_t i, const TimeResolver* resolver) const;

private:
    // Where a packet's bytes are, as (chunk << CHUNK_BITS) + offset, and its room.
    struct Room
    {
        uint64_t position;
        uint8_t* at;
    };
    Room room(size_t n);
    // The chunk index of a read buffer, held from now on.
    size_t adopt(const std::shared_ptr<uint8_t>& buffer, size_t size);

    // 16 bytes a packet: its bytes' position (40 bits: a terabyte), their
    // length (22 bits) and class (2 bits) in one word; its ground time and
    // type in the other. A packet the record cannot say stays an object.
    static constexpr unsigned CHUNK_BITS = 22;
    static constexpr size_t CHUNK = size_t(1) << CHUNK_BITS;
    static constexpr unsigned LENGTH_SHIFT = 40;
    static constexpr unsigned KIND_SHIFT = 62;
    static constexpr uint64_t POSITION_MASK = (uint64_t(1) << LENGTH_SHIFT) - 1;
    static constexpr uint64_t LENGTH_MASK = (uint64_t(1) << (KIND_SHIFT - LENGTH_SHIFT)) - 1;
    static constexpr uint16_t NO_TYPE = UINT16_MAX;
    struct Packed
    {
        uint64_t where = 0; // kind None: no bytes
        uint32_t groundSeconds = 0;
        uint16_t groundMs = 0;
        uint16_t type = NO_TYPE;
    };
    static_assert(sizeof(Packed) == 16);

    struct Free
    {
        void operator()(uint8_t* p) const noexcept;
    };

    // Records live in blocks of 2 MiB each, which never move: a growing
    // cache copies none of them, nor touches pages for copies.
    static constexpr size_t BLOCK = (size_t(2) << 20) / sizeof(Packed);
    Packed& at(size_t i) const { return blocks_[i / BLOCK].get()[i % BLOCK]; }
    void addBlock();

    struct FreeRecords
    {
        void operator()(Packed* p) const noexcept;
    };
    std::vector<std::unique_ptr<Packed, FreeRecords>> blocks_;
    size_t size_ = 0;
    // Chunks of copies, and the read buffers adopted, in the order taken.
    std::vector<std::shared_ptr<uint8_t>> chunks_;
    size_t adopted_ = SIZE_MAX;          // chunks_'s index of the read buffer adopted last
    const uint8_t* adoptedAt_ = nullptr; // its bytes, while chunks_ holds it
    uint8_t* bump_ = nullptr;
    size_t bumpChunk_ = 0; // chunks_'s index of bump_'s chunk
    size_t left_ = 0;
    size_t held_ = 0;
    size_t erased_ = 0;
    uint64_t generation_ = 0; // clear()s so far
};

// Packet objects to hand out. A loan that reuses keeps one of each class
// and reloads it while the loan is its only holder (and its bytes' only
// one): one that a caller kept stays theirs. Only a read that promises its
// packet for one call reuses (a bulk read): a hook or resolver may watch a
// packet by a weak pointer, which a reused object would turn into another
// packet. A parse's packets (arena loans) each get a control block of their
// own, so such a pointer expires with its packet; only their memory is
// taken again once their last holder lets go.
class PacketLoan
{
public:
    // Where new objects are made: in the packet arena (objects to keep), on
    // the heap, or on the heap with their memory taken again (see above).
    enum class Made { Arena, Heap, Recycled };
    PacketLoan(Made made, bool reuse) : made_(made), reuse_(reuse) {}

    // A new object of `kind` holding a copy of the n bytes at data, with no
    // ground time, made as the loan makes them. The caller owns it.
    TMPacketPtr take(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index, const TimeResolver* resolver);
    // Whether only the caller's pointer holds `packet` and its bytes.
    bool soleHolder(const TMPacketPtr& packet, PacketColumns::Kind kind) const
    {
        const long holders = bytesHolders_[slot(kind)];
        return packet && packet.use_count() == 1 && holders > 0 && packet->bytes.use_count() == holders;
    }
    // Record r, of the packet of `index`, as an object that stays valid until the next call.
    const TMPacket* load(const PacketColumns::Record& r, int index, const TimeResolver* resolver);
    // The n bytes at data as an object of `kind` (no ground time), the one
    // lent last reloaded when only the loan holds it: a parse hands it a
    // packet no one watches, kept as its record alone.
    TMPacketPtr lend(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index, const TimeResolver* resolver);
    // Whether `packet` is the object lent last.
    bool lent(const TMPacketPtr& packet, PacketColumns::Kind kind) const
    {
        return packet && packet == kept_[slot(kind)];
    }

private:
    static size_t slot(PacketColumns::Kind kind) { return size_t(kind) % PacketColumns::KINDS; }
    // The kept object of `kind` holding the n bytes at data, reloaded or made.
    TMPacketPtr& reload(PacketColumns::Kind kind, const uint8_t* data, size_t n, int index,
                        const TimeResolver* resolver);

    TMPacketPtr kept_[PacketColumns::KINDS];
    // How many holders a new object's bytes have (its own pointer, and any
    // its class keeps), measured on the first made.
    long bytesHolders_[PacketColumns::KINDS] = {0, 0, 0};
    Made made_;
    bool reuse_;
};

} // namespace GseLib
