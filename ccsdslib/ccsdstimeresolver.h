#pragma once
// Times of a CCSDS mission's packets from its own definitions: a packet's
// Unix time is the time item its type names in the packet-type table, decoded
// through the hub (the generic time resolver's road), converted by the clock
// its row names. A packet whose type names no time item, or whose item cannot
// be read from it, has no time: NaN, never a time read from bytes another
// mission would hold one in. Its relative time counts from the first packet
// that has a time.
#include "gselib/packets/timeresolvers.h"

namespace CcsdsGse {

class CcsdsTimeResolver : public GseLib::GenericTimeResolver
{
public:
    // The time of a packet that has none.
    static const double NO_TIME;

    void reset() override;
    double unixTime(const GseLib::TMPacket* packet) const override;
    // Ticks are Unix seconds here.
    double unixTime(const GseLib::TMPacket* packet, long long ticks) const override;
    double relativeTime(const GseLib::TMPacket* packet) const override;
    double relativeTime(const GseLib::TMPacket* packet, long long ticks) const override;
    // t0 is the first packet that has a time.
    bool handlePacket(const GseLib::TMPacketPtr& packet) override;

private:
    double t0Time_ = NO_TIME;
};

} // namespace CcsdsGse
