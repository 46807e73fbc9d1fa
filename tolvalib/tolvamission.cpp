// SPDX-License-Identifier: BSD-3-Clause
#include "tolvalib/tolvamission.h"

#include "gselib/services/missionregistry.h"
#include "tolvalib/tolvadatainterpretation.h"
#include "tolvalib/tolvatelemetrycache.h"

namespace TolvaGse {
namespace {
using Parts = GseLib::DefaultMissionParts<TolvaDataInterpretationFactory, TolvaTelemetryCache>;
} // namespace
} // namespace TolvaGse

// The registration names its rank, the mission word, and two entry points from DefaultMissionParts
// over this library's interpretation factory and telemetry cache types, so changing either type
// changes what the registered mission builds.
GSE_REGISTER_MISSION(Tolva, GseLib::Mission{.rank = 10,
                                            .word = &Gse::MISSION_TOLVA,
                                            .factory = TolvaGse::Parts::factory,
                                            .makeCache = TolvaGse::Parts::makeCache})
