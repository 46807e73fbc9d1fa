// SPDX-License-Identifier: BSD-3-Clause
// Missions filed by the libraries that bring them: found by their mission word
// ignoring case, tried in rank order whatever the filing order, named in the
// start-up's list of known missions, and lending their required keys and
// default paths to the configuration for groups its fixed tables do not know.
#include "gselib/services/missionregistry.h"

#include "gselib/services/configvek.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include "support/qtprinters.h"

namespace CV = GseLib::ConfigVek;
using GseLib::Mission;
using GseLib::MissionRegistry;

namespace {

const QString ZETA = QStringLiteral("zeta");
const QString ALPHA = QStringLiteral("Alpha");
const QString MID = QStringLiteral("mid");

QStringList zetaKeys()
{
    return CV::REQ_KEYS_DEFAULT + QStringList{CV::KEY_DAC_FILE};
}

QStringList zetaPaths(const QString& group, const QString& key)
{
    return {group + "/" + key};
}

QStringList kora2Keys()
{
    return {QStringLiteral("never")};
}

} // namespace

// Filed out of rank order; "KORA" as a group word must lose to the fixed table.
// The library's parts file their own missions: tolva at rank 10, kora at 20
// and the generic ccsds at 30.
GSE_REGISTER_MISSION(
    Zeta, Mission{.rank = 40, .word = &ZETA, .groupWord = "ZETA", .requiredKeys = zetaKeys, .defaultPaths = zetaPaths})
GSE_REGISTER_MISSION(Alpha, Mission{.rank = 5, .word = &ALPHA, .groupWord = "KORA", .requiredKeys = kora2Keys})
GSE_REGISTER_MISSION(Mid, Mission{.rank = 25, .word = &MID})

TEST(MissionRegistry, TriesMissionsByRankAndFindsThemIgnoringCase)
{
    QStringList words;
    for (const Mission& m : MissionRegistry::missions())
        words.append(*m.word);
    EXPECT_EQ(words, (QStringList{"Alpha", "tolva", "kora", "mid", "ccsds", "zeta"}));
    EXPECT_EQ(MissionRegistry::wordsText(), "Alpha, tolva, kora, mid, ccsds and zeta");

    const struct
    {
        const char* word;
        int rank; // 0: none
    } cases[] = {{"zeta", 40}, {"ZETA", 40},  {"alpha", 5}, {"Mid", 25},  {"CCSDS", 30},
                 {"Kora", 20}, {"TOLVA", 10}, {"zet", 0},   {"zetas", 0}, {"", 0}};
    for (const auto& c : cases) {
        const auto m = MissionRegistry::find(c.word);
        EXPECT_EQ(m ? m->rank : 0, c.rank) << c.word;
    }
}

TEST(MissionRegistry, LendsKeysAndPathsOnlyToGroupsTheFixedTablesDoNotKnow)
{
    TestSupport::LogCapture log;
    const struct
    {
        const char* group;
        QStringList keys;
    } cases[] = {
        {"ZETA_FM", zetaKeys()},
        {"my_zeta", zetaKeys()},
        {"KORA_ZETA", CV::REQ_KEYS_KOR}, // the fixed table comes first
        {"KORA", CV::REQ_KEYS_KOR},      // even for a mission's group word
        {"SOMETHING", CV::REQ_KEYS_DEFAULT},
        {"MID", CV::REQ_KEYS_DEFAULT}, // a mission without a group word
    };
    for (const auto& c : cases) {
        CV::setDefaultGroup(c.group);
        EXPECT_EQ(CV::requiredKeys(), c.keys) << c.group;
    }

    EXPECT_EQ(CV::getDefaultPaths("ZETA_FM", CV::KEY_GSE_DIR), QStringList{"ZETA_FM/gse"});
    EXPECT_EQ(CV::getDefaultPaths("ZETA_FM", CV::KEY_DAC_FILE), QStringList{"ZETA_FM/dac_file"});
    // The keys every group shares keep their fixed answer.
    EXPECT_EQ(CV::getDefaultPaths("ZETA_FM", CV::KEY_MCAL_DIR), QStringList{"mcal"});
    EXPECT_EQ(CV::getDefaultPaths("MID", CV::KEY_GSE_DIR), QStringList{});
    EXPECT_EQ(CV::getDefaultPaths(CV::GROUP_KORA, CV::KEY_DAC_FILE), QStringList{"TMDef/KOR_DAC_Conversions.txt"});
}
