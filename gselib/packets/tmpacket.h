// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The abstract telemetry packet: one shared byte vector holding the whole
// packet, its index in its archive and the time resolver that times it.
#include "gselib/packets/packetarena.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <QString>

namespace GseLib {

class TimeResolver;
class TMPacket;

using TMPacketPtr = std::shared_ptr<TMPacket>;

class TMPacket : public std::enable_shared_from_this<TMPacket>
{
public:
    TMPacket();
    TMPacket(const uint8_t* data, int length, int index, const TimeResolver* resolver);
    TMPacket(ByteVectorPtr bytes, int index, const TimeResolver* resolver);
    TMPacket(size_t size, int index);
    virtual ~TMPacket();

    virtual int dataOffset() const = 0;
    virtual int headerSize() const = 0;
    virtual int type() const = 0;
    virtual int fullType() const = 0;
    virtual int subType() const = 0;
    virtual int sequence() const = 0;
    virtual void incrementSequence() = 0;
    virtual unsigned int dataLength() const = 0;
    virtual size_t totalLength() const;
    virtual uint32_t rawTimestamp() const = 0;
    virtual double rawTimestampMs() const = 0;
    virtual uint32_t checksum() const = 0;
    virtual int apid() const;
    virtual int versionNumber() const;
    virtual int typeIndicator() const;
    virtual int hasSecondaryHeader() const;
    virtual int segmentFlags() const;
    virtual void updateDataLength() = 0;

    // Times, through the packet's resolver (which must be set).
    double unixTime() const;
    double unixTimeFromTicks(long long ticks) const;
    double unixTimeFromSeconds(double s) const;
    double relativeTime() const;
    double relativeTimeFromTicks(long long ticks) const;
    double relativeTimeFromSeconds(double s) const;
    // unixTime() and relativeTime() asked together: a resolver that decodes
    // one time for both then decodes it once.
    std::pair<double, double> times() const;
    double groundRelativeTime() const;

    // Resizes the byte vector (new bytes zero) and writes the new length into the header.
    void resize(size_t n);

    // Name and ground-created flag from the current data interpretation's packet-type table.
    QString typeName() const;
    bool isGseCreated() const;

    // The first byte of the packet, or null when there is none.
    const uint8_t* data() const { return bytes && !bytes->empty() ? bytes->data() : nullptr; }

    ByteVectorPtr bytes;
    int index = -1;
    // Next to index rather than after timeResolver: two 4-byte fields side
    // by side make every stored packet 8 bytes smaller.
    uint32_t groundSeconds = 0;
    const TimeResolver* timeResolver = nullptr;
    double groundMs = 0.0;

protected:
    size_t size() const { return bytes ? bytes->size() : 0; }
    // A header byte; a byte the packet does not hold reads as 0.
    uint8_t byteAt(size_t n) const { return n < size() ? (*bytes)[n] : 0; }
    uint32_t be16(size_t n) const { return (uint32_t(byteAt(n)) << 8) | byteAt(n + 1); }
    uint32_t be32(size_t n) const { return (be16(n) << 16) | be16(n + 2); }
    void setByte(size_t n, uint8_t v)
    {
        if (n < size())
            (*bytes)[n] = v;
    }
};

// While one lives on its thread, the packet it names is timed once: its
// unixTime() and relativeTime() are asked of the resolver the first time
// and remembered. A walk that decodes many items of each packet (each item
// and sample asking its packet's time) sets one per packet; the packet's
// bytes and resolver must not change while it lives. Calls made while the
// resolver times the packet go to the resolver, as without one.
class PacketTimesOnce
{
public:
    explicit PacketTimesOnce(const TMPacket* packet);
    ~PacketTimesOnce();
    PacketTimesOnce(const PacketTimesOnce&) = delete;
    PacketTimesOnce& operator=(const PacketTimesOnce&) = delete;

private:
    friend class TMPacket;
    // What ask() gives, remembered in `memo` (see above).
    template <class Ask>
    static double timed(const TMPacket* packet, double PacketTimesOnce::*memo, bool PacketTimesOnce::*have, Ask ask);

    const TMPacket* packet_;
    PacketTimesOnce* outer_;
    double unix_ = 0.0;
    double relative_ = 0.0;
    bool haveUnix_ = false;
    bool haveRelative_ = false;
    bool busy_ = false;
};

} // namespace GseLib
