// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/services/praxacoreapp.h"

#include "gselib/services/configvek.h"
#include "tools/logger/log.h"
#include "tools/logger/loggerclient.h"
#include "tools/util/platformappnap.h"

#include <QDir>

namespace {
// Serves as the organisation name, the organisation domain and the middle part of the bundle
// identifier.
const QString ORGANISATION = QStringLiteral("praxa");
}

PraxaCoreApp::PraxaCoreApp(int& argc, char** argv, int major, int minor, int patch, QString build)
    : QCoreApplication(argc, argv)
{
    // This runs after the base constructor, so the bundle identifier takes the application name in
    // effect at that point, which by default is the executable's name.
    sharedAppInit(this, major, minor, patch, build);
}

PraxaCoreApp::~PraxaCoreApp()
{
    // Only the guarded pointer is cleared here; the manager is parented to the application and is
    // deleted with its other children.
    pluginManager.clear();
}

void PraxaCoreApp::initializeLogger(const LoggerConfig& config)
{
    Logger::initialize(this, config);
}

void PraxaCoreApp::initializeConfigVek(const QString& group)
{
    namespace CV = GseLib::ConfigVek;
    const QString chosen = group.isEmpty() ? CV::getDefaultGroupFromIni() : group;
    CV::setDefaultGroup(chosen);
    if (!CV::verify(chosen))
        CV::throwInvalidGroupException(chosen);

    const QString before = QDir::currentPath();
    // When the group's folder cannot be entered, the working folder stays where it was and nothing
    // is logged.
    if (QDir::setCurrent(CV::getGsePath(CV::getDefaultGroup())))
        LOG_INFO("app", "changed dir from '" << before << "' to '" << QDir::currentPath() << "'");
}

void PraxaCoreApp::loadPlugins(const QList<QString>& folders, const QList<QRegularExpression>& classFilters)
{
    // The manager is created once, with the application as its parent; later calls reuse it and
    // only replace the filters.
    if (pluginManager.isNull())
        pluginManager = new PluginManager(this);
    pluginManager->setClassFilters(classFilters);
    // An empty folder list passes an empty path, which selects the default plugin folder.
    if (!folders.isEmpty())
        pluginManager->loadPlugins(QStringList(folders));
    else
        pluginManager->loadPlugins(QString());
}

QString appBundleIdentifier()
{
    // For example, the application name gse gives com.praxa.gse.
    return QStringLiteral("com.%1.%2").arg(ORGANISATION, QCoreApplication::applicationName());
}

bool disableAppNap(const QString& bundleId)
{
    return PlatformAppNap::runOptOut(bundleId);
}

void sharedAppInit(QCoreApplication* app, int major, int minor, int patch, QString build)
{
    Q_UNUSED(app);
    QCoreApplication::setOrganizationDomain(ORGANISATION);
    QCoreApplication::setOrganizationName(ORGANISATION);
    // The result is ignored, so start-up goes on whether or not the opt-out worked.
    disableAppNap(appBundleIdentifier());
    // One pass over the pattern, so a '%' in the build text stays as it is.
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4 Built: Qt %5 Runtime: Qt %6")
                                                .arg(QString::number(major), QString::number(minor),
                                                     QString::number(patch), build, QStringLiteral(QT_VERSION_STR),
                                                     QString::fromLatin1(qVersion())));
}
