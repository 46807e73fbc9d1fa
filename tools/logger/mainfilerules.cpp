// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/mainfilerules.h"

#include "tools/logger/folderwalk.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace {

// Opens the file at path for appending; allowed limits the folders it may be in
// (as reached on descriptors, however named), none when empty.
MainFileRules::Opened openLogFile(const QString& path, const QStringList& allowed)
{
    // An empty allowed list opens the path with no folder check; openDaily passes an empty list,
    // while openNamed reaches here only with at least one canonical folder.
    const FolderWalk::Opened opened =
        allowed.isEmpty() ? FolderWalk::openForAppend(path) : FolderWalk::openForAppendInside(path, allowed);
    // The descriptor is carried as FolderWalk returned it; why stays empty only for Refusal::None,
    // so an empty why means the file opened.
    MainFileRules::Opened out{opened.fd, path, QString()};
    // Each refusal becomes the reason text that refusedText appends after the path.
    switch (opened.refusal) {
    case FolderWalk::Refusal::None:
        break;
    case FolderWalk::Refusal::Outside:
        out.why = QStringLiteral("outside the allowed folders");
        break;
    case FolderWalk::Refusal::SymbolicLink:
        out.why = QStringLiteral("a symbolic link");
        break;
    case FolderWalk::Refusal::NotRegular:
        out.why = QStringLiteral("not a regular file");
        break;
    case FolderWalk::Refusal::System:
        // The errno that FolderWalk reported, as the system words it in the local encoding.
        out.why = QString::fromLocal8Bit(std::strerror(opened.error));
        break;
    }
    return out;
}

} // namespace

void MainFileRules::addAllowedFolder(const QString& folder)
{
    // Empty names and duplicates are skipped, so the list keeps its first-added order with each
    // folder once.
    if (!folder.isEmpty() && !allowedFolders_.contains(folder))
        allowedFolders_ << folder;
}

void MainFileRules::setAllowedFolders(const QStringList& folders)
{
    // Rebuilt through addAllowedFolder so the same filtering applies as to single additions.
    allowedFolders_.clear();
    for (const QString& folder : folders)
        addAllowedFolder(folder);
}

QString MainFileRules::dailyPath(const QDate& date) const
{
    // Relies on logDir_ ending with a slash: the ISO date yyyy-MM-dd followed by "-log.txt" is
    // appended straight onto it.
    return logDir_ + date.toString(Qt::ISODate) + QStringLiteral("-log.txt");
}

MainFileRules::Opened MainFileRules::openDaily(const QDate& date) const
{
    return openLogFile(dailyPath(date), QStringList());
}

QString MainFileRules::resolve(const QString& filePath) const
{
    // cleanPath folds "." and "..", so "a/../b.txt" becomes logDir_ + "b.txt"; "../x" can still
    // name a path outside the log folder, which the folder check in openLogFile refuses.
    return QDir::cleanPath(QDir::isRelativePath(filePath) ? logDir_ + filePath : filePath);
}

MainFileRules::Opened MainFileRules::openNamed(const QString& filePath) const
{
    const QString path = resolve(filePath);
    // The path is resolved first so that even this refusal reports a path (the cleaned log
    // folder).
    if (filePath.isEmpty())
        return {-1, path, QStringLiteral("no path")};
    QStringList allowed;
    // Folders are compared by canonical path, the log folder first; one that does not exist has an
    // empty canonical path and is left out.
    for (const QString& folder : QStringList(logDir_) + allowedFolders_) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            allowed << canonical;
    }
    // Neither the log folder nor an allowed folder exists (removed while the
    // server runs, say): no path is inside, and none may be opened unchecked.
    if (allowed.isEmpty())
        return {-1, path, QStringLiteral("outside the allowed folders")};
    // allowed is non-empty here, so a named file always goes through the folder check.
    return openLogFile(path, allowed);
}

QString MainFileRules::refusedText(const QString& filePath, const QString& why)
{
    return QStringLiteral("refused main file ") + filePath + QStringLiteral(": ") + why;
}

QString MainFileRules::refusedNotSaidText(qint64 count, const QString& peer)
{
    // count fills %1 and peer fills %2.
    return QStringLiteral("refused %1 more main files from %2").arg(count).arg(peer);
}
