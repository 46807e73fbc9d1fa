// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/pluginmanager.h"

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "testgreeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QStaticPlugin>
#include <gtest/gtest.h>

#include <memory>

// Static plugins of this test program. The moc output of this file holds their
// metadata; the registrations below mix instance functions and metadata so that
// one class appears with several versions.
class TestStaticAlpha : public QObject, public TestCounterInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TestCounterInterface_iid FILE "testplugin/static_alpha_v1.json")
    Q_INTERFACES(TestCounterInterface)

public:
    int count() const override { return 1; }
};

// Supplies only the version 2.0 metadata. Its IID matches no test interface, and the registration
// below swaps its instance function for one that makes a TestStaticAlpha, so this record pairs v2
// metadata with an Alpha object.
class TestStaticAlphaV2Meta : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.praxa.test.Unused" FILE "testplugin/static_alpha_v2.json")
};

// A static greeter whose metadata has no version, so the duplicate check must treat an empty
// version as a value.
class TestStaticBeta : public QObject, public TestGreeterInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TestGreeterInterface_iid FILE "testplugin/static_beta.json")
    Q_INTERFACES(TestGreeterInterface)

public:
    QString greet() const override { return QStringLiteral("beta"); }
};

// moc emits one such function for each class with Q_PLUGIN_METADATA. They are declared here so the
// records can be copied and edited before registration, instead of being imported unchanged.
extern const QStaticPlugin qt_static_plugin_TestStaticAlpha();
extern const QStaticPlugin qt_static_plugin_TestStaticAlphaV2Meta();
extern const QStaticPlugin qt_static_plugin_TestStaticBeta();

namespace {

// Each pair of template arguments gets its own static QPointer, so <TestStaticAlpha, 2> and
// <TestStaticAlpha, 3> yield two distinct objects of the same class. If the object is deleted, the
// QPointer becomes null and the next call builds a new one, so no deleted object is handed out.
template <typename T, int N>
QObject* extraInstance()
{
    static QPointer<QObject> object;
    if (!object)
        object = new T;
    return object;
}

// Registration order: Alpha 1.0, Alpha 2.0 (another object), Alpha 1.0 again
// (a third object), Beta without version, Beta without version again.
struct RegisterTestStaticPlugins
{
    // Runs during static initialisation, before main, so QPluginLoader::staticPlugins already
    // holds these five records when any test starts.
    RegisterTestStaticPlugins()
    {
        qRegisterStaticPluginFunction(qt_static_plugin_TestStaticAlpha());
        // The record is copied and its instance function replaced; the metadata stays that of the
        // V2 class.
        QStaticPlugin alpha2 = qt_static_plugin_TestStaticAlphaV2Meta();
        alpha2.instance = &extraInstance<TestStaticAlpha, 2>;
        qRegisterStaticPluginFunction(alpha2);
        QStaticPlugin alpha3 = qt_static_plugin_TestStaticAlpha();
        alpha3.instance = &extraInstance<TestStaticAlpha, 3>;
        qRegisterStaticPluginFunction(alpha3);
        qRegisterStaticPluginFunction(qt_static_plugin_TestStaticBeta());
        QStaticPlugin beta2 = qt_static_plugin_TestStaticBeta();
        beta2.instance = &extraInstance<TestStaticBeta, 2>;
        qRegisterStaticPluginFunction(beta2);
    }
} registerTestStaticPlugins;

// The Qt version text as the manager logs it for these plugins: major and minor of the build with
// patch 0. Building against Qt 6.5 gives "6.5.0".
const QString QT_TEXT = QStringLiteral("%1.%2.0").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR);

QString prop(const QObject* o, const char* name)
{
    return o->property(name).toString();
}

// Passes only class names that begin with "Test", so static plugins from the rest of the program
// stay out of the counts.
QRegularExpression onlyTests()
{
    return QRegularExpression(QStringLiteral("^Test"));
}

// Copies a built test plugin into a folder under the given file name.
QString placePlugin(const TestSupport::TempDir& tmp, const QString& relPath, const char* built)
{
    // Returns the absolute path because the log lines and the path property compare against that
    // exact text. It throws rather than using ASSERT, since gtest's ASSERT macros only work in
    // functions that return void.
    const QString target = tmp.filePath(relPath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFile::copy(QString::fromUtf8(built), target))
        throw std::runtime_error("cannot copy the test plugin");
    return QFileInfo(target).absoluteFilePath();
}

// Each listed object is cast back to the interface through the IID declared with
// Q_DECLARE_INTERFACE.
QList<TestGreeterInterface*> greeters(const PluginManager& m)
{
    QList<TestGreeterInterface*> out;
    for (QObject* o : m.loadedPluginsAsQObject<TestGreeterInterface>())
        out << qobject_cast<TestGreeterInterface*>(o);
    return out;
}

// A manager with a parent, as the application object makes it.
struct Managed
{
    // Deleting the owner deletes the manager as its Qt child. The tests show that the manager's
    // loaders are also parented to this owner.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    PluginManager* manager = new PluginManager(owner.get());
};

} // namespace

TEST(PluginManagerText, FiltersStringMatchAndQtVersion)
{
    PluginManager m;
    // With no filters the text is "[]" and every class name passes.
    EXPECT_EQ(m.filtersString(), "[]");
    EXPECT_TRUE(m.matchesFilter("Anything"));

    m.setClassFilters({QRegularExpression("A"), QRegularExpression("^B$")});
    EXPECT_EQ(m.filtersString(), "['A', '^B$']");
    EXPECT_TRUE(m.matchesFilter("xAx")); // unanchored: anywhere in the name
    EXPECT_TRUE(m.matchesFilter("B"));
    EXPECT_FALSE(m.matchesFilter("BB"));
    EXPECT_FALSE(m.matchesFilter("a")); // case-sensitive unless the expression says otherwise

    // The start-up's wildcard filters: anchored and case-insensitive.
    m.setClassFilters({QRegularExpression(QRegularExpression::wildcardToRegularExpression("kora*"),
                                          QRegularExpression::CaseInsensitiveOption)});
    // wildcardToRegularExpression anchors the pattern at both ends, so a name that only contains
    // the text, like "GenericKora", fails.
    EXPECT_TRUE(m.matchesFilter("KoraDecoderMaker"));
    EXPECT_FALSE(m.matchesFilter("GenericKora"));

    // The version field packs one byte each for major, minor and patch: 0x060503 gives 6.5.3.
    EXPECT_EQ(m.metaQtVersionToString(QJsonObject{{"version", 0x060503}}), "6.5.3");
    // The byte above the three is ignored, so 0x7f060503 still reads as 6.5.3.
    EXPECT_EQ(m.metaQtVersionToString(QJsonObject{{"version", 0x7f060503}}), "6.5.3");
    // A missing field reads as 0 and gives "0.0.0".
    EXPECT_EQ(m.metaQtVersionToString(QJsonObject{}), "0.0.0");
}

TEST(PluginManagerStatic, KeepsOneObjectPerClassAndVersion)
{
    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({onlyTests()});
    TestSupport::LogCapture log;

    // Alpha 1.0, Alpha 2.0 and Beta are kept; the second Alpha 1.0 and the second
    // Beta (both without version) are duplicates.
    EXPECT_EQ(m.loadPlugins(QStringList{}), 3);
    const QStringList lines = log.texts("plugin_manager", DEBUG);
    ASSERT_GE(lines.size(), 2);
    // The log opens with the static heading (which names the filters) and, as checked below, ends
    // with the dynamic heading, even when no folder is given.
    EXPECT_EQ(lines.first(), "Loading static plugins that match ['^Test']...");
    EXPECT_TRUE(lines.contains("Loaded static plugin: CLASS=TestStaticAlpha VERSION=1.0 QT_VERSION=" + QT_TEXT));
    EXPECT_TRUE(lines.contains("Loaded static plugin: CLASS=TestStaticAlpha VERSION=2.0 QT_VERSION=" + QT_TEXT));
    EXPECT_TRUE(lines.contains("Loaded static plugin: CLASS=TestStaticBeta VERSION= QT_VERSION=" + QT_TEXT));
    EXPECT_EQ(log.count("Duplicate static plugin found: CLASS=TestStaticAlpha FILEPATH=TestStaticAlpha "
                        "VERSION=1.0 QT_VERSION=" +
                        QT_TEXT),
              1);
    EXPECT_EQ(log.count("Duplicate static plugin found: CLASS=TestStaticBeta FILEPATH=TestStaticBeta "
                        "VERSION= QT_VERSION=" +
                        QT_TEXT),
              1);
    EXPECT_EQ(lines.last(), "Loading dynamic plugins that match ['^Test']...");

    const QList<QObject*> counters = m.loadedPluginsAsQObject<TestCounterInterface>();
    // Listing keeps registration order: version 1.0 first, then 2.0.
    ASSERT_EQ(counters.size(), 2);
    EXPECT_EQ(prop(counters[0], PluginManager::PROPERTY_PLUGIN_VERSION), "1.0");
    EXPECT_EQ(prop(counters[1], PluginManager::PROPERTY_PLUGIN_VERSION), "2.0");
    EXPECT_NE(counters[0], counters[1]);
    const QList<QObject*> beta = m.loadedPluginsAsQObject<TestGreeterInterface>();
    ASSERT_EQ(beta.size(), 1);
    // A static plugin has no file, so its class name stands in as the path and "static" as the
    // file name.
    EXPECT_EQ(prop(beta[0], PluginManager::PROPERTY_PLUGIN_PATH), "TestStaticBeta");
    EXPECT_EQ(prop(beta[0], PluginManager::PROPERTY_PLUGIN_FILENAME), "static");
    EXPECT_EQ(prop(beta[0], PluginManager::PROPERTY_PLUGIN_CLASS), "TestStaticBeta");
    EXPECT_EQ(prop(beta[0], PluginManager::PROPERTY_PLUGIN_QT_VERSION), QT_TEXT);
    const QJsonObject meta = beta[0]->property(PluginManager::PROPERTY_PLUGIN_METADATA).toJsonObject();
    EXPECT_EQ(meta.value("className").toString(), "TestStaticBeta");
    EXPECT_EQ(meta.value("MetaData").toObject().value("name").toString(), "beta without a version");

    // A second load finds all three again: duplicates, nothing added.
    log.clear();
    // The second load finds all five records as duplicates, including the three kept ones, and
    // adds nothing.
    EXPECT_EQ(m.loadPlugins(QStringList{}), 0);
    EXPECT_EQ(log.count("Duplicate static plugin found: CLASS=TestStatic"), 5);
    EXPECT_EQ(log.count("Loaded static plugin"), 0);
    EXPECT_EQ(m.loadedPluginsAsQObject<TestCounterInterface>().size(), 2);

    // Filters that no class passes add nothing and print no per-plugin line.
    Managed other;
    other.manager->setClassFilters({QRegularExpression("^NoSuchClass$")});
    log.clear();
    EXPECT_EQ(other.manager->loadPlugins(QStringList{}), 0);
    // When no class passes, only the static and dynamic headings are logged.
    EXPECT_EQ(log.texts("plugin_manager").size(), 2);
}

TEST(PluginManagerStatic, NoFiltersKeepsEveryRegisteredClass)
{
    Managed mm;
    TestSupport::LogCapture log;
    const int n = mm.manager->loadPlugins(QStringList{});
    EXPECT_EQ(log.texts("plugin_manager").first(), "Loading static plugins...");
    EXPECT_EQ(log.texts("plugin_manager").last(), "Loading dynamic plugins...");
    // Every registered record but the two test duplicates.
    EXPECT_EQ(n, QPluginLoader::staticPlugins().size() - 2);
}

TEST(PluginManagerDynamic, LoadsPluginsAndReportsFilesThatAreNone)
{
    TestSupport::TempDir tmp;
    const QString path = placePlugin(tmp, "a/libgreeter.so", GSE_TEST_PLUGIN_V1);
    tmp.write("a/notes.txt", "not a plugin\n");
    tmp.write("a/sub/libother.so", "in a sub-folder: not searched");
    const QString folder = tmp.filePath("a");

    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({onlyTests()});
    TestSupport::LogCapture log;
    // Three static plugins plus the one library. notes.txt fails to load, and the sub-folder is
    // not searched.
    EXPECT_EQ(m.loadPlugins(QStringList{folder}), 3 + 1);

    EXPECT_EQ(log.count("Searching for plugins in: " + folder), 1);
    const QStringList notes = log.texts("plugin_manager", DEBUG).filter("Could not load plugin: ");
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith("Could not load plugin: notes.txt Reason: "));
    // The reason from the loader must follow the prefix and not be empty.
    EXPECT_GT(notes[0].size(), QString("Could not load plugin: notes.txt Reason: ").size());
    EXPECT_EQ(log.count("Loaded plugin: CLASS=TestGreeterPlugin FILEPATH=" + path +
                        " VERSION=1.0.0 QT_VERSION=" + QT_TEXT),
              1);

    // Listing: the static greeter first, then the dynamic one.
    const QList<QObject*> objects = m.loadedPluginsAsQObject<TestGreeterInterface>();
    // Static plugins are listed before dynamic ones.
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(prop(objects[0], PluginManager::PROPERTY_PLUGIN_FILENAME), "static");
    QObject* dyn = objects[1];
    EXPECT_EQ(qobject_cast<TestGreeterInterface*>(dyn)->greet(), "v1");
    EXPECT_EQ(prop(dyn, PluginManager::PROPERTY_PLUGIN_PATH), path);
    EXPECT_EQ(prop(dyn, PluginManager::PROPERTY_PLUGIN_FILENAME), "libgreeter.so");
    EXPECT_EQ(prop(dyn, PluginManager::PROPERTY_PLUGIN_CLASS), "TestGreeterPlugin");
    EXPECT_EQ(prop(dyn, PluginManager::PROPERTY_PLUGIN_VERSION), "1.0.0");
    EXPECT_EQ(dyn->property(PluginManager::PROPERTY_PLUGIN_METADATA).toJsonObject().value("IID").toString(),
              TestGreeterInterface_iid);
    // The dynamic greeter implements no other interface.
    for (QObject* o : m.loadedPluginsAsQObject<TestCounterInterface>())
        EXPECT_EQ(prop(o, PluginManager::PROPERTY_PLUGIN_FILENAME), "static");

    // The loader belongs to the manager's parent, not to the manager.
    EXPECT_TRUE(m.findChildren<QPluginLoader*>().isEmpty());
    // The manager creates each QPluginLoader as a child of its own parent.
    EXPECT_FALSE(mm.owner->findChildren<QPluginLoader*>().isEmpty());
}

TEST(PluginManagerDynamic, FilteredOutPluginIsNeitherListedNorCounted)
{
    TestSupport::TempDir tmp;
    placePlugin(tmp, "f/libgreeter.so", GSE_TEST_PLUGIN_V1);
    Managed mm;
    mm.manager->setClassFilters({QRegularExpression("^TestStaticBeta$")});
    TestSupport::LogCapture log;
    // Only the static Beta passes. The dynamic class is filtered out before any log line names it.
    EXPECT_EQ(mm.manager->loadPlugins(QStringList{tmp.filePath("f")}), 1);
    EXPECT_EQ(log.count("TestGreeterPlugin"), 0);
    EXPECT_EQ(greeters(*mm.manager).size(), 1);
    EXPECT_EQ(greeters(*mm.manager).first()->greet(), "beta");
}

TEST(PluginManagerDynamic, LaterFileOfTheSameNameReplacesTheEarlier)
{
    TestSupport::TempDir tmp;
    const QString p1 = placePlugin(tmp, "one/libgreeter.so", GSE_TEST_PLUGIN_V1);
    const QString p2 = placePlugin(tmp, "two/libgreeter.so", GSE_TEST_PLUGIN_V2);

    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    TestSupport::LogCapture log;
    // Both files load and both count, giving 2, but the second file of the same name replaces the
    // first: that one is logged as a duplicate and unloaded.
    EXPECT_EQ(m.loadPlugins(QStringList{tmp.filePath("one"), tmp.filePath("two")}), 2);

    EXPECT_EQ(log.count("Duplicate plugin found: CLASS=TestGreeterPlugin FILEPATH=" + p1 +
                        " VERSION=1.0.0 QT_VERSION=" + QT_TEXT),
              1);
    EXPECT_EQ(log.count("Unloading plugin: CLASS=TestGreeterPlugin FILEPATH=" + p1 +
                        " VERSION=1.0.0 QT_VERSION=" + QT_TEXT),
              1);
    const QList<TestGreeterInterface*> g = greeters(m);
    ASSERT_EQ(g.size(), 1);
    EXPECT_EQ(g[0]->greet(), "v2");
    EXPECT_EQ(prop(m.loadedPluginsAsQObject<TestGreeterInterface>()[0], PluginManager::PROPERTY_PLUGIN_PATH), p2);
    // The replaced loader was deleted: only the kept one is left below the parent.
    EXPECT_EQ(mm.owner->findChildren<QPluginLoader*>().size(), 1);
}

TEST(PluginManagerDynamic, SameFolderTwiceKeepsOneLoader)
{
    TestSupport::TempDir tmp;
    placePlugin(tmp, "d/libgreeter.so", GSE_TEST_PLUGIN_V1);
    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    ASSERT_EQ(m.loadPlugins(QStringList{tmp.filePath("d")}), 1);
    TestSupport::LogCapture log;
    // The folder again, also written differently: the listed file is skipped.
    EXPECT_EQ(m.loadPlugins(QStringList{tmp.filePath("d"), tmp.filePath("d/../d/")}), 0);
    EXPECT_EQ(log.count("Duplicate plugin found"), 0);
    EXPECT_EQ(log.count("Unloading plugin"), 0);
    const QList<TestGreeterInterface*> g = greeters(m);
    ASSERT_EQ(g.size(), 1);
    EXPECT_EQ(g[0]->greet(), "v1"); // still loaded and usable
    EXPECT_EQ(mm.owner->findChildren<QPluginLoader*>().size(), 1);
}

TEST(PluginManagerDynamic, UnloadsByFolder)
{
    TestSupport::TempDir tmp;
    const QString a = placePlugin(tmp, "a/libgreeter_a.so", GSE_TEST_PLUGIN_V1);
    placePlugin(tmp, "b/libgreeter_b.so", GSE_TEST_PLUGIN_V2);
    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    ASSERT_EQ(m.loadPlugins(QStringList{tmp.filePath("a"), tmp.filePath("b")}), 2);
    ASSERT_EQ(greeters(m).size(), 2);

    TestSupport::LogCapture log;
    // An empty list unloads nothing and logs nothing, not even a heading.
    EXPECT_EQ(m.unloadPlugins(QStringList{}), 0);
    EXPECT_TRUE(log.messages().isEmpty());

    EXPECT_EQ(m.unloadPlugins(tmp.filePath("empty")), 0);
    // A folder with nothing loaded from it logs only its heading.
    EXPECT_EQ(log.texts("plugin_manager"), QStringList{"Unloading plugins from: " + tmp.filePath("empty")});

    // A path with "." and ".." parts names the same folder.
    log.clear();
    // "b/./../a" resolves to the a folder, so only its plugin is unloaded.
    EXPECT_EQ(m.unloadPlugins(tmp.filePath("b/./../a")), 1);
    EXPECT_EQ(log.count("Unloading plugin: CLASS=TestGreeterPlugin FILEPATH=" + a + " VERSION=1.0.0"), 1);
    ASSERT_EQ(greeters(m).size(), 1);
    EXPECT_EQ(greeters(m)[0]->greet(), "v2");
    // The folder is no longer listed, so a second unload finds nothing.
    EXPECT_EQ(m.unloadPlugins(tmp.filePath("a")), 0);

    // The folder can be loaded again after it was unloaded.
    EXPECT_EQ(m.loadPlugins(QStringList{tmp.filePath("a")}), 1);
    // The count covers both folders of the list.
    EXPECT_EQ(m.unloadPlugins(QStringList{tmp.filePath("a"), tmp.filePath("b")}), 2);
    EXPECT_TRUE(greeters(m).isEmpty());
    EXPECT_TRUE(mm.owner->findChildren<QPluginLoader*>().isEmpty());
}

TEST(PluginManagerDynamic, FailedUnloadKeepsTheLoaderListed)
{
    TestSupport::TempDir tmp;
    placePlugin(tmp, "s/libgreeter.so", GSE_TEST_PLUGIN_V1);
    Managed mm;
    PluginManager& m = *mm.manager;
    // A first load whose filters reject the class leaves its loader holding the library.
    m.setClassFilters({QRegularExpression("^NoSuchClass$")});
    // The rejected class still leaves its loader holding the library. The second load then makes a
    // second loader for the same file.
    ASSERT_EQ(m.loadPlugins(QStringList{tmp.filePath("s")}), 0);
    m.setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    ASSERT_EQ(m.loadPlugins(QStringList{tmp.filePath("s")}), 1);

    TestSupport::LogCapture log;
    // Qt's unload fails while another loader of the same library still has it loaded. The manager
    // then counts nothing and keeps the plugin usable.
    EXPECT_EQ(m.unloadPlugins(tmp.filePath("s")), 0);
    const QStringList failed = log.texts("plugin_manager", DEBUG).filter("Failed to unload plugin: ");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith("Failed to unload plugin:  Reason: "));
    const QList<TestGreeterInterface*> g = greeters(m);
    ASSERT_EQ(g.size(), 1);
    EXPECT_EQ(g[0]->greet(), "v1");
    // Both loaders stay alive under the owner.
    EXPECT_EQ(mm.owner->findChildren<QPluginLoader*>().size(), 2);
}

TEST(PluginManagerDynamic, UnloadPluginAndDestructor)
{
    TestSupport::LogCapture log;
    PluginManager bare;
    // A null loader returns false before anything is logged.
    EXPECT_FALSE(bare.unloadPlugin(nullptr));
    EXPECT_TRUE(log.messages().isEmpty());

    TestSupport::TempDir tmp;
    placePlugin(tmp, "u/libgreeter.so", GSE_TEST_PLUGIN_V1);
    Managed mm;
    mm.manager->setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    ASSERT_EQ(mm.manager->loadPlugins(QStringList{tmp.filePath("u")}), 1);
    const QList<QPluginLoader*> loaders = mm.owner->findChildren<QPluginLoader*>();
    ASSERT_EQ(loaders.size(), 1);
    QPointer<QPluginLoader> loader = loaders[0];
    ASSERT_TRUE(loader->isLoaded());

    // Destroying the manager unloads its plugins but leaves the loaders to the parent.
    delete mm.manager;
    ASSERT_FALSE(loader.isNull());
    EXPECT_FALSE(loader->isLoaded());
}

TEST(PluginManagerDynamic, UnloadPluginCalledFromOutsideForgetsTheLoader)
{
    TestSupport::TempDir tmp;
    placePlugin(tmp, "o/libgreeter.so", GSE_TEST_PLUGIN_V1);
    Managed mm;
    PluginManager& m = *mm.manager;
    m.setClassFilters({QRegularExpression("^TestGreeterPlugin$")});
    ASSERT_EQ(m.loadPlugins(QStringList{tmp.filePath("o")}), 1);
    QPluginLoader* loader = mm.owner->findChildren<QPluginLoader*>().value(0);
    ASSERT_NE(loader, nullptr);
    // After unloadPlugin deletes the loader, the manager no longer lists it, so neither the
    // listing nor the folder unload touches the deleted object.
    EXPECT_TRUE(m.unloadPlugin(loader)); // deletes the loader
    EXPECT_TRUE(greeters(m).isEmpty());  // and the listing does not touch it
    EXPECT_EQ(m.unloadPlugins(tmp.filePath("o")), 0);
}

TEST(PluginManagerFolders, DefaultFolderFollowsTheBundleRule)
{
    TestSupport::TempDir tmp;
    const QString fallback = "/fallback/plugins";
    QDir().mkpath(tmp.filePath("plain/plugins"));
    QDir().mkpath(tmp.filePath("App.app/Contents/MacOS"));
    QDir().mkpath(tmp.filePath("App.app/Contents/plugins"));
    QDir().mkpath(tmp.filePath("lower/Contents/macos"));
    QDir().mkpath(tmp.filePath("lower/Contents/plugins"));
    QDir().mkpath(tmp.filePath("bare/bin"));
    QDir().mkpath(tmp.filePath("both/MacOS/plugins"));
    tmp.write("file/plugins", "a file, not a folder");

    // A "plugins" folder beside the program's folder is taken as it is.
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("plain"), fallback), tmp.filePath("plain/plugins"));
    // A folder named MacOS, in any letter case, inside Contents uses the plugins folder next to it
    // under Contents.
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("App.app/Contents/MacOS"), fallback),
              tmp.filePath("App.app/Contents/plugins"));
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("lower/Contents/macos"), fallback),
              tmp.filePath("lower/Contents/plugins"));
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("bare/bin"), fallback), fallback);
    // A MacOS folder looks one level up only, even when it has "plugins" itself.
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("both/MacOS"), fallback), fallback);
    // A plain file named "plugins" is not a folder, so the fallback is used.
    EXPECT_EQ(PluginManager::defaultPluginFolder(tmp.filePath("file"), fallback), fallback);
}

TEST(PluginManagerFolders, EmptyPathMeansTheDefaultFolder)
{
    // Made absolute because the log lines carry the absolute form.
    const QString expected = QDir(PluginManager::defaultPluginFolder(QCoreApplication::applicationDirPath(),
                                                                     PluginManager::fallbackPluginFolder()))
                                 .absolutePath();
    EXPECT_FALSE(expected.isEmpty());
    Managed mm;
    mm.manager->setClassFilters({QRegularExpression("^NoSuchClass$")});
    TestSupport::LogCapture log;
    // An empty text and no argument both mean the default folder, so it is searched twice.
    mm.manager->loadPlugins(QString());
    mm.manager->loadPlugins();
    EXPECT_EQ(log.count("Searching for plugins in: " + expected), 2);
    mm.manager->unloadPlugins();
    EXPECT_EQ(log.count("Unloading plugins from: " + expected), 1);
}

TEST(PluginManagerFolders, FallbackIsBesideTheLibraryWhenThatExists)
{
    // The library lies in <build>/lib; its "plugins" folder is made for this test only.
    const QString besideLibrary = QStringLiteral(GSE_BINARY_DIR "/lib/plugins");
    const bool existed = QFileInfo(besideLibrary).isDir();
    if (!existed) {
        ASSERT_TRUE(QDir().mkpath(besideLibrary));
    }
    // When a plugins folder exists beside the library, the fallback is that folder with its path
    // cleaned.
    EXPECT_EQ(PluginManager::fallbackPluginFolder(), QDir::cleanPath(besideLibrary));
    if (!existed) {
        QDir().rmdir(besideLibrary);
        EXPECT_NE(PluginManager::fallbackPluginFolder(), QDir::cleanPath(besideLibrary));
        // Without that folder, the fallback is a different path ending in the plugins folder this
        // test names.
        EXPECT_TRUE(PluginManager::fallbackPluginFolder().endsWith("/praxa/plugins"));
    }
}

#include "test_pluginmanager.moc"
