// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/archive/kormissionspecifics.h"

#include "conversion/saturatingcast.h"
#include "koralib/archive/koratimeresolver.h"

#include <cstdint>

namespace KorGse {

KorMissionSpecifics::~KorMissionSpecifics() = default;

GseLib::TelemetryCache::PacketFormat KorMissionSpecifics::packetFormat() const
{
    return GseLib::TelemetryCache::TOM;
}

GseLib::TimeResolver* KorMissionSpecifics::makeTimeResolver() const
{
    return new KoraTimeResolver;
}

double KorMissionSpecifics::mission2secs(double ticks) const
{
    // Ticks are 100 µs each, so 25000 ticks give 2.5 s.
    return ticks * 0.0001;
}

double KorMissionSpecifics::secs2mission(double seconds) const
{
    // For example, 2.50009 s gives 25000.9, which truncates to 25000 ticks; saturation to the
    // unsigned range turns a negative input into 0.
    return double(nr::truncateSaturating<uint64_t>(seconds * 10000.0));
}

} // namespace KorGse
