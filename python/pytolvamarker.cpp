// SPDX-License-Identifier: BSD-3-Clause
#include "python/pytolvamarker.h"

#include "tolvalib/tolvamarker.h"

namespace cvekutil {

// Copies every field here, so the record keeps no link to the marker and stays readable after the
// cache that held it is gone.
PyTolvaMarker::PyTolvaMarker(const TolvaGse::Marker& marker)
    : tStartUs(marker.startTimeUnixMicroSecs()),
      tEndUs(marker.endTimeUnixMicroSecs()),
      markerId(static_cast<long long>(marker.markerId())),
      markerType(static_cast<long long>(marker.markerType())),
      complete(marker.isComplete())
{
    const QByteArray bytes = marker.text();
    // A label without NUL keeps all its bytes; one starting with NUL becomes empty, and "ab\0cd"
    // gives "ab".
    const qsizetype nul = bytes.indexOf('\0');
    label.assign(bytes.constData(), size_t(nul < 0 ? bytes.size() : nul));
}

} // namespace cvekutil
