// SPDX-License-Identifier: BSD-3-Clause
// The library's static plugins: filed by the libraries that bring them, they
// stand at the head of Qt's static-plugin list in the start-up order, whatever
// order their objects were linked in; one filed later joins the list at once.
#include "gselib/interpretation/staticplugins.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QStaticPlugin>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using GseLib::StaticPluginEntry;
using GseLib::StaticPlugins;

extern const QT_PREPEND_NAMESPACE(QStaticPlugin) qt_static_plugin_GenericDecoderMaker();

namespace {

const std::vector<std::string> START_UP_ORDER = {"GenericDecoderMaker", "GenericTransferFuncMaker",
                                                 "TolvaTransferFuncMaker", "TolvaDecoderMaker"};

std::vector<std::string> qtClassNames()
{
    std::vector<std::string> names;
    for (const QStaticPlugin& p : QPluginLoader::staticPlugins())
        names.push_back(p.metaData().value("className").toString().toStdString());
    return names;
}

std::vector<std::string> namesOf(const std::vector<StaticPluginEntry>& entries)
{
    std::vector<std::string> names;
    for (const StaticPluginEntry& e : entries)
        names.push_back(e.className);
    return names;
}

const QStaticPlugin noPlugin()
{
    return qt_static_plugin_GenericDecoderMaker();
}

} // namespace

// This program registers no plugin of its own: Qt's list is the library's.
TEST(StaticPlugins, TheLibrarysFourStandInStartUpOrderAtTheHeadOfQtsList)
{
    EXPECT_EQ(qtClassNames(), START_UP_ORDER);
    const std::vector<StaticPluginEntry> entries = StaticPlugins::entries();
    EXPECT_EQ(namesOf(entries), START_UP_ORDER);
    EXPECT_TRUE(StaticPlugins::ranksDistinct(entries));
    for (const StaticPluginEntry& e : entries)
        EXPECT_EQ(e.plugin().metaData().value("className").toString().toStdString(), e.className) << e.className;
}

TEST(StaticPlugins, RankDecidesTheOrderNotTheFiling)
{
    const std::vector<StaticPluginEntry> filed = {{40, "D", &noPlugin},
                                                  {10, "A", &noPlugin},
                                                  {30, "C2", &noPlugin},
                                                  {20, "B", &noPlugin},
                                                  {30, "C1", &noPlugin}};
    EXPECT_EQ(namesOf(StaticPlugins::inRankOrder(filed)), (std::vector<std::string>{"A", "B", "C1", "C2", "D"}));
    EXPECT_FALSE(StaticPlugins::ranksDistinct(filed));
    EXPECT_TRUE(StaticPlugins::ranksDistinct({filed[0], filed[1], filed[2]}));
}

TEST(StaticPlugins, OneFiledAfterTheLoadJoinsQtsListAtOnce)
{
    const qsizetype before = QPluginLoader::staticPlugins().size();
    GseLib::StaticPluginRegistration late({5, "GenericDecoderMaker", &noPlugin});
    EXPECT_EQ(QPluginLoader::staticPlugins().size(), before + 1);
    std::vector<std::string> expected = START_UP_ORDER;
    expected.push_back("GenericDecoderMaker");
    EXPECT_EQ(namesOf(StaticPlugins::entries()), expected);
}
