// SPDX-License-Identifier: BSD-3-Clause
#include "ccsdslib/ccsdsmission.h"

#include "ccsdslib/bitsdecoders.h"
#include "ccsdslib/ccsdsmissioncache.h"
#include "ccsdslib/ccsdstimedecoders.h"
#include "ccsdslib/namedtime.h"
#include "ccsdslib/placeddecoders.h"
#include "gselib/database/dactable.h"
#include "gselib/database/xtcedocument.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/services/configvek.h"
#include "gselib/services/missionregistry.h"
#include "tools/logger/log.h"
#include "tools/util/pluginmanager.h"
#include "tools/util/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace CcsdsGse {

namespace CV = GseLib::ConfigVek;

// Serves both as the word the mission registers under and as the prefix of the plugin class
// filter, matched case-insensitively as "ccsds*".
const QString MISSION_WORD = QStringLiteral("ccsds");
// What its read uses: the database, and the folder of the packet-type table
// (when it is not beside the database), lookup tables and patches.
QStringList requiredKeys()
{
    return {CV::KEY_TM_DEFINITIONS_DIR, CV::KEY_TM_DATABASE_FILE};
}

QStringList optionalKeys()
{
    // Keys a configuration may give for this mission but need not.
    return {CV::KEY_DAC_FILE,        CV::KEY_GSE_DIR,      CV::KEY_VIEWERS_ROOT_DIR,
            CV::KEY_DATA_ROOT_DIR,   CV::KEY_MCAL_DIR,     CV::KEY_HEATER_TABLE_FILE,
            CV::KEY_SCLK_TABLE_FILE, CV::KEY_SEQUENCE_DIR, CV::KEY_SEQ_CFG_FILE};
}

// Expands the type table into one addDecoder call per entry: eight decoders, numbered 15 to 23
// with 21 absent.
void CcsdsDataInterpretation::populateCustomDecoders()
{
#define CCSDS_ADD_DECODER(Class, ...) addDecoder(new Class);
    CCSDS_DECODE_TYPES(CCSDS_ADD_DECODER)
#undef CCSDS_ADD_DECODER
}

// An empty path, or a file that does not open, leaves the table untouched; filePath is recorded
// only once the file is open.
void CcsdsDataInterpretation::populateDacTable(GseLib::DacTable& table, const QString& path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (Tools::openPlainFile(file)) {
        table.filePath = path;
        table.read(file, path);
    }
}

std::unique_ptr<GseLib::DataInterpretation> CcsdsDataInterpretationFactory::make()
{
    return std::make_unique<CcsdsDataInterpretation>();
}

namespace {
using Parts = GseLib::DefaultMissionParts<CcsdsDataInterpretationFactory, CcsdsMissionCache>;

// The prefix of the named definitions loaded last, and the hub generation
// it belongs to: a hub loaded since (the configured road) has none.
size_t loadedPrefix = 0;
uint64_t prefixGeneration = 0;

// The prefixed cache is used only when loadHub recorded a non-zero prefix and generation() has not
// moved since. Loading a prefix of 6 and then calling start() gives the default cache if init
// advanced the generation.
GseLib::TelemetryCache* makeCache()
{
    if (loadedPrefix == 0 || prefixGeneration != GseLib::DataInterpretation::generation())
        return Parts::makeCache();
    return new CcsdsPrefixedCache(loadedPrefix);
}

// What the read of an archive leaves to say.
void afterRead()
{
    // Only a CcsdsMissionCache has longer packets to report; any other shared cache is passed
    // over.
    if (const auto* cache = dynamic_cast<const CcsdsMissionCache*>(GseLib::TelemetryFile::sharedCache()))
        cache->reportLonger();
}

} // namespace

namespace {

// A null manager stands for the plugins the module loads for this mission (its own and the generic
// ones, from the default folders): with none, every equation, the polynomial too, falls back to
// the identity, and an engineering value is the raw count with only a warning to say so.
PluginManager* orDefaultPlugins(PluginManager* plugins)
{
    // A manager the caller passes is used as given and is not retained here.
    if (plugins)
        return plugins;
    // The function-local static is built once, on the first null call; every later null call
    // returns that same manager.
    static PluginManager* const loaded = [] {
        // Never deleted: the hub's transfer-function makers live in its plugins to the process's end.
        auto* manager = new PluginManager;
        // Builds a pattern matching whole class names that start with the word, ignoring case, so
        // "ccsds" also matches "CcsdsTime…".
        const auto named = [](const QString& word) {
            return QRegularExpression(QRegularExpression::wildcardToRegularExpression(word + QLatin1Char('*')),
                                      QRegularExpression::CaseInsensitiveOption);
        };
        manager->setClassFilters({named(MISSION_WORD), named(QStringLiteral("Generic"))});
        manager->loadPlugins(QString());
        return manager;
    }();
    return loaded;
}

} // namespace

// makeCache runs after init, so its generation check sees the hub init just set up.
void start(PluginManager* plugins, const QStringList& patchFiles)
{
    GseLib::DataInterpretation::init(Parts::factory(), true, orDefaultPlugins(plugins), patchFiles);
    GseLib::TelemetryFile::setSharedCache(makeCache());
}

// A folder must hold tmdb.txt and gets its prefix from packet_prefix.txt. A file must be an XTCE
// document and names its own folder. Every other path sets why and yields nothing.
std::optional<NamedDefinitions> locateDefinitions(const QString& path, QString& why)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QString database = QDir(info.absoluteFilePath()).filePath(QStringLiteral("tmdb.txt"));
        if (QFileInfo(database).isFile()) {
            NamedDefinitions named{info.absoluteFilePath(), database};
            // packetPrefixOf reports an unreadable or malformed prefix file by throwing; that is
            // turned into why here.
            try {
                named.packetPrefix = packetPrefixOf(named.folder);
            } catch (const std::invalid_argument& e) {
                why = QString::fromStdString(e.what());
                return std::nullopt;
            }
            return named;
        }
        why = QStringLiteral("the definitions folder %1 holds no tmdb.txt").arg(info.absoluteFilePath());
        return std::nullopt;
    }
    if (info.isFile() && GseLib::XtceDocument::isDocument(info.fileName()))
        return NamedDefinitions{info.absolutePath(), info.absoluteFilePath()};
    why = info.exists() ? QStringLiteral("the definitions %1 are neither a folder nor an XTCE document (.xml)")
                              .arg(info.absoluteFilePath())
                        : QStringLiteral("the definitions %1 do not exist").arg(info.absoluteFilePath());
    return std::nullopt;
}

// All notes are logged first. An invalid document throws with its first note. With onlySound, any
// problem of kind Error skips the write, but the problems are returned either way. A failed write
// throws with its reason.
std::vector<GseLib::DefinitionProblem> writeDefinitions(const QString& xtce, const QString& folder, bool onlySound)
{
    const GseLib::XtceDefinitions definitions = GseLib::XtceDocument::read(xtce);
    for (const QString& note : definitions.notes)
        LOG_WARN("tmdb", note);
    if (!definitions.valid)
        throw std::runtime_error(definitions.notes.value(0).toStdString());
    const bool sound = std::none_of(definitions.problems.begin(), definitions.problems.end(),
                                    [](const auto& p) { return p.kind == GseLib::DefinitionProblem::Kind::Error; });
    if (onlySound && !sound)
        return definitions.problems;
    QString why;
    if (!GseLib::XtceDocument::write(definitions, folder, why))
        throw std::runtime_error(why.toStdString());
    return definitions.problems;
}

void loadHub(PluginManager* plugins, const NamedDefinitions& definitions)
{
    // Unlike start, it passes false and no patch files, and the definitions folder is set before
    // the database loads.
    GseLib::DataInterpretation::init(Parts::factory(), false, orDefaultPlugins(plugins), {});
    GseLib::DataInterpretation* hub = GseLib::DataInterpretation::current();
    hub->setDefinitionsFolder(definitions.folder);
    hub->loadDatabase({definitions.database}, false, QString());
    // Recorded after the load, so makeCache pairs this prefix with the generation the load left.
    loadedPrefix = definitions.packetPrefix;
    prefixGeneration = GseLib::DataInterpretation::generation();
}

// A missing file means no prefix (0). Otherwise at most 64 bytes are read and trimmed, and they
// must parse as a count from 0 to MAX_PREFIX: "12\n" gives 12, while "-1" or "x" throw.
size_t packetPrefixOf(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("packet_prefix.txt")));
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        throw std::invalid_argument(file.fileName().toStdString() + " cannot be read");
    bool ok = false;
    const qulonglong n = QString::fromUtf8(file.read(64)).trimmed().toULongLong(&ok);
    if (!ok || n > CcsdsPrefixedCache::MAX_PREFIX)
        throw std::invalid_argument(file.fileName().toStdString() + " holds no byte count from 0 to " +
                                    std::to_string(CcsdsPrefixedCache::MAX_PREFIX));
    return size_t(n);
}

// The cache is made after loadHub, so it can take the prefix just recorded.
void startFrom(PluginManager* plugins, const NamedDefinitions& definitions)
{
    loadHub(plugins, definitions);
    GseLib::TelemetryFile::setSharedCache(makeCache());
}

} // namespace CcsdsGse

// Registers the mission's word, factory, cache maker, after-read hook and configuration keys under
// rank 30.
GSE_REGISTER_MISSION(Ccsds, GseLib::Mission{.rank = 30,
                                            .word = &CcsdsGse::MISSION_WORD,
                                            .factory = CcsdsGse::Parts::factory,
                                            .makeCache = CcsdsGse::makeCache,
                                            .archiveRead = CcsdsGse::afterRead,
                                            .groupWord = "CCSDS",
                                            .requiredKeys = CcsdsGse::requiredKeys,
                                            .optionalKeys = CcsdsGse::optionalKeys})

// The mission's decoders join the clash check of decode numbers.
GSE_REGISTER_DECODE_TYPES(CcsdsDataInterpretation, CcsdsGse::DECODE_TYPES)
