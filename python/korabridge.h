// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The first instrument's service that the Python classes reach beyond the
// packet cache: the process-wide meta-marker cache (its library resets it at
// the start-up of each first-instrument archive).
#include <QList>

#include "koralib/markers/markercache.h"
#include "koralib/markers/metamarker.h"

namespace cvekutil {

// The meta markers of the open archive after a refresh: all of them, or
// (atTime) those covering relative time t.
QList<KorGse::MetaMarker> refreshedMetaMarkers(bool atTime, double t);

} // namespace cvekutil
