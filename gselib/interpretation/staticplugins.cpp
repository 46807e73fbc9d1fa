// SPDX-License-Identifier: BSD-3-Clause
// The list of the library's static plugins and its hand-over to Qt at load.
#include "gselib/interpretation/staticplugins.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace GseLib {

namespace {

struct State
{
    std::vector<StaticPluginEntry> entries;
    bool installed = false;
};

// Built on first use: registrations of other objects may come first.
State& state()
{
    static State s;
    return s;
}

bool before(const StaticPluginEntry& a, const StaticPluginEntry& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    return std::strcmp(a.className, b.className) < 0;
}

} // namespace

void StaticPlugins::add(const StaticPluginEntry& entry)
{
    State& s = state();
    s.entries.push_back(entry);
    if (s.installed)
        qRegisterStaticPluginFunction(entry.plugin());
}

std::vector<StaticPluginEntry> StaticPlugins::entries()
{
    return state().entries;
}

void StaticPlugins::install()
{
    State& s = state();
    if (s.installed)
        return;
    s.entries = inRankOrder(std::move(s.entries));
    for (const StaticPluginEntry& entry : s.entries)
        qRegisterStaticPluginFunction(entry.plugin());
    s.installed = true;
}

std::vector<StaticPluginEntry> StaticPlugins::inRankOrder(std::vector<StaticPluginEntry> entries)
{
    // A total order (rank, then name), so no stable sort and its buffer at load.
    std::sort(entries.begin(), entries.end(), before);
    return entries;
}

bool StaticPlugins::ranksDistinct(const std::vector<StaticPluginEntry>& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].rank == entries[j].rank)
                return false;
    return true;
}

namespace {

// Without a priority: built after every registration object of the library.
struct InstallAtLoad
{
    InstallAtLoad() { StaticPlugins::install(); }
};
const InstallAtLoad installAtLoad;

} // namespace

} // namespace GseLib
