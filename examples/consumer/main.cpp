// SPDX-License-Identifier: BSD-3-Clause
// Reads a CCSDS archive and says its packet count and the plugin folder.
#include <cstdio>

#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/timeresolvers.h"
#include "tools/util/pluginmanager.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    GseLib::DataInterpretation::init(nullptr, false, nullptr, {});
    GseLib::TelemetryCache cache(new GseLib::UnixTimeResolver);
    cache.setPacketFormat(GseLib::TelemetryCache::CCSDS);
    cache.changeFile(argv[1], true);
    std::printf("%zu packets\n%s\n", cache.count(), qPrintable(PluginManager::fallbackPluginFolder()));
    return 0;
}
