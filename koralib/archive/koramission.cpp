// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/archive/koramission.h"

#include "gselib/services/missionregistry.h"
#include "koralib/archive/koradatai.h"
#include "koralib/archive/kortelemetrycache.h"
#include "koralib/markers/metamarkercache.h"
#include "koralib/seb/sebcmdinterpreter.h"

namespace KorGse {

namespace {

using Parts = GseLib::DefaultMissionParts<KorDataInterpretationFactory, KorTelemetryCache>;

// The instrument's rows count their offsets from its data area.
void moveKoraOffsets()
{
    GseLib::DataInterpretation::current()->updatePktOffsets(8);
}

// The SEB command table is loaded once per process (a later call keeps it);
// the meta markers start again with each archive.
void afterKoraRead()
{
    SebCmdInterpreter::createInterpreters();
    MetaMarkerCache::getInstance().resetState();
}

} // namespace

} // namespace KorGse

GSE_REGISTER_MISSION(Kora, GseLib::Mission{.rank = 20,
                                           .word = &Gse::MISSION_KORA,
                                           .factory = KorGse::Parts::factory,
                                           .hubLoaded = KorGse::moveKoraOffsets,
                                           .makeCache = KorGse::Parts::makeCache,
                                           .archiveRead = KorGse::afterKoraRead})
