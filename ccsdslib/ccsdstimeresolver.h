// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Times of a CCSDS mission's packets from its own definitions: a packet's
// Unix time is the time item its type names in the packet-type table, decoded
// through the hub (the generic time resolver's road), converted by the clock
// its row names. A packet whose type names no time item, or whose item cannot
// be read from it, has no time: NaN, never a time read from bytes another
// mission would hold one in. Its relative time counts from the first packet
// that has a time.
#include "gselib/packets/timeresolvers.h"

#include <cstdint>

namespace CcsdsGse {

class CcsdsTimeResolver : public GseLib::GenericTimeResolver
{
public:
    // The time of a packet that has none.
    static const double NO_TIME;

    // A packet's clock value as an unsigned 32-bit count: the whole seconds
    // (rounded down) of its time item's value, that is Unix seconds when the
    // item's row names a clock; 0 when its type names no time item, or the
    // item cannot be read or lies outside 0 to 2^32 - 1.
    static uint32_t clockOf(const GseLib::TMPacket* packet);

    void reset() override;
    // NaN before a packet with a time was seen.
    double unixTimeOfT0Estimate() const override;
    // Whether a packet had a time.
    bool isSynced() const override;
    double unixTime(const GseLib::TMPacket* packet) const override;
    // Ticks are Unix seconds here.
    double unixTime(const GseLib::TMPacket* packet, long long ticks) const override;
    double relativeTime(const GseLib::TMPacket* packet) const override;
    double relativeTime(const GseLib::TMPacket* packet, long long ticks) const override;
    // Both from one decode of the time item.
    std::pair<double, double> times(const GseLib::TMPacket* packet) const override;
    // Where the type's time item is read by a decoder from the bytes alone
    // (Decoder::readsBytesAlone), or there is none.
    std::unique_ptr<GseLib::BytesTimes> bytesTimes(int type) const override;
    // t0 is the first packet that has a time.
    bool handlePacket(const GseLib::TMPacketPtr& packet) override;
    // t0 with its time: a withdrawn t0 leaves no relative time behind.
    std::unique_ptr<State> saveState() const override;
    void restoreState(const State& state) override;
    // Only until t0 is found, and only the types that name a time item: a
    // packet of another has no time to give, so an archive whose types name
    // none is read without an object per packet.
    bool watches(int type) const override;

private:
    // The time item's value, NaN when there is none.
    static double itemTime(const GseLib::TMPacket* packet);

    double t0Time_ = NO_TIME;
};

} // namespace CcsdsGse
