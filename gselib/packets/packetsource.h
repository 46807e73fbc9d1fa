// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A run of packets as a bulk read walks it: the packet at a position, valid
// until the next call, which may be an object loaned for the one read (a
// cache makes no object for a packet no one asked for).
#include "gselib/packets/tmpacket.h"

#include <cstddef>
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
