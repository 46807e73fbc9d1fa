// SPDX-License-Identifier: BSD-3-Clause
// The abstract packet's shared behaviour: its bytes drawn from the packet
// arena, the header fields a packet kind without them reports as 0, its times
// asked of its resolver, and its type's name and GSE origin from the hub's
// packet-type table.
#include "gselib/packets/tmpacket.h"

#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/timeresolver.h"

#include <atomic>

namespace GseLib {

TMPacket::TMPacket() = default;

TMPacket::TMPacket(const uint8_t* data, int length, int index, const TimeResolver* resolver)
    : bytes(makePacketBytes(data, length > 0 ? size_t(length) : 0)), index(index), timeResolver(resolver)
{}

TMPacket::TMPacket(ByteVectorPtr bytes, int index, const TimeResolver* resolver)
    : bytes(std::move(bytes)), index(index), timeResolver(resolver)
{}

TMPacket::TMPacket(size_t size, int index) : bytes(makePacketBytes(size)), index(index) {}

TMPacket::~TMPacket() = default;

size_t TMPacket::totalLength() const
{
    return size();
}

int TMPacket::apid() const
{
    return type();
}

int TMPacket::versionNumber() const
{
    return 0;
}

int TMPacket::typeIndicator() const
{
    return 0;
}

int TMPacket::hasSecondaryHeader() const
{
    return 0;
}

int TMPacket::segmentFlags() const
{
    return 3; // unsegmented
}

namespace {

thread_local PacketTimesOnce* timesOnce = nullptr;
// How many live on any thread: a time asked while none does reads no
// thread-local (a call into the loader from this library).
std::atomic<int> timesOnceLive{0};

} // namespace

PacketTimesOnce::PacketTimesOnce(const TMPacket* packet) : packet_(packet), outer_(timesOnce)
{
    timesOnce = this;
    timesOnceLive.fetch_add(1, std::memory_order_relaxed);
}

PacketTimesOnce::~PacketTimesOnce()
{
    timesOnceLive.fetch_sub(1, std::memory_order_relaxed);
    timesOnce = outer_;
}

template <class Ask>
double PacketTimesOnce::timed(const TMPacket* packet, double PacketTimesOnce::*memo, bool PacketTimesOnce::*have,
                              Ask ask)
{
    if (timesOnceLive.load(std::memory_order_relaxed) == 0)
        return ask();
    PacketTimesOnce* once = timesOnce;
    if (!once || once->packet_ != packet || once->busy_)
        return ask();
    if (!(once->*have)) {
        once->busy_ = true;
        struct Done
        {
            PacketTimesOnce* once;
            ~Done() { once->busy_ = false; }
        } done{once};
        once->*memo = ask();
        once->*have = true;
    }
    return once->*memo;
}

double TMPacket::unixTime() const
{
    return PacketTimesOnce::timed(this, &PacketTimesOnce::unix_, &PacketTimesOnce::haveUnix_,
                                  [this] { return timeResolver->unixTime(this); });
}

std::pair<double, double> TMPacket::times() const
{
    // Within a walk's scope each is remembered, and so asked of the resolver once.
    if (timesOnceLive.load(std::memory_order_relaxed) != 0)
        return {unixTime(), relativeTime()};
    return timeResolver->times(this);
}

double TMPacket::unixTimeFromTicks(long long ticks) const
{
    return timeResolver->unixTime(this, ticks);
}

double TMPacket::unixTimeFromSeconds(double s) const
{
    return timeResolver->unixTime(this, timeResolver->secondsToTicks(s));
}

double TMPacket::relativeTime() const
{
    return PacketTimesOnce::timed(this, &PacketTimesOnce::relative_, &PacketTimesOnce::haveRelative_,
                                  [this] { return timeResolver->relativeTime(this); });
}

double TMPacket::relativeTimeFromTicks(long long ticks) const
{
    return timeResolver->relativeTime(this, ticks);
}

double TMPacket::relativeTimeFromSeconds(double s) const
{
    return timeResolver->relativeTime(this, timeResolver->secondsToTicks(s));
}

double TMPacket::groundRelativeTime() const
{
    return timeResolver->groundRelativeTime(this);
}

void TMPacket::resize(size_t n)
{
    if (!bytes)
        bytes = makePacketBytes(n);
    else
        bytes->resize(n, 0);
    updateDataLength();
}

QString TMPacket::typeName() const
{
    return DataInterpretation::current()->packetTypes.info(type()).name;
}

bool TMPacket::isGseCreated() const
{
    const PacketTypes& types = DataInterpretation::current()->packetTypes;
    const auto it = types.constFind(fullType());
    return it != types.cend() && it->isGse;
}

} // namespace GseLib
