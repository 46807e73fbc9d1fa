// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/mainfile.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

MainFile::MainFile(QFile* device, QString logDir, QObject* parent)
    : QObject(parent), device_(device), rules_(std::move(logDir))
{
    // The owner's only: every client's logs are in it. An existing folder is left as it is.
    QDir().mkpath(QDir::homePath());
    ::mkdir(QFile::encodeName(rules_.logDir()).constData(), 0700);
}

namespace {

// Whether a file ends in a line not ended: cut by a write before the server left
// it, in an earlier run, or by another writer. Read through a descriptor of its
// own, since the server's is write-only.
bool endsInCutLine(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    const int readFd = ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC);
    if (readFd < 0)
        return false;
    char last = '\n';
    const bool cut = ::pread(readFd, &last, 1, st.st_size - 1) == 1 && last != '\n';
    ::close(readFd);
    return cut;
}

} // namespace

bool MainFile::attach(int fd, const QString& path)
{
    device_->close();
    path_ = path;
    // A cut line is ended in its own file, never by a blank line in the next.
    endCutLine_ = endsInCutLine(fd);
    return device_->open(fd, MainFileRules::OPEN_MODE, QFileDevice::AutoCloseHandle);
}

void MainFile::openDaily(const QDate& date)
{
    date_ = date;
    device_->close();
    const MainFileRules::Opened opened = rules_.openDaily(date);
    if (opened.fd < 0 || !attach(opened.fd, opened.path)) {
        path_ = opened.path;
        emit error(QStringLiteral("cannot open main file ") + opened.path + QStringLiteral(": ") + opened.why);
    }
    emit changed(opened.path);
}

QString MainFile::change(const QString& filePath)
{
    const MainFileRules::Opened opened = rules_.openNamed(filePath);
    if (opened.fd < 0)
        return opened.why;
    emit note(QStringLiteral("changing main file from ") + path_ + QStringLiteral(" to ") + opened.path);
    if (!attach(opened.fd, opened.path)) {
        date_ = QDate();
        emit error(QStringLiteral("cannot open main file ") + opened.path + QStringLiteral(": ") +
                   device_->errorString());
        return QString();
    }
    fixed_ = true;
    emit note(QStringLiteral("writing to file ") + opened.path);
    emit changed(opened.path);
    return QString();
}

QString MainFile::lostText(qint64 lines, qint64 own, const QDateTime& since)
{
    const QString text = QStringLiteral("%1 lines could not be written to the main file since %2")
                             .arg(lines - own)
                             .arg(since.toString(Qt::ISODateWithMs));
    return own > 0 ? text + QStringLiteral(", and %1 lines of the server's own").arg(own) : text;
}

qint64 MainFile::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MainFile::lose(qint64 lines, qint64 own)
{
    if (lines <= 0)
        return;
    if (lostLines_ == 0)
        lostSince_ = QDateTime::currentDateTime();
    lostLines_ += lines;
    lostOwn_ += own;
}

namespace {

std::function<void()>& cutLineHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void MainFile::setCutLineHook(std::function<void()> hook)
{
    cutLineHook() = std::move(hook);
}

MainFile::Wrote MainFile::writeAll(const QByteArray& data)
{
    Wrote out;
    const int fd = device_->handle();
    while (out.bytes < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + out.bytes, static_cast<size_t>(data.size() - out.bytes));
        if (n > 0) {
            out.bytes += n;
        } else if (n == 0 || errno != EINTR) {
            out.error = n == 0 ? EIO : errno;
            break;
        }
    }
    return out;
}

bool MainFile::sayLost()
{
    if (lostLines_ == 0)
        return true;
    if (!device_->isOpen() || device_->handle() < 0 || !lineMaker_)
        return false;
    failing_ = false;
    return append(QByteArray(), date_) && lostLines_ == 0;
}

bool MainFile::append(const QByteArray& lines, const QDate& date, std::span<const qsizetype> ownEnds)
{
    if (!device_->isOpen() || device_->handle() < 0) {
        // A file was meant and could not be opened.
        if (!path_.isEmpty())
            lose(lines.count('\n'), static_cast<qint64>(ownEnds.size()));
        return false;
    }
    const qint64 now = nowMs();
    if (failing_ && now < retryAt_) {
        lose(lines.count('\n'), static_cast<qint64>(ownEnds.size()));
        return false;
    }
    // The common case writes the lines as they are.
    QByteArray owed;
    if (endCutLine_)
        owed += '\n';
    const bool sayLost = lostLines_ > 0 && lineMaker_;
    if (sayLost)
        owed += lineMaker_(lostText(lostLines_, lostOwn_, lostSince_));
    const qsizetype linesStart = owed.size();
    const QByteArray& data = owed.isEmpty() ? lines : owed.append(lines);
    const Wrote wrote = writeAll(data);
    if (wrote.error == 0) {
        failing_ = false;
        endCutLine_ = false;
        lostLines_ = 0;
        lostOwn_ = 0;
        return true;
    }
    // A cut line is ended by the next write and counted with the lines lost. It is
    // never taken back: another writer may append between any look at the file and
    // a truncation, which would erase its lines.
    const qsizetype whole = wrote.bytes > 0 ? data.lastIndexOf('\n', wrote.bytes - 1) + 1 : 0;
    if (wrote.bytes > 0)
        endCutLine_ = wrote.bytes > whole;
    if (wrote.bytes > whole && cutLineHook())
        cutLineHook()();
    if (sayLost && whole >= linesStart) {
        lostLines_ = 0; // said; what is lost from here is counted anew
        lostOwn_ = 0;
    }
    const qsizetype restFrom = std::max<qsizetype>(0, whole - linesStart);
    const QByteArray rest = lines.mid(restFrom);
    // The server's own lines among the rest: those that end past where it begins.
    const auto ownRest = std::upper_bound(ownEnds.begin(), ownEnds.end(), restFrom);
    std::vector<qsizetype> ownInRest;
    for (auto it = ownRest; it != ownEnds.end(); ++it)
        ownInRest.push_back(*it - restFrom);
    emit error(QStringLiteral("cannot write main file ") + path_ + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(wrote.error)));
    // A fixed main file gives way to the daily files at once, and the daily file
    // takes the lines it could not.
    if (fixed_) {
        fixed_ = false;
        openDaily(date);
        return append(rest, date, ownInRest);
    }
    lose(rest.count('\n'), static_cast<qint64>(ownInRest.size()));
    failing_ = true;
    retryAt_ = now + RETRY_MS;
    return false;
}
