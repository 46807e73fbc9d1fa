// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A run of packets as a bulk read walks it: the packet at a position, valid
// until the next call, which may be an object loaned for the one read (a
// cache makes no object for a packet no one asked for).
#include "gselib/packets/tmpacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GseLib {

class PacketSource
{
public:
    virtual ~PacketSource() = default;
    virtual size_t size() const = 0;
    // The packet at i (< size()), or null where there is none; valid until
    // the next call.
    virtual const TMPacket* at(size_t i) = 0;

    // Packet i's bytes where the source keeps it without an object, as the
    // CCSDS packet at(i) would make of them, timed by heldResolver(): a walk
    // may read them in place. Null data where it has an object or none.
    struct Held
    {
        const uint8_t* data = nullptr;
        size_t length = 0;
        int type = -1;
    };
    virtual Held held(size_t) const { return {}; }
    // held(positions[k]) into out[k] for k < n: one call for a run.
    virtual void heldRun(const uint32_t* positions, size_t n, Held* out) const
    {
        for (size_t k = 0; k < n; ++k)
            out[k] = held(positions[k]);
    }
    virtual const TimeResolver* heldResolver() const { return nullptr; }
};

// The packets of a vector, as they are.
class PacketVectorSource final : public PacketSource
{
public:
    explicit PacketVectorSource(const std::vector<TMPacketPtr>& packets) : packets_(packets) {}
    size_t size() const override { return packets_.size(); }
    const TMPacket* at(size_t i) override { return packets_[i].get(); }

private:
    const std::vector<TMPacketPtr>& packets_;
};

} // namespace GseLib
