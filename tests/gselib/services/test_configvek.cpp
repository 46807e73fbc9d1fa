// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/services/configvek.h"

#include "support/logcapture.h"
#include "support/streamcapture.h"
#include "support/tempdir.h"
#include "support/thrown.h"

#include <QDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace CV = GseLib::ConfigVek;
using TestSupport::ScopedEnv;
using TestSupport::StderrCapture;
using TestSupport::TempDir;
using TestSupport::whatOf;

namespace {

// The tests fill %1 with the group name through QString::arg and compare the result both with the
// thrown text and with the line printed to stderr; an empty name leaves the quotes empty.
const char* MISSING_GROUP = "The following group does not exist in the .vekconfig.INI file: '%1'. "
                            "A valid group is necessary for proper functioning of our software.";

// A private home folder and configuration file for one test.
struct Config
{
    TempDir home;
    // Members are initialised in declaration order, so home exists before homeEnv and ini read its
    // path.
    ScopedEnv homeEnv{"HOME", home.path().toUtf8()};
    // The file is only made by write(), so a Config that never writes leaves INIVEK pointing at a
    // file that does not exist.
    QString ini = home.filePath("conf/my.INI");
    ScopedEnv iniEnv{"INIVEK", ini.toUtf8()};

    // Each call replaces the whole file, which lets a test change the groups between two reads.
    void write(const QByteArray& text) const { home.write("conf/my.INI", text); }
};

} // namespace

// Must run before anything sets a default group: ctest runs each test in its own process.
TEST(ConfigVekState, VerifyWithoutDefaultGroupChecksNothing)
{
    // The default group and its key list are process-wide state; once set, verify() would check
    // keys and this test would prove nothing.
    if (!CV::requiredKeys().isEmpty() || !CV::getDefaultGroup().isEmpty())
        GTEST_SKIP() << "an earlier test of this process set a default group";
    Config c; // no file at all
    StderrCapture err;
    // With no required keys, any group name passes and nothing is printed, even though the file
    // does not exist.
    EXPECT_TRUE(CV::verify("ANY_GROUP"));
    EXPECT_EQ(err.text(), "");
    // An empty group name is still refused, with the missing-group text, before any key is looked
    // at.
    EXPECT_EQ(whatOf([] { CV::verify(""); }), QString(MISSING_GROUP).arg("").toStdString());
}

TEST(ConfigVekPath, FromInivekOrTheHomeFolder)
{
    TempDir home;
    ScopedEnv h("HOME", home.path().toUtf8());
    {
        ScopedEnv e("INIVEK", "/some/where/x.ini");
        EXPECT_EQ(CV::getConfigPath(), "/some/where/x.ini");
    }
    {
        // An empty INIVEK counts as unset, so the path falls back to the home folder's file.
        ScopedEnv e("INIVEK", "");
        EXPECT_EQ(CV::getConfigPath(), home.path() + "/.vekconfig.INI");
    }
    {
        ScopedEnv e("INIVEK", "x");
        // The variable is removed outright, not just emptied, to cover the unset case.
        qunsetenv("INIVEK");
        EXPECT_EQ(CV::getConfigPath(), home.path() + "/.vekconfig.INI");
    }
    // An empty INIVEK really reads the home folder's file.
    home.write(".vekconfig.INI", "[VEK]\ndefault_group=from_home\n");
    ScopedEnv e("INIVEK", "");
    // The value is upper-cased: from_home gives FROM_HOME.
    EXPECT_EQ(CV::getDefaultGroupFromIni(), "FROM_HOME");
}

TEST(ConfigVekRead, GettersGroupsAndKeys)
{
    // Each getter paired with the key it must read from the named group.
    const std::pair<QString (*)(const QString&), const char*> getters[] = {
        {&CV::getSequenceDir, "sequence_root"},
        {&CV::getSeqConfigPath, "seq_config"},
        {&CV::getGsePath, "gse"},
        {&CV::getTmDefinitionsDir, "tm_definitions"},
        {&CV::getTmDatabasePath, "tm_database"},
        {&CV::getDacFilePath, "dac_file"},
        {&CV::getHeaterTablePath, "heater_table"},
        {&CV::getDataRootDir, "data_root"},
        {&CV::getViewersDir, "viewers_root"},
        {&CV::getSclkTablePath, "sclk_table"},
        {&CV::getMcalDir, "mcal_root"},
    };
    QByteArray ini = "[VEK]\ndefault_group=kora_em\n[KORA_EM]\n";
    for (const auto& [getter, key] : getters)
        ini += QByteArray(key) + "=/" + key + "\n";
    Config c;
    c.write(ini + "[other]\ngse=/b\n");
    for (const auto& [getter, key] : getters)
        EXPECT_EQ(getter("KORA_EM"), QString("/") + key) << key;
    EXPECT_EQ(CV::getValue("gse", "other"), "/b");
    EXPECT_EQ(CV::getValue("mcal_root", "other"), ""); // missing key: empty, no error
    // The gse value of the group is joined with configs and the name: /b gives /b/configs/x/.
    EXPECT_EQ(CV::getGseConfigsDir("x", "other"), "/b/configs/x/");

    // Group names are compared case-sensitively.
    StderrCapture err;
    // kora_em differs from the section KORA_EM only in case, yet counts as a missing group.
    const std::string expected = QString(MISSING_GROUP).arg("kora_em").toStdString();
    EXPECT_EQ(whatOf([] { CV::getGsePath("kora_em"); }), expected);
    EXPECT_EQ(err.text(), QString::fromStdString(expected) + "\n");

    // The file is read afresh on every call.
    c.write("[other]\ngse=/changed\n");
    // KORA_EM is gone from the rewritten file, and other now yields the new value.
    EXPECT_EQ(CV::getGsePath("other"), "/changed");
}

TEST(ConfigVekRead, ValueWithUnquotedCommaStaysWhole)
{
    Config c;
    // Unquoted commas stay part of the value, and a quoted value loses its quotes: "/q,r" gives
    // /q,r.
    c.write("[G]\ndata_root=/data/a,b\ngse=/x,y,z\nmcal_root=\"/q,r\"\n");
    EXPECT_EQ(CV::getDataRootDir("G"), "/data/a,b");
    EXPECT_EQ(CV::getGsePath("G"), "/x,y,z");
    EXPECT_EQ(CV::getMcalDir("G"), "/q,r");
}

TEST(ConfigVekRead, MissingFileMeansNoGroups)
{
    Config c;
    StderrCapture err;
    EXPECT_EQ(whatOf([] { CV::getValue("gse", "KORA"); }), QString(MISSING_GROUP).arg("KORA").toStdString());
    EXPECT_EQ(whatOf([] { CV::getDefaultGroupFromIni(); }),
              ("You must define the 'default_group' key under the VEK group in " + c.ini).toStdString());
    // Both calls throw, but only getValue() also prints its message.
    EXPECT_EQ(err.text().count('\n'), 1); // only the missing group is printed
}

TEST(ConfigVekDefaultGroup, FromIniUpperCased)
{
    Config c;
    c.write("[VEK]\ndefault_group=tolva_fm\n");
    EXPECT_EQ(CV::getDefaultGroupFromIni(), "TOLVA_FM");
    // When the key is present, the argument is not used.
    EXPECT_EQ(CV::getDefaultGroupFromIni("ignored"), "TOLVA_FM");

    c.write("[VEK]\ndefault_group=\n");
    EXPECT_EQ(whatOf([] { CV::getDefaultGroupFromIni(); }),
              ("You must define the 'default_group' key under the VEK group in " + c.ini).toStdString());
    // An empty value throws without an argument, and with one it returns an empty string rather
    // than FALLBACK.
    EXPECT_EQ(CV::getDefaultGroupFromIni("fallback"), ""); // present but empty: the default does not apply

    c.write("[VEK]\nother=1\n");
    // Only an absent key lets the argument stand in, upper-cased like a value from the file.
    EXPECT_EQ(CV::getDefaultGroupFromIni("kora"), "KORA");
    EXPECT_EQ(CV::getDefaultGroupFromIni(""), "");
}

TEST(ConfigVekDefaultGroup, MissionTableSelectsRequiredKeys)
{
    TestSupport::LogCapture log;
    // The name is kept as given, in lower case, while the key list is still chosen by its mission
    // word.
    CV::setDefaultGroup("tolva_fm");
    EXPECT_EQ(CV::getDefaultGroup(), "tolva_fm");
    EXPECT_EQ(CV::requiredKeys(), CV::REQ_KEYS_TOLVA);
    EXPECT_EQ(log.texts("configvek", DEBUG), QStringList{"Changed default ConfigVek group to tolva_fm"});

    const struct
    {
        const char* group;
        const QStringList& keys;
    } cases[] = {
        {"RUV_KORA", CV::REQ_KEYS_RUV},   {"RUV_TESTBED", CV::REQ_KEYS_RUV}, {"PELIX_TESTBED", CV::REQ_KEYS_PLX},
        {"xkorax", CV::REQ_KEYS_KOR},     {"Wendo", CV::REQ_KEYS_WND},       {"HOBA_FM", CV::REQ_KEYS_HBA},
        {"jyr", CV::REQ_KEYS_JYR},        {"BIRQ", CV::REQ_KEYS_BIRQ},       {"SOMETHING", CV::REQ_KEYS_DEFAULT},
        {"KORA_TOLVA", CV::REQ_KEYS_KOR},
    };
    for (const auto& t : cases) {
        CV::setDefaultGroup(t.group);
        EXPECT_EQ(CV::requiredKeys(), t.keys) << t.group;
    }

    CV::setDefaultGroup("KORA");
    EXPECT_EQ(CV::requiredKeys().size(), 11);
    CV::setDefaultGroup("");
    EXPECT_EQ(CV::getDefaultGroup(), "");
    // An empty name gives the KOR list, not the default one.
    EXPECT_EQ(CV::requiredKeys(), CV::REQ_KEYS_KOR);
}

TEST(ConfigVekVerify, ChecksEveryRequiredPath)
{
    Config c;
    const QString d = c.home.path();
    QDir().mkpath(d + "/gse");
    QDir().mkpath(d + "/defs");
    QDir().mkpath(d + "/viewers");
    QDir().mkpath(d + "/data");
    c.home.write("defs/db.txt", "x");
    // Five keys with absolute paths under the home folder: db.txt is a file and the rest are
    // folders, so every path exists.
    const QByteArray complete = "gse=" + (d + "/gse").toUtf8() + "\ntm_definitions=" + (d + "/defs").toUtf8() +
                                "\ntm_database=" + (d + "/defs/db.txt").toUtf8() +
                                "\nviewers_root=" + (d + "/viewers").toUtf8() +
                                "\ndata_root=" + (d + "/data").toUtf8() + "\n";
    // BAD_PATH is complete except that tm_database names a file that does not exist.
    const QByteArray badPath = QByteArray(complete).replace("db.txt", "nothing.txt");
    // NO_DATA is the complete text cut just before data_root, so data_root is the only key it
    // lacks. RELATIVE gives the same paths relative to the home folder.
    c.write("[GOOD]\n" + complete + "[NO_DATA]\n" + complete.left(complete.indexOf("data_root")) + "[BAD_PATH]\n" +
            badPath +
            "[RELATIVE]\ngse=gse\n"
            "tm_definitions=defs\ntm_database=defs/db.txt\nviewers_root=viewers\ndata_root=data\n");

    CV::setDefaultGroup("GOOD"); // no mission word: the default key list
    ASSERT_EQ(CV::requiredKeys(), CV::REQ_KEYS_DEFAULT);
    StderrCapture err;
    EXPECT_TRUE(CV::verify("GOOD"));
    EXPECT_FALSE(CV::verify("NO_DATA"));
    EXPECT_FALSE(CV::verify("BAD_PATH"));
    // A group that is not in the file makes verify() return false with the fixed text, whereas an
    // empty name throws.
    EXPECT_FALSE(CV::verify("good"));
    // Each failing key of an existing group is a line of its own naming the
    // key, the group and the real file; only a missing group gets the fixed text.
    const QString where = " in " + c.ini;
    EXPECT_EQ(err.text(), "The key 'data_root' of the group 'NO_DATA'" + where +
                              " is missing\n"
                              "The key 'tm_database' of the group 'BAD_PATH'" +
                              where + " names a path that does not exist: " + d + "/defs/nothing.txt\n" +
                              QString(MISSING_GROUP).arg("good") + "\n");

    // Relative values are taken from the working folder.
    const QString cwd = QDir::currentPath();
    // Relative values are checked against the working folder, which is restored afterwards so
    // other code sees the usual one.
    EXPECT_FALSE(CV::verify("RELATIVE"));
    ASSERT_TRUE(QDir::setCurrent(d));
    EXPECT_TRUE(CV::verify("RELATIVE"));
    QDir::setCurrent(cwd);

    // An empty value is told from a missing key; every failing key is said.
    c.write("[EMPTY]\n" + QByteArray(complete).replace("tm_database=" + (d + "/defs/db.txt").toUtf8(), "tm_database=") +
            "[GOOD]\n" + complete + "[BAD_PATH]\n" + badPath);
    StderrCapture empty;
    EXPECT_FALSE(CV::verify("EMPTY"));
    EXPECT_EQ(empty.text(), "The key 'tm_database' of the group 'EMPTY'" + where + " is empty\n");

    // A mission list asks for more keys than the group has.
    CV::setDefaultGroup("TOLVA");
    StderrCapture more;
    EXPECT_FALSE(CV::verify("GOOD"));
    EXPECT_EQ(more.text(), "The key 'dac_file' of the group 'GOOD'" + where +
                               " is missing\n"
                               "The key 'mcal_root' of the group 'GOOD'" +
                               where + " is missing\n");
    // The same faults as records a caller can act on.
    const QList<CV::KeyFault> faults = CV::keyFaults("GOOD");
    ASSERT_EQ(faults.size(), 2);
    EXPECT_EQ(faults[0].key, "dac_file");
    EXPECT_EQ(faults[0].kind, CV::KeyFault::Kind::Missing);
    EXPECT_EQ(faults[1].key, "mcal_root");
    const QList<CV::KeyFault> wrong = CV::keyFaults("BAD_PATH");
    // Three faults: the bad tm_database path first, then the two keys the TOLVA list adds, which
    // BAD_PATH lacks as well.
    ASSERT_EQ(wrong.size(), 3);
    EXPECT_EQ(wrong[0].kind, CV::KeyFault::Kind::NoSuchPath);
    EXPECT_EQ(wrong[0].value, d + "/defs/nothing.txt");
    // An empty name throws even while a default group is set.
    EXPECT_EQ(whatOf([] { CV::verify(""); }), QString(MISSING_GROUP).arg("").toStdString());
}

TEST(ConfigVekDefaults, CandidatePaths)
{
    TempDir home;
    ScopedEnv h("HOME", home.path().toUtf8());
    const QString hp = home.path();

    // These keys have the same relative candidate whatever the group.
    EXPECT_EQ(CV::getDefaultPaths("ANY", "seq_config"), QStringList{"sequence/config-default.ops"});
    EXPECT_EQ(CV::getDefaultPaths("ANY", "heater_table"), QStringList{"fswTables/heater.txt"});
    EXPECT_EQ(CV::getDefaultPaths("KORA", "gse"),
              (QStringList{hp + "/koragse", hp + "/gse/kora", hp + "/gse/koragse"}));
    EXPECT_EQ(CV::getDefaultPaths("PELIX_TESTBED", "gse"),
              (QStringList{hp + "/pelixgse", hp + "/gse/pelix", hp + "/gse/pelixgse"}));
    // RUV_TESTBED gets one more candidate than the others, the home folder's own gse folder,
    // placed last.
    EXPECT_EQ(CV::getDefaultPaths("RUV_TESTBED", "gse"),
              (QStringList{hp + "/ruv/gse", hp + "/gse/ruv", hp + "/gse/ruvgse", hp + "/gse"}));
    // Here the group is compared exactly, unlike the mission matching of setDefaultGroup().
    EXPECT_TRUE(CV::getDefaultPaths("kora", "gse").isEmpty()); // groups match exactly

    EXPECT_EQ(CV::getDefaultPaths("RUV_TESTBED", "tm_database"), QStringList{"TMDef/RTB_TM_Database.txt"});
    EXPECT_EQ(CV::getDefaultPaths("WENDO", "dac_file"), QStringList{"TMDef/WND_DAC_Conversions.txt"});
    EXPECT_EQ(CV::getDefaultPaths("BIRQ", "sclk_table"), QStringList{"TMDef/BIRQ_SCLK.txt"});
    EXPECT_EQ(CV::getDefaultPaths("HOBA", "dac_file"), QStringList{"TMDef/"});
    // No candidate for a pair gives an empty list, not an error.
    EXPECT_TRUE(CV::getDefaultPaths("TOLVA", "sclk_table").isEmpty());
    EXPECT_TRUE(CV::getDefaultPaths("TOLVA_FM", "tm_database").isEmpty());
    EXPECT_TRUE(CV::getDefaultPaths("KORA", "no_such_key").isEmpty());
}
