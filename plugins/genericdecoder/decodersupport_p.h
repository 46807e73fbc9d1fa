// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Shared by the generic decoders: the bytes a packet really holds, the
// overflow-safe fit test every field passes before a byte is read, and the
// packet's times, taken once per decode call (with a generic time resolver
// each take is itself a decode, so never per sample).
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/numericfield.h"
#include "gselib/packets/timeresolver.h"
#include "gselib/packets/tmpacket.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace GenericDecoding {

using PacketView = GseLib::NumericField::View;
using GseLib::NumericField::fits;
using GseLib::NumericField::viewOf;

struct PacketTimes
{
    double unixTime = 0.0;
    double relativeTime = 0.0;
};

// A packet without a resolver has no time: 0, rather than a null dereference.
inline PacketTimes timesOf(const GseLib::TMPacket& packet)
{
    if (!packet.timeResolver)
        return {};
    const auto [unixTime, relativeTime] = packet.times();
    return {unixTime, relativeTime};
}

inline double unixTimeOf(const GseLib::TMPacket& packet)
{
    return packet.timeResolver ? packet.unixTime() : 0.0;
}

using GseLib::NumericField::decodeId;
using GseLib::NumericField::timeOffset;

// Appends one item; the value is assigned by the caller.
inline GseLib::DataItem& appendItem(GseLib::DataItems& items, double unixTime, double relativeTime,
                                    std::uint64_t offset, std::uint64_t count)
{
    GseLib::DataItem& item = items.emplace_back();
    item.unixTime = unixTime;
    item.relativeTime = relativeTime;
    item.offset = static_cast<std::int32_t>(offset);
    item.count = static_cast<std::int32_t>(count);
    return item;
}

} // namespace GenericDecoding
