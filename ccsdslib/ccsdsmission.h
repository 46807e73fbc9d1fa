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

#include <optional>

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
// then reads the archive into. A null `plugins` loads the plugins the module
// would (the mission's and the generic ones from the default folders) once a
// process; an empty manager of the caller's gives no equations.
void start(PluginManager* plugins, const QStringList& patchFiles);

// Definitions named by path in place of a configuration group: a definitions
// folder (its tmdb.txt, with tm_packet_types.txt and clocks.txt beside it) or
// an XTCE document (a file ending in ".xml").
struct NamedDefinitions
{
    QString folder;   // where tables the database names are looked up
    QString database; // the file the telemetry database loads
    // Bytes before each packet (a recorder's record header): the folder's
    // packet_prefix.txt, a number, or what the open asked; 0: bare packets.
    size_t packetPrefix = 0;
};
// The prefix a definitions folder gives (its packet_prefix.txt); 0 without
// one; std::invalid_argument when it is no number up to CcsdsPrefixedCache::MAX_PREFIX.
size_t packetPrefixOf(const QString& folder);
// The definitions a path names; nullopt, with `why` saying what is missing
// where, when it names neither.
std::optional<NamedDefinitions> locateDefinitions(const QString& path, QString& why);
// As start(), from named definitions: no configuration group, no DAC table.
void startFrom(PluginManager* plugins, const NamedDefinitions& definitions);
// Writes an XTCE document's definitions as a definitions folder the user can
// edit (made when absent), which reads as the document does; what the
// document holds that cannot be carried is logged as on a read, and returned
// as records (the folder has no place for them: a container left out for a
// mistake is simply absent from it).
// With onlySound, a document holding a mistake (an error) writes nothing.
// std::runtime_error when the document cannot be read or a file written.
std::vector<GseLib::DefinitionProblem> writeDefinitions(const QString& xtce, const QString& folder,
                                                        bool onlySound = false);
// The hub's part of it, for the module's start-up, which installs its cache itself.
void loadHub(PluginManager* plugins, const NamedDefinitions& definitions);

} // namespace CcsdsGse
