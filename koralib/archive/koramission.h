// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The first instrument as a mission: the word by which tm.meta names it, and
// its filing with the mission registry (rank 20, after the second instrument)
// from this library's own source. The module's start-up then builds its hub
// (KorDataInterpretation), moves the rows' offsets to the data area, installs
// a new KorTelemetryCache and, after the read, loads the SEB command table and
// resets the meta-marker cache.
// The mission word, Gse::MISSION_KORA, is gselib's (beside TmMeta).
#include "gselib/packets/tmmeta.h"
