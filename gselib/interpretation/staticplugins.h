// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The library's built-in Qt static plugins. Each library files its own from its
// own source with GSE_STATIC_PLUGIN(Class, rank), so the generic layer names
// none of them. When the shared library is loaded they join Qt's static-plugin
// list in ascending rank, before any program's own statics run: every program
// that links the library finds them at the head of
// QPluginLoader::staticPlugins(), in the same order whatever order the linker
// gave their objects. A new plugin takes a rank no other uses; the ranks in
// use and the order they give are pinned by the static-plugin test.
#include <QtPlugin>

#include <vector>

namespace GseLib {

struct StaticPluginEntry
{
    int rank;                        // place in Qt's list: ascending, each rank once
    const char* className;           // the plugin class, as its metadata names it
    const QStaticPlugin (*plugin)(); // as Qt's plugin macro defines it
};

class StaticPlugins
{
public:
    // Files a plugin. Until the library hands its plugins to Qt the entry
    // waits for its turn by rank; afterwards it joins Qt's list at once.
    static void add(const StaticPluginEntry& entry);
    // Every filed plugin, in the order Qt got or will get them.
    static std::vector<StaticPluginEntry> entries();
    // Hands the waiting plugins to Qt in rank order; the library does it once
    // when it is loaded.
    static void install();
    // Ascending rank; the class name breaks a tie.
    static std::vector<StaticPluginEntry> inRankOrder(std::vector<StaticPluginEntry> entries);
    // Whether two entries share a rank: their order would then hang on names.
    static bool ranksDistinct(const std::vector<StaticPluginEntry>& entries);
};

struct StaticPluginRegistration
{
    explicit StaticPluginRegistration(const StaticPluginEntry& entry) { StaticPlugins::add(entry); }
};

} // namespace GseLib

// Registration objects are built before the library's other statics, so all
// of them are filed when the library hands its list to Qt (an object without
// a priority, built after every object with one).
#define GSE_REGISTRATION __attribute__((init_priority(1000)))

// In the plugin's own source: files the plugin class under its rank.
#define GSE_STATIC_PLUGIN(Class, rank)                                                                                 \
    extern const QT_PREPEND_NAMESPACE(QStaticPlugin) qt_static_plugin_##Class();                                       \
    namespace {                                                                                                        \
    GSE_REGISTRATION const GseLib::StaticPluginRegistration                                                            \
        registerStaticPlugin##Class(GseLib::StaticPluginEntry{rank, #Class, &qt_static_plugin_##Class});               \
    }
