// SPDX-License-Identifier: BSD-3-Clause
#include "python/startup.h"

// Qt's "slots" keyword would clash with a member of that name in Python's headers.
#pragma push_macro("slots")
#undef slots
#include <Python.h>
#pragma pop_macro("slots")

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "ccsdslib/ccsdsmission.h"
#include "ccsdslib/ccsdsmissioncache.h"
#include "ccsdslib/namedtime.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/tmmeta.h"
#include "gselib/services/configvek.h"
#include "gselib/services/missionregistry.h"
#include "gselib/services/praxacoreapp.h"
#include "koralib/archive/koradatai.h"
#include "koralib/markers/metamarkerrules.h"
#include "python/damagelines.h"
#include "python/pathalias.h"
#include "python/stderrcapture.h"
#include "python/tmfile.h"
#include "tolvalib/tolvadatainterpretation.h"
#include "tools/logger/log.h"
#include "tools/logger/loggerprotocol.h"

extern const int MIN_META_MARKER_ID = KorGse::MIN_META_MARKER_ID;
extern const int MAX_META_MARKER_ID = KorGse::MAX_META_MARKER_ID;

namespace cvekutil {

int argc = 0;
PraxaCoreApp* app = nullptr;
bool cvekutilIsInitialized = false;
KorGse::KorDataInterpretationFactory koraDataInterpretationFactory;
TolvaGse::TolvaDataInterpretationFactory tolvaDataInterpretationFactory;

const char* const NOT_INITIALIZED_NO_FILE = "cvekutil is not initialized, no telemetry file is open.";

// The two instruments' missions are filed by their own libraries (koralib,
// tolvalib), as ccsdslib files its own.

namespace {

// The archive of the last start-up and its named definitions: their aliases
// (pathalias.h) name them while the shared cache reads them.
struct CurrentArchive
{
    std::shared_ptr<const PathAlias> archive;
    std::shared_ptr<const PathAlias> definitions;
} currentArchive;

// The logger starts once per process, also when a first start-up failed
// after it (the initialised flag is then clear again).
bool loggerStarted = false;
QSet<QString> missionsSeen;

// QCoreApplication adopts the environment's locale; importing the module must
// not change the interpreter's, so the locale is put back after construction.
struct BuildApp
{
    BuildApp()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string saved = current ? current : "C";
        app = new PraxaCoreApp(argc, nullptr, 0, 0, 0, QString());
        std::setlocale(LC_ALL, saved.c_str());
        // Never deleted: at exit the plugin manager is still shared with the
        // hub, and deleting it through the application corrupted the heap.
    }
};
const BuildApp buildApp;

// exit() would drop what a script printed but Python still buffers.
void flushPythonStreams()
{
    if (!Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name); // borrowed
        if (stream && stream != Py_None) {
            PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
        }
    }
    PyGILState_Release(gil);
}

[[noreturn]] void fail(const std::string& line)
{
    flushPythonStreams();
    std::cerr << line << std::endl;
    std::exit(1);
}

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// A path's bytes as Python writes a bytes object: b'...', other than
// printable ASCII escaped, so that the message is text whatever they are.
std::string printable(const std::string& bytes)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out = "b'";
    for (const unsigned char c : bytes) {
        if (c == '\\' || c == '\'')
            out += {'\\', char(c)};
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else
            out += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    }
    return out + "'";
}

// The module reads its archive once: the cache's lines about that read go to
// standard error bounded, each kind at most the process's limit (damagelines.h),
// in the order they come; where the read's last record is bytes it left
// pending at the end of the file (a cut last packet it waits for), a line after
// the cache's says what they are here, bytes left unread.
class OneReadLines
{
public:
    OneReadLines(GseLib::TelemetryCache* cache, const PathAlias& path)
        : cache_(cache), path_(path.absolute()), lines_(stderr, DamageLines::limit(), path_)
    {
        if (lines_.stream())
            cache_->setMessageStream(lines_.stream());
    }
    ~OneReadLines()
    {
        if (!lines_.stream())
            return;
        cache_->setMessageStream(nullptr);
        lines_.close();
        const std::vector<GseLib::DamagedStretch>& damage = cache_->damage();
        if (!damage.empty() && damage.back().kind == GseLib::DamagedStretch::Kind::Pending &&
            damage.back().bytes() > 0) {
            // The cache's own line stays; the one after it says what it means here.
            const GseLib::DamagedStretch& last = damage.back();
            lines_.say("The read of " + path_ + " ended at byte " + std::to_string(last.first) + ": the last " +
                       std::to_string(last.bytes()) + " bytes hold no whole packet and were left unread");
        }
        lines_.finish();
    }
    OneReadLines(const OneReadLines&) = delete;
    OneReadLines& operator=(const OneReadLines&) = delete;

private:
    GseLib::TelemetryCache* cache_;
    std::string path_;
    DamageLines lines_;
};

void readOnce(const PathAlias& path)
{
    // The module never grows its archive: its end is decided in this one read
    // (the cache's default too, said for the reader).
    GseLib::TelemetryFile::sharedCache()->setOpenAs(GseLib::TelemetryCache::OpenAs::Finished);
    OneReadLines lines(GseLib::TelemetryFile::sharedCache(), path);
    GseLib::TelemetryFile::setSharedCacheFile(utf8(path.file()), path.byOwnDescriptor() ? path.folder() : QString());
}

// The most frequent (version, APID, data length) of the CCSDS primary headers
// met walking a file from its first byte as bare packets, each header's
// length leading to the next: what a file no type fits holds (version 1
// headers, another mission's APIDs). Bounded: the walk stops after
// MAX_WALKED headers.
struct HeadersMet
{
    int version = 0;
    int apid = 0;
    long long length = 0; // bytes after the primary header
    long long count = 0;  // headers of the three
    long long walked = 0; // headers met
};

HeadersMet headersMet(const QString& file)
{
    constexpr long long MAX_WALKED = 1000000;
    HeadersMet out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    std::map<long long, long long> seen; // version << 40 | apid << 24 | length -> count
    unsigned char h[6];
    for (qint64 at = 0; out.walked < MAX_WALKED && f.seek(at) && f.read(reinterpret_cast<char*>(h), 6) == 6;) {
        const long long length = (h[4] << 8 | h[5]) + 1;
        long long& n = seen[(long long)(h[0] >> 5) << 40 | (long long)((h[0] & 7) << 8 | h[1]) << 24 | length];
        ++n;
        ++out.walked;
        if (n > out.count) {
            out = {h[0] >> 5, (h[0] & 7) << 8 | h[1], length, n, out.walked};
        }
        at += 6 + length;
    }
    return out;
}

// An archive of bytes that gave no packet: every header was refused by the
// packet types (a missing table says so itself, once).
void reportNothingRead(const PathAlias& path)
{
    const QFileInfo info(path.file());
    const GseLib::PacketTypes& types = GseLib::DataInterpretation::current()->packetTypes;
    const GseLib::TelemetryCache* cache = GseLib::TelemetryFile::sharedCache();
    if (!cache || cache->count() > 0 || info.size() == 0 || types.isEmpty())
        return;
    GseLib::DataInterpretation::current()
        ->sayProblem("cvekutil",
                     {types.source(), 0, GseLib::DefinitionProblem::Kind::Error,
                      QStringLiteral("No packet was read from %1 (%2 bytes): no header fits a type and length of the "
                                     "%3 packet types of %4")
                          .arg(QString::fromStdString(path.absolute()))
                          .arg(info.size())
                          .arg(types.size())
                          .arg(types.source())});
    // Beside it, what the file holds: the line above names only what it lacks.
    const HeadersMet met = headersMet(path.file());
    if (met.walked > 0)
        GseLib::DataInterpretation::current()
            ->sayProblem("cvekutil",
                         {types.source(), 0, GseLib::DefinitionProblem::Kind::Note,
                          QStringLiteral("Walked from its first byte as bare packets, the file holds %1 headers; the "
                                         "most frequent is version %2, APID %3, %4 bytes after the primary header "
                                         "(%5 of them)")
                              .arg(met.walked)
                              .arg(met.version)
                              .arg(met.apid)
                              .arg(met.length)
                              .arg(met.count)});
}

} // namespace

void loadPlugins(const QString& mission)
{
    // One load per mission, so a second instrument's archive finds its own plugins.
    if (missionsSeen.contains(mission.toLower()))
        return;
    missionsSeen.insert(mission.toLower());
    const QList<QRegularExpression> filters{QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                                                   QStringLiteral("%1*").arg(mission)),
                                                               QRegularExpression::CaseInsensitiveOption),
                                            QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                                                   QStringLiteral("Generic*")),
                                                               QRegularExpression::CaseInsensitiveOption)};
    app->loadPlugins({}, filters);
}

namespace {

// Warnings said while definitions load, by component and text: a script that
// opens an archive an hour for a year hears of its database's missing
// revision keyword once, not 8,760 times. Bounded, as the definitions are.
bool loadingDefinitions = false;
QSet<QString> definitionWarningsSaid;
constexpr qsizetype MAX_DEFINITION_WARNINGS = 4096;

bool sayOnce(const LoggerEventMsg& msg)
{
    if (!loadingDefinitions || msg.level != WARN)
        return true;
    const QString key = msg.component + QLatin1Char('\n') + msg.text;
    if (definitionWarningsSaid.contains(key))
        return false;
    if (definitionWarningsSaid.size() < MAX_DEFINITION_WARNINGS)
        definitionWarningsSaid.insert(key);
    return true;
}

struct LoadingDefinitions
{
    LoadingDefinitions() { loadingDefinitions = true; }
    ~LoadingDefinitions() { loadingDefinitions = false; }
};

void startLogger()
{
    if (loggerStarted)
        return;
    app->initializeLogger(LoggerConfig::noLogging());
    // The logger sends and echoes nothing; warnings and errors (a table
    // that cannot be read, a row that names nothing) still reach the script.
    Log::setStandardErrorFloor(WARN);
    Log::setStandardErrorFilter(sayOnce);
    loggerStarted = true;
}

// The places the metadata is looked for: the line before the one that says
// none was found.
std::string metaPlaces(const PathAlias& path)
{
    const QDir dir(path.folder());
    return "Looked for " + path.shown(dir.filePath(GseLib::TmMeta::TM_META_NAME)) + ", then the newest " +
           path.shown(dir.filePath(QStringLiteral("*.meta")));
}

// A path Qt names by an alias only (see pathalias.h) when that cannot be made.
StartupFailure notNameable(const char* what, const PathAlias& path)
{
    return StartupFailure(StartupFailure::Check::PathNotNameable,
                          std::string("The ") + what + " " + printable(path.given()) +
                              " cannot be read: Qt, which reads the archive, names files in the file system's "
                              "encoding (UTF-8), which these bytes are not, and they cannot be reached otherwise (" +
                              path.why() + "). Rename the file or folder, or link to it under such a name");
}

// The start-up's checks of the archive itself, the same on every road. The
// archive as Qt names it: its bytes, or their alias when they are not UTF-8.
std::shared_ptr<const PathAlias> checkArchive(const std::string& telemetryFilename)
{
    using Check = StartupFailure::Check;
    auto path = std::make_shared<const PathAlias>(telemetryFilename);
    if (path->fault() == PathAlias::Fault::NotNameable)
        throw notNameable("path", *path);
    if (path->fault() == PathAlias::Fault::Missing || !QFileInfo::exists(path->file()))
        throw StartupFailure(Check::ArchiveMissing, "tmfile does not exist: " + telemetryFilename);
    // A FIFO, a device or a folder is no archive: reading one would block or never end.
    if (struct stat st; ::stat(telemetryFilename.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw StartupFailure(S_ISDIR(st.st_mode) ? Check::ArchiveIsFolder : Check::ArchiveNotRegular,
                             "tmfile is not a regular file: " + telemetryFilename);
    return path;
}

// What open_tmfile names beside the definitions.
struct OpenOptions
{
    CcsdsGse::NamedTime time;
    long long packetPrefix = -1; // -1: as the definitions say
};

// The mission and the load of its hub: from tm.meta and its configuration
// group, or, with named definitions, the mission of one's own from those alone.
struct MissionStart
{
    GseLib::Mission mission;
    std::function<void()> loadHub;
    // The definitions' path, named while the hub loads (and kept with the archive).
    std::shared_ptr<const PathAlias> definitions;
};

MissionStart missionOfMeta(const PathAlias& path)
{
    using Check = StartupFailure::Check;
    const std::string absolute = path.absolute();
    const GseLib::TmMeta meta(path.folder());
    if (!meta.valid) {
        std::cerr << metaPlaces(path) << std::endl;
        // The system's reason, when it refused an open, on a line of its own before the check's.
        if (!meta.systemError.isEmpty())
            std::cerr << "tm.meta could not be opened: " << utf8(meta.systemError) << std::endl;
        throw StartupFailure(Check::TmMeta, "A valid tm.meta could not be found for " + absolute);
    }
    const QString group = meta.configVekGroup();
    std::optional<GseLib::Mission> mission = GseLib::MissionRegistry::find(meta.mission);
    // A mission filed for its configuration alone cannot be started.
    if (mission && (!mission->factory || !mission->makeCache))
        mission.reset();
    // A mistyped mission names a group nobody wrote: the missions come first,
    // so that the group's lines after them are read in that light. No mission
    // at all has been said by the metadata's reader.
    if (!mission && !meta.mission.isEmpty()) {
        std::cerr << "tm.meta " << path.shown(meta.fileName()) << " names the mission '" << utf8(meta.mission)
                  << "'; this build reads the missions " << utf8(GseLib::MissionRegistry::wordsText()) << std::endl;
    }
    GseLib::ConfigVek::setDefaultGroup(group);
    // The missing-group line names a fixed file: say which file was read.
    if (const auto fault = GseLib::ConfigVek::groupFault(group))
        std::cerr << utf8(GseLib::ConfigVek::describe(*fault, group)) << std::endl;
    if (!GseLib::ConfigVek::verify(group))
        throw StartupFailure(Check::ConfigGroup,
                             utf8(group) + " in .vekconfig.INI either does not exist or is invalid for " + absolute);
    loadPlugins(meta.mission);
    if (!mission)
        throw StartupFailure(Check::Mission, "Unsupported mission " + utf8(meta.mission) + " for " + absolute);
    const GseLib::Mission found = *mission;
    const QStringList patches = meta.patchFiles;
    return {found,
            [found, patches] {
                GseLib::DataInterpretation::init(found.factory(), true, app->pluginManager.data(), patches);
                if (found.hubLoaded)
                    found.hubLoaded();
            },
            nullptr};
}

MissionStart missionOfDefinitions(const std::string& definitions, const OpenOptions& options)
{
    auto path = std::make_shared<const PathAlias>(definitions);
    if (path->fault() == PathAlias::Fault::NotNameable)
        throw notNameable("definitions path", *path);
    if (path->fault() == PathAlias::Fault::Missing)
        throw StartupFailure(StartupFailure::Check::Definitions,
                             "the definitions " + path->absolute() + " do not exist");
    // An XTCE document is told by its name's ".xml", which its own alias has not.
    if (path->byOwnDescriptor() && !QFileInfo(path->file()).isDir())
        throw StartupFailure(StartupFailure::Check::PathNotNameable,
                             "The definitions " + printable(definitions) +
                                 " cannot be read: an XTCE document is read by a name Qt can give, and its own name "
                                 "is not UTF-8. Rename it, or link to it under such a name");
    QString why;
    const std::optional<CcsdsGse::NamedDefinitions> named = CcsdsGse::locateDefinitions(path->file(), why);
    if (!named)
        throw StartupFailure(StartupFailure::Check::Definitions, path->shown(why));
    std::optional<GseLib::Mission> mission = GseLib::MissionRegistry::find(CcsdsGse::MISSION_WORD);
    if (!mission || !mission->makeCache)
        throw StartupFailure(StartupFailure::Check::Mission,
                             "This build has no mission " + utf8(CcsdsGse::MISSION_WORD) + " for " + definitions);
    loadPlugins(CcsdsGse::MISSION_WORD);
    CcsdsGse::NamedDefinitions found = *named;
    if (options.packetPrefix >= 0)
        found.packetPrefix = size_t(options.packetPrefix);
    const CcsdsGse::NamedTime time = options.time;
    return {*mission,
            [found, time] {
                CcsdsGse::loadHub(app->pluginManager.data(), found);
                try {
                    CcsdsGse::applyNamedTime(*GseLib::DataInterpretation::current(), time);
                } catch (const std::invalid_argument& e) {
                    throw BadArgument(e.what());
                }
            },
            path};
}

// The start-up of both roads; a failed check throws before anything of the
// archive opened before is replaced. `checks`, when given, ends when the
// checks have passed: the read's lines are not taken aside.
void startUp(const std::string& telemetryFilename, const std::string& definitions, StderrCapture* checks = nullptr,
             const OpenOptions& options = {})
{
    // What the script printed comes before every line of the start-up.
    flushPythonStreams();
    startLogger();
    const std::shared_ptr<const PathAlias> path = checkArchive(telemetryFilename);
    if (definitions.empty() && (options.time.form != CcsdsGse::NamedTime::Form::None || options.packetPrefix >= 0))
        throw BadArgument("a time or a packet prefix named at the open needs definitions (a definitions folder or "
                          "an XTCE document)");
    if (options.packetPrefix > (long long)(CcsdsGse::CcsdsPrefixedCache::MAX_PREFIX))
        throw BadArgument("a packet prefix is a byte count from 0 to " +
                          std::to_string(CcsdsGse::CcsdsPrefixedCache::MAX_PREFIX));
    const MissionStart start = definitions.empty() ? missionOfMeta(*path) : missionOfDefinitions(definitions, options);
    const GseLib::Mission& mission = start.mission;
    if (checks)
        checks->end();
    try {
        {
            const LoadingDefinitions loading;
            start.loadHub();
        }
        GseLib::TelemetryFile::setSharedCache(mission.makeCache());
        readOnce(*path);
        if (mission.archiveRead)
            mission.archiveRead();
        reportNothingRead(*path);
    } catch (...) {
        // Half-built: the old archive must not be read through the new hub.
        GseLib::TelemetryFile::setSharedCache(nullptr);
        cvekutilIsInitialized = false;
        currentArchive = {};
        throw;
    }
    currentArchive = {path, start.definitions};
    cvekutilIsInitialized = true;
}

} // namespace

void initCVekUtil(std::string telemetryFilename, std::string definitions)
{
    try {
        startUp(telemetryFilename, definitions);
    } catch (const StartupFailure& failure) {
        fail(failure.what());
    }
}

TMFile* openTmFile(const std::string& telemetryFilename, const std::string& definitions)
{
    return openTmFileWith(telemetryFilename, definitions, 0, {}, 0, {}, -1);
}

TMFile* openTmFileWith(const std::string& telemetryFilename, const std::string& definitions, int timeForm,
                       const std::string& timeNames, long long finePerSecond, const std::string& epoch,
                       long long packetPrefix)
{
    OpenOptions options;
    options.packetPrefix = packetPrefix;
    CcsdsGse::NamedTime& time = options.time;
    time.form = CcsdsGse::NamedTime::Form(std::clamp(timeForm, 0, 2));
    time.finePerSecond = finePerSecond;
    time.epoch = QString::fromStdString(epoch);
    for (const QString& name : QString::fromStdString(timeNames).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        time.names.push_back(name.toStdString());
    // A refused archive leaves the one opened before as it was, its group too.
    const QString group = GseLib::ConfigVek::getDefaultGroup();
    // What the checks write to standard error explains a refusal: it travels
    // in the message too (a cluster's client sees only the exception).
    flushPythonStreams();
    StderrCapture checks;
    try {
        startUp(telemetryFilename, definitions, &checks, options);
    } catch (const StartupFailure& failure) {
        std::string lines = checks.end();
        if (cvekutilIsInitialized)
            GseLib::ConfigVek::setDefaultGroup(group);
        while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r'))
            lines.pop_back();
        if (lines.empty())
            throw;
        throw StartupFailure(failure.check, std::string(failure.what()) + "\n" + lines);
    }
    return new TMFile(currentArchive.archive);
}

std::vector<GseLib::DefinitionProblem> writeDefinitions(const std::string& xtce, const std::string& folder,
                                                        bool onlySound)
{
    flushPythonStreams();
    startLogger();
    // A folder Qt cannot name it cannot make either: made here by its bytes
    // (a failure is then said as the alias's).
    if (!PathAlias::nameable(folder))
        ::mkdir(folder.c_str(), 0777);
    const PathAlias document(xtce), target(folder);
    for (const PathAlias* path : {&document, &target}) {
        if (path->fault() == PathAlias::Fault::NotNameable)
            throw notNameable("path", *path);
        if (path->fault() == PathAlias::Fault::Missing)
            throw std::runtime_error(path->absolute() + " cannot be reached: " + path->why());
    }
    try {
        return CcsdsGse::writeDefinitions(document.file(), target.file(), onlySound);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(target.shown(QString::fromStdString(document.shown(QString::fromUtf8(e.what())))));
    }
}

void forgetDefinitionWarnings()
{
    definitionWarningsSaid.clear();
}

void setDamageLineLimit(size_t limit)
{
    DamageLines::setLimit(limit);
}

} // namespace cvekutil
