// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The module's process-wide state and its start-up call. The application
// object and the instruments' hub factories are built when the module's file
// is loaded; initCVekUtil binds the process to one archive (its tm.meta,
// configuration group, plugins, hub and shared packet cache). Every Python
// class that reads packets relies on the flag set here.
#include "gselib/database/definitionproblem.h"

#include <QSet>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

class PraxaCoreApp;

namespace KorGse {
class KorDataInterpretationFactory;
}
namespace TolvaGse {
class TolvaDataInterpretationFactory;
}

namespace cvekutil {

extern int argc;
// Built at load time with the interpreter's locale kept (see startup.cpp).
extern PraxaCoreApp* app;
extern bool cvekutilIsInitialized;
extern KorGse::KorDataInterpretationFactory koraDataInterpretationFactory;
extern TolvaGse::TolvaDataInterpretationFactory tolvaDataInterpretationFactory;

class TMFile;

// A failed check of the start-up: the line initCVekUtil writes before it ends
// the process, and which check failed, by which open_tmfile's exception is chosen.
class StartupFailure : public std::runtime_error
{
public:
    enum class Check {
        ArchiveMissing,    // FileNotFoundError
        ArchiveIsFolder,   // IsADirectoryError
        ArchiveNotRegular, // ValueError (a FIFO, a device)
        PathNotNameable,   // ValueError (bytes Qt cannot name a file by)
        TmMeta,            // StartupError, as the three below
        ConfigGroup,
        Mission,
        Definitions // named definitions that are neither a folder nor an XTCE document: FileNotFoundError
    };
    StartupFailure(Check check, const std::string& line) : std::runtime_error(line), check(check) {}
    Check check;
};

// Ends the process with one line on the standard error stream when the file,
// its tm.meta, its configuration group or its mission is not usable. An
// exception while the definitions load leaves no shared cache and the flag clear.
// With `definitions` (a definitions folder or an XTCE document) the archive is
// read as the mission of one's own from those alone, where it lies: no
// tm.meta, configuration group or INIVEK is read (a tm.meta beside it still
// gives TMFile its test id and folder). Empty: tm.meta and its group decide.
// Both paths are bytes as the file system names files (a C++ caller holding
// a QString passes QFile::encodeName of it): bytes that are not UTF-8, which
// no QString names, are reached through descriptor aliases (pathalias.h),
// so every path that exists opens unless no alias can be made (no /proc: the
// PathNotNameable refusal, which says why).
void initCVekUtil(std::string telemetryFilename = "", std::string definitions = "");
// The start-up of open_tmfile: a failed check throws StartupFailure with the
// line initCVekUtil would write, before anything is replaced (the archive
// opened before stays open, its configuration group the default); then the
// archive's TMFile, owned by the caller, whose filename() is the bytes given.
TMFile* openTmFile(const std::string& telemetryFilename, const std::string& definitions = "");
// The same with a packet time named where the definitions time no packet
// (CcsdsGse::NamedTime: form 0 none, 1 CDS, 2 coarse and fine; the names one
// a line) and the bytes before each packet (-1: as the definitions folder
// says); only with definitions, else BadArgument, as is a time that does
// not read.
TMFile* openTmFileWith(const std::string& telemetryFilename, const std::string& definitions, int timeForm,
                       const std::string& timeNames, long long finePerSecond, const std::string& epoch,
                       long long packetPrefix);
// Writes an XTCE document's definitions as a definitions folder (see
// CcsdsGse::writeDefinitions); its notes go to standard error, and are returned.
// With onlySound, a document holding a mistake writes nothing.
std::vector<GseLib::DefinitionProblem> writeDefinitions(const std::string& xtce, const std::string& folder,
                                                        bool onlySound = false);
// Lines of one kind a start-up's read shows (see damagelines.h); 0 for all.
void setDamageLineLimit(size_t limit);
// Forgets the definitions' warnings said so far: the next start-up says its
// own again (a command that reports on each archive apart).
void forgetDefinitionWarnings();
// Loads the plugins "<mission>*" and "Generic*" once per mission (case ignored).
void loadPlugins(const QString& mission);

// The text the not-initialised refusals share.
extern const char* const NOT_INITIALIZED_NO_FILE;

} // namespace cvekutil

// The id range of the meta-marker rules, shown to Python under cvar.
extern const int MIN_META_MARKER_ID;
extern const int MAX_META_MARKER_ID;
