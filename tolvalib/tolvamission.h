// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The second instrument as a mission: the word by which tm.meta names it, and
// its filing with the mission registry (rank 10, tried first) from this
// library's own source. The module's start-up then builds its hub
// (TolvaDataInterpretation) and installs a new TolvaTelemetryCache.
// The mission word, Gse::MISSION_TOLVA, is gselib's (beside TmMeta).
#include "gselib/packets/tmmeta.h"
