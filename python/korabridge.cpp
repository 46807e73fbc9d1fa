// SPDX-License-Identifier: BSD-3-Clause
#include "python/korabridge.h"

#include "koralib/markers/metamarkercache.h"

namespace cvekutil {

QList<KorGse::MetaMarker> refreshedMetaMarkers(bool atTime, double t)
{
    KorGse::MetaMarkerCache& cache = KorGse::MetaMarkerCache::getInstance();
    // Each call refreshes the process-wide cache first, then asks it for all meta markers or only
    // those at t.
    cache.refresh();
    return atTime ? cache.getMetaMarkers(t) : cache.getMetaMarkers();
}

} // namespace cvekutil
