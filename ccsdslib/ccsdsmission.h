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

// The mission word of tm.meta (case ignored), and the word in the name of
// its configuration groups.
extern const QString MISSION_WORD;
extern const QString GROUP_WORD;
// The keys a group of the mission must set, and those it may set.
QStringList requiredKeys();
QStringList optionalKeys();

// The hub of the mission: the generic one, which also reads a DAC table.
class CcsdsDataInterpretation : public GseLib::DataInterpretation
{
public:
    void populateDacTable(GseLib::DacTable& table, const QString& path) override;
};

class CcsdsDataInterpretationFactory : public GseLib::DataInterpretationFactory
{
public:
    std::unique_ptr<GseLib::DataInterpretation> make() override;
};

// Makes the group's keys known to the configuration (once is enough).
void registerConfiguration();

// With the group of the archive the default one and verified: builds the hub
// from the definitions and the patch files, installs a new CcsdsMissionCache
// as the shared cache. The caller then reads the archive into it.
void start(PluginManager* plugins, const QStringList& patchFiles);

} // namespace CcsdsGse
