// SPDX-License-Identifier: BSD-3-Clause
// The filed missions, kept in rank order.
#include "gselib/services/missionregistry.h"

#include <algorithm>

namespace GseLib {

namespace {

// Built on first use: missions are filed by other objects' construction.
std::vector<Mission>& filed()
{
    // A function-local static is built on its first call, whatever the initialization order of the
    // static registrations in other source files.
    static std::vector<Mission> missions;
    return missions;
}

} // namespace

void MissionRegistry::add(const Mission& mission)
{
    std::vector<Mission>& all = filed();
    // The new mission goes after every mission of equal or lower rank, which keeps the vector
    // sorted; for example, ranks 10 and 30 with 20 added become 10, 20, 30, and a repeated rank
    // lands after the earlier ones.
    const auto at = std::upper_bound(all.begin(), all.end(), mission.rank,
                                     [](int rank, const Mission& m) { return rank < m.rank; });
    all.insert(at, mission);
}

std::vector<Mission> MissionRegistry::missions()
{
    return filed();
}

std::optional<Mission> MissionRegistry::find(const QString& word)
{
    for (const Mission& m : filed())
        if (m.word && m.word->compare(word, Qt::CaseInsensitive) == 0)
            return m;
    return std::nullopt;
}

std::optional<Mission> MissionRegistry::forGroup(const QString& group)
{
    // An empty group word is skipped, because every group name contains the empty string.
    for (const Mission& m : filed())
        if (m.groupWord && *m.groupWord && group.contains(QLatin1String(m.groupWord), Qt::CaseInsensitive))
            return m;
    return std::nullopt;
}

QString MissionRegistry::wordsText()
{
    QStringList words;
    for (const Mission& m : filed())
        if (m.word)
            words.append(*m.word);
    // No words give an empty text, and one word gives that word alone.
    if (words.size() < 2)
        return words.join(QString());
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace GseLib
