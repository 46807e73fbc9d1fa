// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The second instrument as a mission: the word by which tm.meta names it, and
// its filing with the mission registry (rank 10, tried first) from this
// library's own source. The module's start-up then builds its hub
// (TolvaDataInterpretation) and installs a new TolvaTelemetryCache.
#include <QString>

namespace Gse {

// The mission word of tm.meta, compared ignoring case.
extern const QString MISSION_TOLVA;

} // namespace Gse
