// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/services/configvek.h"

#include "gselib/services/missionregistry.h"
#include "tools/logger/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace GseLib {
namespace ConfigVek {

// The group that holds only the default_group key; the mission groups beside it hold the path keys
// read by getConfigValue.
const QString GROUP_VEK = QStringLiteral("VEK");
const QString KEY_DEFAULT_GROUP = QStringLiteral("default_group");

const QString GROUP_RUV = QStringLiteral("RUV");
const QString GROUP_RTB = QStringLiteral("RUV_TESTBED");
const QString GROUP_PELIX = QStringLiteral("PELIX");
const QString GROUP_PTB = QStringLiteral("PELIX_TESTBED");
const QString GROUP_WENDO = QStringLiteral("WENDO");
const QString GROUP_KORA = QStringLiteral("KORA");
const QString GROUP_HOBA = QStringLiteral("HOBA");
const QString GROUP_JYR = QStringLiteral("JYR");
const QString GROUP_BIRQ = QStringLiteral("BIRQ");
const QString GROUP_TOLVA = QStringLiteral("TOLVA");

const QString KEY_SEQUENCE_DIR = QStringLiteral("sequence_root");
const QString KEY_SEQ_CFG_FILE = QStringLiteral("seq_config");
const QString KEY_GSE_DIR = QStringLiteral("gse");
const QString KEY_TM_DEFINITIONS_DIR = QStringLiteral("tm_definitions");
const QString KEY_TM_DATABASE_FILE = QStringLiteral("tm_database");
const QString KEY_DAC_FILE = QStringLiteral("dac_file");
const QString KEY_HEATER_TABLE_FILE = QStringLiteral("heater_table");
const QString KEY_DATA_ROOT_DIR = QStringLiteral("data_root");
const QString KEY_VIEWERS_ROOT_DIR = QStringLiteral("viewers_root");
const QString KEY_SCLK_TABLE_FILE = QStringLiteral("sclk_table");
const QString KEY_MCAL_DIR = QStringLiteral("mcal_root");

// Covers each of the eleven path keys; keyFaults does not consult it and accepts either a file or
// a folder for any key.
const QMap<QString, bool> VALUE_IS_FILE = {
    {KEY_SEQUENCE_DIR, false},       {KEY_SEQ_CFG_FILE, true},     {KEY_GSE_DIR, false},
    {KEY_TM_DEFINITIONS_DIR, false}, {KEY_TM_DATABASE_FILE, true}, {KEY_DAC_FILE, true},
    {KEY_HEATER_TABLE_FILE, true},   {KEY_DATA_ROOT_DIR, false},   {KEY_VIEWERS_ROOT_DIR, false},
    {KEY_SCLK_TABLE_FILE, true},     {KEY_MCAL_DIR, false},
};

// The five keys every group must set; each mission list below is this list with its own keys
// appended, so these come first in keyFaults' order.
const QStringList REQ_KEYS_DEFAULT = {KEY_GSE_DIR, KEY_TM_DEFINITIONS_DIR, KEY_TM_DATABASE_FILE, KEY_VIEWERS_ROOT_DIR,
                                      KEY_DATA_ROOT_DIR};
const QStringList REQ_KEYS_RUV =
    REQ_KEYS_DEFAULT + QStringList{KEY_DAC_FILE, KEY_HEATER_TABLE_FILE, KEY_SCLK_TABLE_FILE};
const QStringList REQ_KEYS_WND =
    REQ_KEYS_DEFAULT + QStringList{KEY_DAC_FILE, KEY_HEATER_TABLE_FILE, KEY_SCLK_TABLE_FILE};
const QStringList REQ_KEYS_PLX =
    REQ_KEYS_DEFAULT + QStringList{KEY_DAC_FILE, KEY_HEATER_TABLE_FILE, KEY_SCLK_TABLE_FILE};
// KORA's list is the longest, adding six keys, among them the sequence folder and file that no
// other fixed list requires.
const QStringList REQ_KEYS_KOR =
    REQ_KEYS_DEFAULT + QStringList{KEY_SEQUENCE_DIR,      KEY_SEQ_CFG_FILE,    KEY_DAC_FILE,
                                   KEY_HEATER_TABLE_FILE, KEY_SCLK_TABLE_FILE, KEY_MCAL_DIR};
const QStringList REQ_KEYS_TOLVA = REQ_KEYS_DEFAULT + QStringList{KEY_DAC_FILE, KEY_MCAL_DIR};
// These three missions add nothing and require just the default keys.
const QStringList REQ_KEYS_JYR = REQ_KEYS_DEFAULT;
const QStringList REQ_KEYS_HBA = REQ_KEYS_DEFAULT;
const QStringList REQ_KEYS_BIRQ = REQ_KEYS_DEFAULT;

namespace {

// Process-wide state that only setDefaultGroup writes; requiredKeys_ starts empty, so keyFaults
// checks no required keys until a group has been set.
QString defaultGroup;
QStringList requiredKeys_;
QStringList optionalKeys_;

const QString INVALID_GROUP =
    QStringLiteral("The following group does not exist in the .vekconfig.INI file: '%1'. A valid group is "
                   "necessary for proper functioning of our software.");

// Qt reads an INI value holding an unquoted comma as a list; a path such as
// /data/a,b must come back whole.
QString asText(const QVariant& value)
{
    // Joining with ',' rebuilds the text Qt split, so "/data/a,b" read as ["/data/a", "b"] comes
    // back as "/data/a,b".
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// The mission word that selects a group's required keys, in matching order.
const std::pair<QString, const QStringList*>* missionKeys(const QString& group)
{
    // The first row whose word the group name holds wins, so "RUV_TESTBED" takes RUV's keys and
    // "PELIX_TESTBED" PELIX's; a name holding two words takes the earlier row's.
    static const std::pair<QString, const QStringList*> table[] = {
        {QStringLiteral("RUV"), &REQ_KEYS_RUV},   {QStringLiteral("PELIX"), &REQ_KEYS_PLX},
        {QStringLiteral("WENDO"), &REQ_KEYS_WND}, {QStringLiteral("KORA"), &REQ_KEYS_KOR},
        {QStringLiteral("HOBA"), &REQ_KEYS_HBA},  {QStringLiteral("JYR"), &REQ_KEYS_JYR},
        {QStringLiteral("BIRQ"), &REQ_KEYS_BIRQ}, {QStringLiteral("TOLVA"), &REQ_KEYS_TOLVA},
    };
    for (const auto& row : table) {
        // Case-insensitive, unlike the case-sensitive group lookup in getConfigValue, so
        // "kora_lab" also selects KORA's keys here.
        if (group.contains(row.first, Qt::CaseInsensitive))
            return &row;
    }
    return nullptr;
}

// A filed mission's paths for a group the fixed tables do not know.
QStringList missionDefaultPaths(const QString& group, const QString& key)
{
    const auto mission = MissionRegistry::forGroup(group);
    // No registered mission, or one without a defaultPaths function, gives an empty list rather
    // than an error.
    return mission && mission->defaultPaths ? mission->defaultPaths(group, key) : QStringList();
}

QString getConfigValue(const QString& group, const QString& key)
{
    // The file is opened anew on every read, so edits to it show on the next call without a
    // restart.
    QSettings settings(getConfigPath(), QSettings::IniFormat);
    // A group absent from the file writes the missing-group line to standard error and throws
    // std::runtime_error; callers such as verify rely on that throw.
    if (!settings.childGroups().contains(group, Qt::CaseSensitive))
        throwInvalidGroupException(group);
    settings.beginGroup(group);
    // A key absent from the group reads as an empty string, the same as a key set to nothing.
    return asText(settings.value(key, QString()));
}

} // namespace

QString getConfigPath()
{
    const QString fromEnv = QString::fromUtf8(qgetenv("INIVEK"));
    // qgetenv gives an empty array when INIVEK is unset, so unset and set-to-empty both fall back
    // to the home folder.
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir::homePath() + QStringLiteral("/.vekconfig.INI");
}

QString getDefaultGroupFromIni()
{
    const QString path = getConfigPath();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(GROUP_VEK);
    // Upper-cased whatever case the file uses, while getConfigValue matches group names
    // case-sensitively.
    const QString group = asText(settings.value(KEY_DEFAULT_GROUP)).toUpper();
    // Both an absent key and one set to nothing reach this throw.
    if (group.isEmpty()) {
        throw std::runtime_error(QStringLiteral("You must define the '%1' key under the %2 group in %3")
                                     .arg(KEY_DEFAULT_GROUP, GROUP_VEK, path)
                                     .toStdString());
    }
    return group;
}

QString getDefaultGroupFromIni(const QString& defaultValue)
{
    QSettings settings(getConfigPath(), QSettings::IniFormat);
    settings.beginGroup(GROUP_VEK);
    // QSettings returns defaultValue only when the key is absent; a key set to nothing still gives
    // an empty string here.
    return asText(settings.value(KEY_DEFAULT_GROUP, defaultValue)).toUpper();
}

void setDefaultGroup(const QString& group)
{
    defaultGroup = group;
    LOG_DEBUG("configvek", "Changed default ConfigVek group to " << group);
    // An empty group changes defaultGroup but keeps the required and optional lists of the
    // previous group.
    if (group.isEmpty())
        return;
    // Cleared first, so a group matched by the fixed table below ends with no optional keys.
    optionalKeys_.clear();
    if (const auto* row = missionKeys(group)) {
        requiredKeys_ = *row->second;
        return;
    }
    const auto mission = MissionRegistry::forGroup(group);
    // A registered mission without its own requiredKeys function falls back to the five default
    // keys, as does a group no mission claims.
    requiredKeys_ = mission && mission->requiredKeys ? mission->requiredKeys() : REQ_KEYS_DEFAULT;
    if (mission && mission->optionalKeys)
        optionalKeys_ = mission->optionalKeys();
}

QString getDefaultGroup()
{
    return defaultGroup;
}

QStringList requiredKeys()
{
    return requiredKeys_;
}

QStringList optionalKeys()
{
    return optionalKeys_;
}

bool verify(const QString& group)
{
    // An empty group writes the missing-group line and throws out of verify itself, unlike a named
    // but missing group, which returns false.
    if (group.isEmpty())
        throwInvalidGroupException(group);
    QList<KeyFault> faults;
    try {
        faults = keyFaults(group);
    } catch (const std::runtime_error&) {
        // keyFaults threw from getConfigValue, which had already written its line, so nothing more
        // is written here.
        return false; // the missing group has been reported already
    }
    // Every fault is said, so that one run shows all there is to mend.
    for (const KeyFault& fault : faults) {
        const QByteArray line = describe(fault, group).toUtf8() + '\n';
        // Written with fwrite to stderr directly, each fault as one line, before the single flush
        // below.
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    }
    std::fflush(stderr);
    return faults.isEmpty();
}

QList<KeyFault> keyFaults(const QString& group)
{
    QList<KeyFault> faults;
    const QStringList keys = requiredKeys_;
    // Checks the lists as setDefaultGroup left them, not lists chosen for the group passed in, so
    // checking another group uses the default group's keys.
    for (const QString& key : keys) {
        const QString value = getConfigValue(group, key);
        // An existing path passes at once; an empty value never passes, as QFileInfo::exists gives
        // false for an empty path.
        if (QFileInfo::exists(value))
            continue;
        if (!value.isEmpty()) {
            faults.append({key, KeyFault::Kind::NoSuchPath, value});
            continue;
        }
        // getConfigValue gives "" both for an absent key and for one set to nothing, so the group
        // is read again to tell Missing from Empty.
        QSettings settings(getConfigPath(), QSettings::IniFormat);
        settings.beginGroup(group);
        faults.append({key, settings.contains(key) ? KeyFault::Kind::Empty : KeyFault::Kind::Missing, value});
    }
    const QStringList optional = optionalKeys_;
    for (const QString& key : optional) {
        // An optional key that is absent or empty is no fault; only a set value naming no existing
        // path is one.
        const QString value = getConfigValue(group, key);
        if (!value.isEmpty() && !QFileInfo::exists(value))
            faults.append({key, KeyFault::Kind::NoSuchPath, value});
    }
    return faults;
}

QString describe(const KeyFault& fault, const QString& group)
{
    // For example "The key 'gse' of the group 'KORA' in <home>/.vekconfig.INI is missing".
    const QString head = QStringLiteral("The key '%1' of the group '%2' in %3").arg(fault.key, group, getConfigPath());
    switch (fault.kind) {
    case KeyFault::Kind::Missing:
        return head + QStringLiteral(" is missing");
    case KeyFault::Kind::Empty:
        return head + QStringLiteral(" is empty");
    case KeyFault::Kind::NoSuchPath:
        break;
    }
    // Reached only for NoSuchPath; the offending value ends the line.
    return head + QStringLiteral(" names a path that does not exist: ") + fault.value;
}

std::optional<GroupFault> groupFault(const QString& group)
{
    const QString path = getConfigPath();
    const QFileInfo info(path);
    // Tested in order: nothing at the path, then something that is not a regular file, then the
    // group.
    if (!info.exists())
        return GroupFault{GroupFault::Kind::NoFile, path, {}};
    if (!info.isFile())
        return GroupFault{GroupFault::Kind::NotAFile, path, {}};
    const QStringList groups = QSettings(path, QSettings::IniFormat).childGroups();
    // An empty group is always reported as NoGroup, even when the file exists, and the list gives
    // the file's top-level groups for the message.
    if (!group.isEmpty() && groups.contains(group, Qt::CaseSensitive))
        return std::nullopt;
    return GroupFault{GroupFault::Kind::NoGroup, path, groups};
}

QString describe(const GroupFault& fault, const QString& group)
{
    // The fixed file name of the missing-group message hides which file was read.
    const QString head = QStringLiteral("The configuration file %1, %2,")
                             .arg(fault.file, qEnvironmentVariableIsEmpty("INIVEK")
                                                  ? QStringLiteral("the home folder's as INIVEK is not set")
                                                  : QStringLiteral("named by INIVEK"));
    switch (fault.kind) {
    case GroupFault::Kind::NoFile:
        return head + QStringLiteral(" does not exist");
    case GroupFault::Kind::NotAFile:
        return head + QStringLiteral(" is not a file");
    case GroupFault::Kind::NoGroup:
        break;
    }
    // For example " has no group 'KORA'; its groups: VEK, RUV", or "it has none" for a file
    // without groups.
    return head + QStringLiteral(" has no group '%1'; ").arg(group) +
           (fault.groups.isEmpty() ? QStringLiteral("it has none")
                                   : QStringLiteral("its groups: ") + fault.groups.join(QStringLiteral(", ")));
}

void throwInvalidGroupException(const QString& group)
{
    const QString message = INVALID_GROUP.arg(group);
    // The line goes to standard error before the throw, so the message is seen even where the
    // exception is caught quietly.
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    throw std::runtime_error(message.toStdString());
}

QString getValue(const QString& key, const QString& group)
{
    // The arguments are swapped here: callers pass key first, getConfigValue takes the group
    // first.
    return getConfigValue(group, key);
}

QString getSequenceDir(const QString& group)
{
    return getConfigValue(group, KEY_SEQUENCE_DIR);
}
QString getSeqConfigPath(const QString& group)
{
    return getConfigValue(group, KEY_SEQ_CFG_FILE);
}
QString getGsePath(const QString& group)
{
    return getConfigValue(group, KEY_GSE_DIR);
}
QString getTmDefinitionsDir(const QString& group)
{
    return getConfigValue(group, KEY_TM_DEFINITIONS_DIR);
}
QString getTmDatabasePath(const QString& group)
{
    return getConfigValue(group, KEY_TM_DATABASE_FILE);
}
QString getDacFilePath(const QString& group)
{
    return getConfigValue(group, KEY_DAC_FILE);
}
QString getHeaterTablePath(const QString& group)
{
    return getConfigValue(group, KEY_HEATER_TABLE_FILE);
}
QString getDataRootDir(const QString& group)
{
    return getConfigValue(group, KEY_DATA_ROOT_DIR);
}
QString getViewersDir(const QString& group)
{
    return getConfigValue(group, KEY_VIEWERS_ROOT_DIR);
}
QString getSclkTablePath(const QString& group)
{
    return getConfigValue(group, KEY_SCLK_TABLE_FILE);
}
QString getMcalDir(const QString& group)
{
    return getConfigValue(group, KEY_MCAL_DIR);
}

QString getGseConfigsDir(const QString& name, const QString& group)
{
    // Plain concatenation: a "gse" value "/opt/g" and name "x" give "/opt/g/configs/x/"; a value
    // ending in '/' gives a doubled slash.
    return getGsePath(group) + QStringLiteral("/configs/") + name + QLatin1Char('/');
}

QStringList getDefaultPaths(const QString& group, const QString& key)
{
    const QString home = QDir::homePath();
    const QString tmDef = QStringLiteral("TMDef");

    // These seven keys take the same relative default for every group, checked before any group
    // lookup, so an unknown group still gets them without asking the registry.
    if (key == KEY_SEQUENCE_DIR)
        return {QStringLiteral("sequence")};
    if (key == KEY_SEQ_CFG_FILE)
        return {QStringLiteral("sequence/config-default.ops")};
    if (key == KEY_TM_DEFINITIONS_DIR)
        return {tmDef};
    if (key == KEY_HEATER_TABLE_FILE)
        return {QStringLiteral("fswTables/heater.txt")};
    if (key == KEY_DATA_ROOT_DIR)
        return {QStringLiteral("data")};
    if (key == KEY_VIEWERS_ROOT_DIR)
        return {QStringLiteral("Viewers")};
    if (key == KEY_MCAL_DIR)
        return {QStringLiteral("mcal")};

    if (key == KEY_GSE_DIR) {
        // RUV and its testbed share one list of four home-folder candidates, ending with the bare
        // gse folder.
        if (group == GROUP_RUV || group == GROUP_RTB) {
            return {home + QStringLiteral("/ruv/gse"), home + QStringLiteral("/gse/ruv"),
                    home + QStringLiteral("/gse/ruvgse"), home + QStringLiteral("/gse")};
        }
        // The group's own folder word, then its short word.
        static const QMap<QString, std::pair<QString, QString>> words = {
            {GROUP_PELIX, {QStringLiteral("pelixgse"), QStringLiteral("pelix")}},
            {GROUP_PTB, {QStringLiteral("pelixgse"), QStringLiteral("pelix")}},
            {GROUP_WENDO, {QStringLiteral("wendogse"), QStringLiteral("wendo")}},
            {GROUP_KORA, {QStringLiteral("koragse"), QStringLiteral("kora")}},
            {GROUP_HOBA, {QStringLiteral("hobagse"), QStringLiteral("hoba")}},
            {GROUP_JYR, {QStringLiteral("jyrgse"), QStringLiteral("jyr")}},
            {GROUP_BIRQ, {QStringLiteral("birqgse"), QStringLiteral("birq")}},
            {GROUP_TOLVA, {QStringLiteral("tolvagse"), QStringLiteral("tolva")}},
        };
        const auto it = words.constFind(group);
        if (it == words.constEnd())
            return missionDefaultPaths(group, key);
        // Three candidates in this order; KORA gives <home>/koragse, <home>/gse/kora, then
        // <home>/gse/koragse.
        return {home + QLatin1Char('/') + it->first, home + QStringLiteral("/gse/") + it->second,
                home + QStringLiteral("/gse/") + it->first};
    }

    // File names per group: database, DAC table, clock table. An empty DAC
    // name stands for the definitions folder itself; an empty clock name for none.
    struct Files
    {
        const char* database;
        const char* dac;
        const char* sclk;
    };
    static const QMap<QString, Files> files = {
        {GROUP_RUV, {"RUV_TM_Database.txt", "RUV_DAC_Conversions.txt", "RUV_SCLK.txt"}},
        {GROUP_RTB, {"RTB_TM_Database.txt", "RTB_DAC_Conversions.txt", "RTB_SCLK.txt"}},
        {GROUP_PELIX, {"PLX_TM_Database.txt", "PLX_DAC_Conversions.txt", "PLX_SCLK.txt"}},
        {GROUP_PTB, {"PTB_TM_Database.txt", "PTB_DAC_Conversions.txt", "PTB_SCLK.txt"}},
        {GROUP_WENDO, {"WND_TM_Database.txt", "WND_DAC_Conversions.txt", "WND_SCLK.txt"}},
        {GROUP_KORA, {"KOR_TM_Database.txt", "KOR_DAC_Conversions.txt", "KOR_SCLK.txt"}},
        {GROUP_HOBA, {"HBA_TM_Database.txt", "", "HBA_SCLK.txt"}},
        {GROUP_JYR, {"JYR_TM_Database.txt", "", "JYR_SCLK.txt"}},
        {GROUP_BIRQ, {"BIRQ_TM_Database.txt", "", "BIRQ_SCLK.txt"}},
        {GROUP_TOLVA, {"TOLVA_TM_Database.txt", "TOLVA_DAC_Conversions.txt", nullptr}},
    };
    const auto it = files.constFind(group);
    // A group in neither fixed table asks the registered mission for these three keys.
    if (it == files.constEnd())
        return missionDefaultPaths(group, key);
    if (key == KEY_TM_DATABASE_FILE)
        return {tmDef + QLatin1Char('/') + QLatin1String(it->database)};
    if (key == KEY_DAC_FILE)
        return {tmDef + QLatin1Char('/') + QLatin1String(it->dac)};
    // TOLVA's null clock name fails this test and gets the empty list below.
    if (key == KEY_SCLK_TABLE_FILE && it->sclk)
        return {tmDef + QLatin1Char('/') + QLatin1String(it->sclk)};
    // Also reached by any key not handled above.
    return {};
}

} // namespace ConfigVek
} // namespace GseLib
