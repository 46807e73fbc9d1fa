// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/pluginmanager.h"

#include "tools/logger/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QStaticPlugin>
#include <QVariant>

#include <dlfcn.h>

#ifndef GSE_PLUGIN_FALLBACK_DIR
#define GSE_PLUGIN_FALLBACK_DIR "/usr/local/lib/praxa/plugins"
#endif

// These names become dynamic properties on each kept plugin object. loadStaticPlugins, loadFolder
// and unloadPlugins read them back to find duplicates and folders.
const char* PluginManager::PROPERTY_PLUGIN_PATH = "PLUGIN_FILEPATH";
const char* PluginManager::PROPERTY_PLUGIN_FILENAME = "PLUGIN_FILENAME";
const char* PluginManager::PROPERTY_PLUGIN_CLASS = "PLUGIN_CLASS";
const char* PluginManager::PROPERTY_PLUGIN_METADATA = "PLUGIN_METADATA";
const char* PluginManager::PROPERTY_PLUGIN_VERSION = "PLUGIN_VERSION";
const char* PluginManager::PROPERTY_PLUGIN_QT_VERSION = "PLUGIN_QT_VERSION";

namespace {

const char* COMPONENT = "plugin_manager";

// A property that was never set reads as an empty string.
QString text(const QObject* object, const char* property)
{
    return object->property(property).toString();
}

QString className(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

// The plugin's own version: "version" inside the metadata's "MetaData" object.
QString pluginVersion(const QJsonObject& metaData)
{
    const QJsonValue own = metaData.value(QStringLiteral("MetaData"));
    if (!own.isObject())
        return QString();
    const QJsonValue version = own.toObject().value(QStringLiteral("version"));
    return version.isString() ? version.toString() : QString();
}

// Some address inside this shared object, for dladdr.
void libraryAnchor() {}

// The loader's plugin object, without loading the library again when it was unloaded.
QObject* loadedInstance(QPluginLoader* loader)
{
    return loader && loader->isLoaded() ? loader->instance() : nullptr;
}

} // namespace

PluginManager::PluginManager(QObject* parent) : QObject(parent) {}

PluginManager::~PluginManager()
{
    // Each listed library is unloaded, but the loaders are not deleted. They were created with the
    // manager's parent as their QObject parent.
    for (QPluginLoader* loader : pluginLoaders) {
        if (loader)
            loader->unload();
    }
}

QString PluginManager::filtersString() const
{
    QStringList patterns;
    // Each pattern is wrapped in single quotes. The patterns are joined with ", " and put in
    // brackets.
    for (const QRegularExpression& f : classFilters)
        patterns << QLatin1Char('\'') + f.pattern() + QLatin1Char('\'');
    return QLatin1Char('[') + patterns.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool PluginManager::matchesFilter(const QString& name) const
{
    if (classFilters.isEmpty())
        return true;
    for (const QRegularExpression& f : classFilters) {
        // The match is not anchored. The filter "Log" keeps the class "FileLogPlugin".
        if (f.match(name).hasMatch())
            return true;
    }
    return false;
}

QString PluginManager::metaQtVersionToString(const QJsonObject& metaData) const
{
    // This value packs major, minor and patch into bytes. For 0x060502 (394498) the result is
    // "6.5.2"; an absent key gives "0.0.0".
    const qint64 v = metaData.value(QStringLiteral("version")).toInteger(0);
    return QStringLiteral("%1.%2.%3").arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255);
}

void PluginManager::setClassFilters(const QList<QRegularExpression>& filters)
{
    // The filters affect only later loads; plugins that are already kept stay.
    classFilters = filters;
}

void PluginManager::setProperties(QObject* object, const QString& filePath, const QString& fileName,
                                  const QJsonObject& metaData) const
{
    // For a static plugin, loadStaticPlugins passes the class name as filePath and "static" as
    // fileName.
    object->setProperty(PROPERTY_PLUGIN_PATH, filePath);
    object->setProperty(PROPERTY_PLUGIN_FILENAME, fileName);
    object->setProperty(PROPERTY_PLUGIN_CLASS, className(object));
    object->setProperty(PROPERTY_PLUGIN_METADATA, QVariant::fromValue(metaData));
    object->setProperty(PROPERTY_PLUGIN_VERSION, pluginVersion(metaData));
    object->setProperty(PROPERTY_PLUGIN_QT_VERSION, metaQtVersionToString(metaData));
}

QString PluginManager::defaultPluginFolder(const QString& applicationDir, const QString& fallback)
{
    QDir dir(applicationDir);
    // The name test ignores case. "/A.app/Contents/MacOS" moves up to "/A.app/Contents", so the
    // folder looked for is "/A.app/Contents/plugins".
    if (dir.dirName().toLower() == QLatin1String("macos"))
        dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
    const QString plugins = dir.absoluteFilePath(QStringLiteral("plugins"));
    if (QFileInfo(plugins).isDir())
        return QDir::cleanPath(plugins);
    return fallback;
}

QString PluginManager::fallbackPluginFolder()
{
    Dl_info info{};
    // dladdr on the address of a function in this library yields the file of the shared object
    // that holds it. A zero result or an empty name skips straight to the build-time folder.
    if (dladdr(reinterpret_cast<void*>(&libraryAnchor), &info) != 0 && info.dli_fname && *info.dli_fname) {
        // "plugins" beside it in a build; "praxa/plugins" where it was
        // installed, under whatever prefix (the fixed folder is the
        // configured prefix's only).
        const QString folder = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        // The "plugins" folder beside the file is tested before the nested one, and the first that
        // exists wins.
        for (const QLatin1String beside : {QLatin1String("/plugins"), QLatin1String("/praxa/plugins")}) {
            if (QFileInfo(folder + beside).isDir())
                return QDir::cleanPath(folder + beside);
        }
    }
    return QStringLiteral(GSE_PLUGIN_FALLBACK_DIR);
}

QString PluginManager::resolveFolder(const QString& pluginPath)
{
    // A given path is made absolute against the current working directory; it is not checked for
    // existence.
    if (!pluginPath.isEmpty())
        return QDir(pluginPath).absolutePath();
    // Even the fallback folder may not exist. loadFolder then finds no entries and the count is 0.
    return QDir(defaultPluginFolder(QCoreApplication::applicationDirPath(), fallbackPluginFolder())).absolutePath();
}

int PluginManager::loadPlugins(const QString& pluginPath)
{
    return loadPlugins(QStringList{resolveFolder(pluginPath)});
}

int PluginManager::loadPlugins()
{
    return loadPlugins(QString());
}

int PluginManager::loadPlugins(const QStringList& pluginPaths)
{
    // Static plugins are scanned on every call. Entries already kept are skipped as duplicates, so
    // only new ones add to the count.
    int count = loadStaticPlugins();

    if (classFilters.isEmpty())
        LOG_DEBUG(COMPONENT, "Loading dynamic plugins...");
    else
        LOG_DEBUG(COMPONENT, "Loading dynamic plugins that match " << filtersString() << "...");
    for (const QString& folder : pluginPaths)
        count += loadFolder(folder);
    return count;
}

int PluginManager::loadStaticPlugins()
{
    if (classFilters.isEmpty())
        LOG_DEBUG(COMPONENT, "Loading static plugins...");
    else
        LOG_DEBUG(COMPONENT, "Loading static plugins that match " << filtersString() << "...");

    int count = 0;
    const QList<QStaticPlugin> plugins = QPluginLoader::staticPlugins();
    for (const QStaticPlugin& plugin : plugins) {
        // A static plugin entry without an instance function is skipped.
        QObject* object = plugin.instance ? plugin.instance() : nullptr;
        if (!object)
            continue;
        const QString cls = className(object);
        if (!matchesFilter(cls))
            continue;
        // The properties are set before the duplicate test because that test compares the version
        // property just set.
        setProperties(object, cls, QStringLiteral("static"), plugin.metaData());

        const QString version = text(object, PROPERTY_PLUGIN_VERSION);
        bool duplicate = false;
        // A duplicate has the same class name and the same version as a kept entry. The same class
        // with another version is kept as a separate entry.
        for (QObject* kept : std::as_const(staticInstances)) {
            if (!kept || text(kept, PROPERTY_PLUGIN_CLASS) != cls || text(kept, PROPERTY_PLUGIN_VERSION) != version)
                continue;
            // The loop does not stop at the first match, so every matching kept entry is logged.
            duplicate = true;
            LOG_DEBUG(COMPONENT, "Duplicate static plugin found:"
                                     << " CLASS=" << text(kept, PROPERTY_PLUGIN_CLASS)
                                     << " FILEPATH=" << text(kept, PROPERTY_PLUGIN_PATH)
                                     << " VERSION=" << text(kept, PROPERTY_PLUGIN_VERSION)
                                     << " QT_VERSION=" << text(kept, PROPERTY_PLUGIN_QT_VERSION));
        }
        if (duplicate)
            continue;
        staticInstances.append(object);
        LOG_DEBUG(COMPONENT, "Loaded static plugin:"
                                 << " CLASS=" << cls << " VERSION=" << version
                                 << " QT_VERSION=" << text(object, PROPERTY_PLUGIN_QT_VERSION));
        ++count;
    }
    return count;
}

bool PluginManager::isListedPath(const QString& absoluteFilePath) const
{
    // canonicalFilePath resolves symbolic links and is empty for a file that does not exist. The
    // raw comparison below covers that case.
    const QString wanted = QFileInfo(absoluteFilePath).canonicalFilePath();
    for (const QPluginLoader* loader : pluginLoaders) {
        if (!loader)
            continue;
        const QString held = QFileInfo(loader->fileName()).canonicalFilePath();
        // If plugins/a.so is a symbolic link to b.so, it matches the loader that already holds
        // b.so.
        if (held == absoluteFilePath || (!wanted.isEmpty() && held == wanted))
            return true;
    }
    return false;
}

int PluginManager::loadFolder(const QString& folder)
{
    LOG_DEBUG(COMPONENT, "Searching for plugins in: " << folder);

    int count = 0;
    // Every file is tried regardless of its extension; a file that is not a plugin fails at
    // instance() and is logged. With NoSort the order comes from the file system, and with equal
    // file names a later entry replaces an earlier one.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // A second loader of a listed file would share its plugin object, and the
        // same-file-name rule below would then unload the object just returned.
        if (isListedPath(path)) {
            LOG_DEBUG(COMPONENT, "Plugin already loaded: " << path);
            continue;
        }

        auto* loader = new QPluginLoader(path, parent());
        // instance() loads the library and creates its root object; it gives null on failure.
        QObject* object = loader->instance();
        if (!object) {
            LOG_DEBUG(COMPONENT, "Could not load plugin: " << entry.fileName() << " Reason: " << loader->errorString());
            continue;
        }
        const QString cls = className(object);
        if (!matchesFilter(cls))
            continue;
        setProperties(object, path, entry.fileName(), loader->metaData());

        const QString fileName = entry.fileName();
        // A newly kept plugin replaces any listed one with the same file name from another folder:
        // loading /a/x.so after /b/x.so unloads the /b one. The index advances only when the entry
        // stays in the list.
        for (qsizetype i = 0; i < pluginLoaders.size();) {
            QPluginLoader* listed = pluginLoaders.at(i);
            QObject* listedObject = loadedInstance(listed);
            if (!listedObject || text(listedObject, PROPERTY_PLUGIN_FILENAME) != fileName) {
                ++i;
                continue;
            }
            LOG_DEBUG(COMPONENT, "Duplicate plugin found:"
                                     << " CLASS=" << text(listedObject, PROPERTY_PLUGIN_CLASS)
                                     << " FILEPATH=" << text(listedObject, PROPERTY_PLUGIN_PATH)
                                     << " VERSION=" << text(listedObject, PROPERTY_PLUGIN_VERSION)
                                     << " QT_VERSION=" << text(listedObject, PROPERTY_PLUGIN_QT_VERSION));
            // On success unloadPlugin has taken the loader out of the list.
            if (!unloadPlugin(listed))
                ++i;
        }

        pluginLoaders.append(loader);
        // If the loader is destroyed by someone else, such as its parent, it is taken out of the
        // list so that no dangling pointer stays listed.
        connect(loader, &QObject::destroyed, this, [this, loader] { pluginLoaders.removeAll(loader); });
        LOG_DEBUG(COMPONENT, "Loaded plugin:"
                                 << " CLASS=" << cls << " FILEPATH=" << path
                                 << " VERSION=" << text(object, PROPERTY_PLUGIN_VERSION)
                                 << " QT_VERSION=" << text(object, PROPERTY_PLUGIN_QT_VERSION));
        ++count;
    }
    return count;
}

bool PluginManager::unloadPlugin(QPluginLoader* pluginLoader)
{
    // Only a loader whose library is currently loaded can be handled here. Otherwise the call
    // returns false and changes nothing.
    QObject* object = loadedInstance(pluginLoader);
    if (!object)
        return false;
    LOG_DEBUG(COMPONENT, "Unloading plugin:"
                             << " CLASS=" << className(object) << " FILEPATH=" << text(object, PROPERTY_PLUGIN_PATH)
                             << " VERSION=" << text(object, PROPERTY_PLUGIN_VERSION)
                             << " QT_VERSION=" << text(object, PROPERTY_PLUGIN_QT_VERSION));
    // On failure the loader stays listed and is not deleted.
    if (!pluginLoader->unload()) {
        LOG_DEBUG(COMPONENT, "Failed to unload plugin: "
                                 << " Reason: " << pluginLoader->errorString());
        return false;
    }
    // Never leave a deleted loader in the list, whoever called.
    pluginLoaders.removeAll(pluginLoader);
    // Deleting the loader emits destroyed, and the removeAll connected in loadFolder then finds
    // nothing left to remove.
    delete pluginLoader;
    return true;
}

int PluginManager::unloadPlugins(const QString& pluginPath)
{
    return unloadPlugins(QStringList{resolveFolder(pluginPath)});
}

int PluginManager::unloadPlugins()
{
    return unloadPlugins(QString());
}

int PluginManager::unloadPlugins(const QStringList& pluginPaths)
{
    int count = 0;
    for (const QString& folder : pluginPaths) {
        LOG_DEBUG(COMPONENT, "Unloading plugins from: " << folder);
        // Only plugins directly in this folder match, because the stored path's folder must equal
        // it; subfolders do not. Static plugins are never listed in pluginLoaders and so are never
        // unloaded here.
        const QString absoluteFolder = QDir(folder).absolutePath();
        for (qsizetype i = 0; i < pluginLoaders.size();) {
            QPluginLoader* loader = pluginLoaders.at(i);
            QObject* object = loadedInstance(loader);
            if (!object || QFileInfo(text(object, PROPERTY_PLUGIN_PATH)).absolutePath() != absoluteFolder) {
                ++i;
                continue;
            }
            if (unloadPlugin(loader))
                ++count;
            else
                ++i;
        }
    }
    return count;
}
