// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A time resolver gives every packet of an archive its Unix time and its time
// relative to a t0 packet, which it picks from the packets handed to it in
// file order. The packet cache owns one; packets hold a non-owning pointer.
#include "gselib/packets/tmpacket.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

namespace GseLib {

// The times of packets of one type read from their bytes alone, as the
// resolver that made it gives them for the CCSDS packets those bytes make
// (times()), bit for bit: a bulk walk over kept records then loads no packet
// object to ask a packet's time. Made for one walk: it holds what the
// resolver knew then (its t0).
class BytesTimes
{
public:
    virtual ~BytesTimes();
    // The Unix and relative time of the packet of `length` readable bytes at `data`.
    virtual std::pair<double, double> times(const uint8_t* data, size_t length) const = 0;
    // The times of n packets, data[k] of length[k] readable bytes, into
    // unixTimes[k] and relativeTimes[k], each as times() gives it: one call
    // for a block of records.
    virtual void timesOfBlock(size_t n, const uint8_t* const* data, const uint64_t* length, double* unixTimes,
                              double* relativeTimes) const;
};

class TimeResolver
{
public:
    TimeResolver();
    virtual ~TimeResolver();

    virtual void reset() = 0;
    // A t0 estimate in Unix seconds; the general resolvers ignore it.
    virtual void setT0Fallback(double unixSeconds);
    virtual double ticksToSeconds(long long ticks) const = 0;
    virtual long long secondsToTicks(double s) const = 0;
    virtual double unixTime(const TMPacket* packet) const = 0;
    virtual double unixTime(const TMPacket* packet, long long ticks) const = 0;
    virtual double unixTimeOfT0Estimate() const;
    virtual double relativeTime(const TMPacket* packet) const = 0;
    virtual double relativeTime(const TMPacket* packet, long long ticks) const = 0;
    virtual long long correctedCount() const = 0;
    virtual bool isSynced() const = 0;
    virtual unsigned long long unixOffset() const;
    // Offered every new packet it watches in file order, before the cache's own hook.
    virtual bool handlePacket(const TMPacketPtr& packet) = 0;
    // Whether handlePacket wants the packets of `type` (TMPacket::type())
    // now: a parse makes no object of a packet that neither the resolver
    // nor the cache's hook watches. The base watches every type; a class
    // that narrows it says so again where a subclass overrides handlePacket.
    // The answer changes only with a packet handed to handlePacket (or
    // reset, restoreState), not with one noted: a run taken in bulk asks it
    // once a type.
    virtual bool watches(int type) const;
    // Shown each new packet it does not watch, in file order among those
    // handed to handlePacket, for the call only: the parse lends one object
    // to all of them, so nothing of it may be kept but numbers. A resolver
    // that times every packet from a few numbers of each reads them here;
    // the base reads nothing.
    virtual void notePacket(const TMPacket& packet);
    // A packet shown to notePackets: its bytes (a CCSDS packet's, with no
    // ground time) and its cache index.
    struct Noted
    {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        int index = -1;
    };
    // The same for n packets at once, in file order, those a parse took in
    // bulk; their bytes are valid for the call only. A resolver that reads
    // numbers of every packet reads them here, without an object. The base
    // lends each to notePacket as an object reloaded for the call.
    virtual void notePackets(const Noted* packets, size_t n);
    // The packet's Unix and relative time, as unixTime and relativeTime give
    // them, asked together: a resolver that decodes a time once for both
    // says so here.
    virtual std::pair<double, double> times(const TMPacket* packet) const;
    // Times of the CCSDS packets of `type` read from their bytes alone, where
    // this resolver's rule needs nothing else of them; null where it does
    // (the base: a resolver may read anything of a packet).
    virtual std::unique_ptr<BytesTimes> bytesTimes(int type) const;
    virtual TMPacketPtr t0Packet() const = 0;

    // What the resolver has made of the packets handed to it so far, to go
    // back to when the cache withdraws the packets it handed on since (the
    // file grew past where a read had decided its end). The base keeps
    // nothing (null): the cache then resets the resolver and hands it the
    // packets it keeps again.
    struct State
    {
        virtual ~State() = default;
    };
    virtual std::unique_ptr<State> saveState() const;
    // Back to `state`, as saveState() of this resolver gave it.
    virtual void restoreState(const State& state);

    double unixTimeOfT0() const;
    uint32_t ticksOfT0() const;
    // Ground-receipt time of the packet, less that of t0 when there is one.
    double groundRelativeTime(const TMPacket* packet) const;

    void setT0MinRawTimestamp(unsigned long long minimum) { t0MinRawTimestamp = minimum; }
    unsigned long long t0MinimumRawTimestamp() const { return t0MinRawTimestamp; }
    void setAcceptGseCreatedT0(bool accept) { acceptGseCreatedT0 = accept; }
    bool acceptsGseCreatedT0() const { return acceptGseCreatedT0; }

protected:
    unsigned long long t0MinRawTimestamp = 0; // packets with a smaller raw timestamp are never t0
    bool acceptGseCreatedT0 = false;
};

// A resolver's state kept as a copy of what it holds.
template <typename T>
struct KeptState : TimeResolver::State
{
    T kept;
    explicit KeptState(const T& t) : kept(t) {}
};

// From a clock-correlation table (lines "start unixTime rate", "#" comments):
// the last entry, in file order, whose start is not greater than `clock`
// before the first larger one. Default (0, 946727936, 1).
std::tuple<double, double, double> getSclkEntry(const QString& path, double clock);

} // namespace GseLib
