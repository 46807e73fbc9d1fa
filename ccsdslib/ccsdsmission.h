// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// A CCSDS mission defined by its data alone, named "ccsds" in tm.meta. Its
// configuration group (CCSDS, or CCSDS_MODEL) must set the definitions folder
// and the database; every other key is optional, and each one set must name
// an existing file or folder. Its hub reads the DAC table when the group names
// one; its cache is a CcsdsMissionCache.
#include "gselib/interpretation/datainterpretation.h"

#include <QString>
#include <QStringList>

class PluginManager;

namespace CcsdsGse {

// The mission word of tm.meta (case ignored); its configuration groups are
// those whose name holds "CCSDS".
extern const QString MISSION_WORD;
// The keys a group of the mission must set, and those it may set.
QStringList requiredKeys();
QStringList optionalKeys();

// The hub of the mission: the generic one, with the CCSDS time codes, which
// also reads a DAC table.
class CcsdsDataInterpretation : public GseLib::DataInterpretation
{
public:
    void populateCustomDecoders() override;
    void populateDacTable(GseLib::DacTable& table, const QString& path) override;
};

class CcsdsDataInterpretationFactory : public GseLib::DataInterpretationFactory
{
public:
    std::unique_ptr<GseLib::DataInterpretation> make() override;
};

// The mission is filed with the mission registry (rank 30, after the two
// instruments) when the library is loaded: the module's start-up builds its
// hub and installs a new CcsdsMissionCache, and the configuration checks its
// groups' keys.

// As the start-up does it, for tools and tests: with the group of the archive
// the default one, builds the hub from the definitions and the patch files
// and installs a new CcsdsMissionCache as the shared cache, which the caller
// then reads the archive into.
void start(PluginManager* plugins, const QStringList& patchFiles);

} // namespace CcsdsGse
