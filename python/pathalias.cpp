// SPDX-License-Identifier: BSD-3-Clause
#include "python/pathalias.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvekutil {

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Everything before the last slash: "a/b" gives "a", "/b" gives "/", "a/" gives "a", and a bare
// name gives "." so that its folder can still be opened.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds a slash only when the folder lacks one, so "/" and "x" give "/x"; an empty folder gives the
// name alone.
std::string joined(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A relative path is joined to the working folder, with "." becoming that folder itself; when
// getcwd fails, the path comes back unchanged and still relative.
std::string absoluteOf(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return path == "." ? std::string(cwd) : joined(cwd, path);
}

// Same device and inode: the two stats reach one file, whatever names led to it.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// True when decoding the bytes to text and encoding that text again gives the same bytes; bytes
// that do not survive this round trip need an alias.
bool PathAlias::nameable(const std::string& bytes)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

PathAlias::PathAlias(std::string bytes) : given_(std::move(bytes))
{
    // A nameable path opens no descriptor, so aliased() stays false and the answers below come
    // from QFileInfo.
    if (nameable(given_))
        file_ = QFile::decodeName(QByteArray::fromStdString(given_));
    else
        alias(given_);
}

PathAlias::~PathAlias()
{
    for (const int fd : fds_)
        ::close(fd);
}

QString PathAlias::hold(const std::string& bytes, bool folder, const std::string& shownAs)
{
    const int fd = ::open(bytes.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        const int error = errno;
        // Out of descriptors the path exists but cannot be aliased; any other
        // refusal is the one a read of the path would meet.
        fault_ = error == EMFILE || error == ENFILE || error == ENOMEM ? Fault::NotNameable : Fault::Missing;
        why_ = std::strerror(error);
        return {};
    }
    // The descriptor is kept from here on, whatever the check below finds, and the destructor
    // closes it.
    fds_.push_back(fd);
    const QString alias = QStringLiteral("/proc/self/fd/%1").arg(fd);
    // The alias must lead to this very file: /proc may be absent, or not this process's.
    struct stat held, reached;
    if (::fstat(fd, &held) != 0 || ::stat(alias.toUtf8().constData(), &reached) != 0 || !sameFile(held, reached)) {
        fault_ = Fault::NotNameable;
        why_ = "/proc/self/fd, through which such paths are reached, is not available here";
        return {};
    }
    names_.emplace_back(alias, shownAs);
    return alias;
}

void PathAlias::alias(const std::string& bytes)
{
    const size_t slash = bytes.rfind('/');
    const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
    const std::string absoluteFolder = absoluteOf(folderOf(bytes));
    // The folder is held first, so fds_.front() is its descriptor; the canonical-folder step below
    // relies on that.
    folder_ = hold(folderOf(bytes), true, absoluteFolder);
    if (folder_.isEmpty())
        return;
    // An empty name means the bytes ended in a slash, so the file is the folder itself.
    if (name.empty())
        file_ = folder_;
    else if (nameable(name))
        file_ = folder_ + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
    else {
        byOwnDescriptor_ = true;
        file_ = hold(bytes, false, joined(absoluteFolder, name));
        if (file_.isEmpty())
            return;
    }
    // The resolved file's folder, for what is read beside the file the links lead to.
    char* real = ::realpath(bytes.c_str(), nullptr);
    if (!real)
        return; // no such file: no folder, as QFileInfo answers
    const std::string realFolder = folderOf(real);
    std::free(real);
    struct stat a, b;
    // A real folder that is UTF-8 is used by name, one that is the held folder reuses its alias,
    // and any other gets a descriptor of its own.
    if (nameable(realFolder))
        canonicalFolder_ = QFile::decodeName(QByteArray::fromStdString(realFolder));
    else if (::stat(realFolder.c_str(), &a) == 0 && ::fstat(fds_.front(), &b) == 0 && sameFile(a, b))
        canonicalFolder_ = folder_;
    else
        canonicalFolder_ = hold(realFolder, true, realFolder);
}

QString PathAlias::folder() const
{
    return aliased() ? folder_ : QFileInfo(file_).absolutePath();
}

QString PathAlias::canonicalFolder() const
{
    if (aliased())
        return canonicalFolder_;
    // canonicalPath() gives "." for a path that does not exist: no folder then.
    const QString canonical = QFileInfo(file_).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QFileInfo(canonical).path();
}

std::string PathAlias::shown(const QString& text) const
{
    std::string out = utf8(text);
    // Example: the alias "/proc/self/fd/5" shown as "/data/x" turns "/proc/self/fd/5/tm.meta" into
    // "/data/x/tm.meta"; the search resumes after the inserted bytes, so they are never matched
    // again.
    for (const auto& [alias, bytes] : names_) {
        const std::string name = utf8(alias);
        // "/proc/self/fd/1" is no part of "/proc/self/fd/12".
        for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at)) {
            const size_t end = at + name.size();
            if (end < out.size() && out[end] >= '0' && out[end] <= '9') {
                at = end;
                continue;
            }
            out.replace(at, name.size(), bytes);
            at += bytes.size();
        }
    }
    return out;
}

std::string PathAlias::absolute() const
{
    // For an aliased path the caller's bytes are made absolute directly, because Qt's answer would
    // be a /proc path.
    return aliased() || file_.isEmpty() ? absoluteOf(given_) : utf8(QFileInfo(file_).absoluteFilePath());
}

} // namespace cvekutil
