// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The missions this build starts. The library (or module) that brings a
// mission files it from its own source with GSE_REGISTER_MISSION, so the
// generic layer names none: the module's start-up tries the filed missions in
// ascending rank against the mission word of tm.meta, and the configuration's
// group check and default paths take a filed mission's keys and paths for the
// groups its fixed tables do not know.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace GseLib {

class DataInterpretationFactory;
class TelemetryCache;

// Filed with designated initializers; what is left out is null (optional).
struct Mission
{
    int rank = 0;                  // tried in ascending rank; each rank once
    const QString* word = nullptr; // tm.meta's mission word, compared ignoring case; read only after start-up
    // The start-up: the hub's factory; then, optional, what the loaded hub
    // (DataInterpretation::current()) needs before the archive is read; a new
    // packet cache of the mission, which becomes the shared cache and reads
    // the archive; then, optional, what follows the read.
    DataInterpretationFactory* (*factory)() = nullptr;
    void (*hubLoaded)() = nullptr;
    TelemetryCache* (*makeCache)() = nullptr;
    void (*archiveRead)() = nullptr;
    // Optional: a group whose name holds groupWord (ignoring case) and that the
    // fixed table of required keys does not match needs requiredKeys(); its
    // default paths for a key come from defaultPaths (the fixed ones first).
    const char* groupWord = nullptr;
    QStringList (*requiredKeys)() = nullptr;
    QStringList (*defaultPaths)(const QString& group, const QString& key) = nullptr;
    // Optional: keys such a group may set; each one it sets must name an
    // existing file or folder, as a required key.
    QStringList (*optionalKeys)() = nullptr;
};

class MissionRegistry
{
public:
    static void add(const Mission& mission);
    // Every filed mission, in ascending rank.
    static std::vector<Mission> missions();
    // The first mission, by rank, whose word is `word` ignoring case.
    static std::optional<Mission> find(const QString& word);
    // The first mission, by rank, whose group word the group's name holds.
    static std::optional<Mission> forGroup(const QString& group);
    // The filed words by rank: "a", "a and b", "a, b and c".
    static QString wordsText();
};

// The start-up parts of a mission whose hub factory and packet cache need no
// arguments: one factory for the process, and a new cache per archive.
template <class Factory, class Cache>
struct DefaultMissionParts
{
    static DataInterpretationFactory* factory()
    {
        static Factory made;
        return &made;
    }
    static TelemetryCache* makeCache() { return new Cache(); }
};

struct MissionRegistration
{
    explicit MissionRegistration(const Mission& mission) { MissionRegistry::add(mission); }
};

} // namespace GseLib

// In the mission's own source, at namespace scope:
// GSE_REGISTER_MISSION(Name, GseLib::Mission{.rank = 30, .word = &WORD, .factory = f, .makeCache = c}).
#define GSE_REGISTER_MISSION(name, ...)                                                                                \
    namespace {                                                                                                        \
    const GseLib::MissionRegistration registerMission##name(__VA_ARGS__);                                              \
    }
