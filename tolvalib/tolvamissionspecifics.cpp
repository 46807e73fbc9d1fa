// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvamissionspecifics.h"

#include "conversion/saturatingcast.h"
#include "tolvalib/tolvatimeresolver.h"

#include <cstdint>

namespace TolvaGse {

GseLib::TelemetryCache::PacketFormat TolvaMissionSpecifics::packetFormat() const
{
    return GseLib::TelemetryCache::CCSDS;
}

GseLib::TimeResolver* TolvaMissionSpecifics::makeTimeResolver() const
{
    return new TolvaTimeResolver;
}

double TolvaMissionSpecifics::mission2secs(double count) const
{
    // One count is 100 microseconds, so 25000 counts give 2.5 seconds.
    return count * 0.0001;
}

double TolvaMissionSpecifics::secs2mission(double seconds) const
{
    // The inverse scaling, truncated: 1.00005 seconds gives 10000.5 and so 10000 counts, which the
    // double return then holds exactly.
    return double(nr::truncateSaturating<uint64_t>(seconds * 10000.0));
}

} // namespace TolvaGse
