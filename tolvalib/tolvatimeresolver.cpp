// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvatimeresolver.h"

#include "conversion/saturatingcast.h"

namespace TolvaGse {

long long TolvaTimeResolver::secondsToTicks(double s) const
{
    return nr::truncateSaturating<long long>(s);
}

double TolvaTimeResolver::unixTime(const GseLib::TMPacket* packet) const
{
    // Byte 10 only: byte 11 is a spare, not the low half of a 16-bit fraction.
    const uint8_t* bytes = packet->data();
    const unsigned fraction = bytes && packet->totalLength() > 10 ? bytes[10] : 0u;
    return double(packet->rawTimestamp()) + UNIX_SECONDS_AT_2010 + fraction / 256.0;
}

namespace {

// A packet's Unix time from its `length` bytes at `data` (a byte it lacks reads as 0).
double unixTimeOfShort(const uint8_t* data, size_t length)
{
    // As rawTimestamp() reads bytes 6-9.
    uint32_t seconds = 0;
    for (size_t k = 6; k < 10; ++k)
        seconds = (seconds << 8) | (k < length ? data[k] : 0u);
    return double(seconds) + TolvaTimeResolver::UNIX_SECONDS_AT_2010;
}

// Every packet the type describes holds all: no byte to test, inlined in a block's loop.
inline double unixTimeOfBytes(const uint8_t* data, size_t length)
{
    if (length <= 10)
        return unixTimeOfShort(data, length);
    return double(uint32_t(data[6]) << 24 | uint32_t(data[7]) << 16 | uint32_t(data[8]) << 8 | data[9]) +
           TolvaTimeResolver::UNIX_SECONDS_AT_2010 + data[10] / 256.0;
}

class TolvaBytesTimes final : public GseLib::BytesTimes
{
public:
    explicit TolvaBytesTimes(double t0) : t0_(t0) {}
    std::pair<double, double> times(const uint8_t* data, size_t length) const override
    {
        const double unix = unixTimeOfBytes(data, length);
        return {unix, unix - t0_};
    }
    void timesOfBlock(size_t n, const uint8_t* const* data, const uint64_t* length, double* unixTimes,
                      double* relativeTimes) const override
    {
        for (size_t k = 0; k < n; ++k) {
            unixTimes[k] = unixTimeOfBytes(data[k], length[k]);
            relativeTimes[k] = unixTimes[k] - t0_;
        }
    }

private:
    double t0_;
};

} // namespace

std::unique_ptr<GseLib::BytesTimes> TolvaTimeResolver::bytesTimes(int) const
{
    return std::make_unique<TolvaBytesTimes>(t0Seconds());
}

double TolvaTimeResolver::unixTime(const GseLib::TMPacket*, long long ticks) const
{
    return ticksToSeconds(ticks) + t0Seconds();
}

double TolvaTimeResolver::relativeTime(const GseLib::TMPacket* packet) const
{
    return unixTime(packet) - t0Seconds();
}

std::pair<double, double> TolvaTimeResolver::times(const GseLib::TMPacket* packet) const
{
    // The same sums as unixTime and relativeTime, each term read once.
    const double unix = unixTime(packet);
    return {unix, unix - t0Seconds()};
}

double TolvaTimeResolver::relativeTime(const GseLib::TMPacket*, long long ticks) const
{
    return ticksToSeconds(ticks);
}

bool TolvaTimeResolver::handlePacket(const GseLib::TMPacketPtr& packet)
{
    if (!t0)
        t0 = packet;
    return true;
}

} // namespace TolvaGse
