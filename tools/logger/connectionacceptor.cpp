// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/connectionacceptor.h"

#include "tools/logger/connectionadmission.h"
#include "tools/logger/turnbudget.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Out of descriptors (for the process or the system) or out of kernel memory. failed() reports
// these once per shortage and reports every other error each time.
bool isShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

// A single-shot timer: failed() disables the notifier and starts it, and PAUSE_MS later the
// notifier is enabled again. The null check covers watch(-1) having removed the notifier during
// the pause.
ConnectionAcceptor::ConnectionAcceptor(QObject* parent) : QObject(parent), resumeTimer_(new QTimer(this))
{
    resumeTimer_->setSingleShot(true);
    resumeTimer_->setInterval(PAUSE_MS);
    connect(resumeTimer_, &QTimer::timeout, this, [this] {
        if (notifier_ != nullptr)
            notifier_->setEnabled(true);
    });
}

ConnectionAcceptor::~ConnectionAcceptor() = default;

// Starts from SOMAXCONN and takes the kernel's somaxconn only if it parses and is larger. If the
// file reads 65535, 65535 is used; an unreadable file or unparsable text keeps SOMAXCONN.
int ConnectionAcceptor::listenBacklog()
{
    int backlog = SOMAXCONN;
    QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (somaxconn.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int limit = somaxconn.readAll().trimmed().toInt(&ok);
        if (ok && limit > backlog)
            backlog = limit;
    }
    return backlog;
}

// Counts the entries in /proc/self/fd, skipping "." and "..". The list includes the descriptor
// opendir used, hence the minus one. Without /proc the result is 0, and fitDescriptors then counts
// none as in use.
quint64 ConnectionAcceptor::openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    quint64 open = 0;
    while (const dirent* entry = ::readdir(dir))
        open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    // Less the one that reads the folder.
    return open > 0 ? open - 1 : 0;
}

// For example, with a soft limit of 1024, a hard limit of 4096, 20 open and 5000 needed for the
// bound, the soft limit is raised to 4096. boundFor then gets 4076 to divide.
ConnectionAcceptor::Fit ConnectionAcceptor::fitDescriptors(int bound)
{
    // What the host holds already (files, devices, the listening socket, other
    // services) is not the connections'.
    const quint64 inUse = openDescriptors();
    const quint64 needed = ConnectionAdmission::descriptorsFor(bound) + inUse;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return {bound, QStringLiteral("descriptors: the limit is unknown; %1 connections at most").arg(bound)};
    const quint64 was = lim.rlim_cur;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < needed) {
        // With an unlimited hard limit, the soft limit is raised to exactly what is needed.
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(lim.rlim_max, needed);
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            lim.rlim_cur = was;
    }
    // An unlimited soft limit counts as exactly what is needed, so the full bound fits.
    const quint64 now = lim.rlim_cur == RLIM_INFINITY ? needed : lim.rlim_cur;
    // The room is 0 when more descriptors are open than the limit allows.
    const int fits = ConnectionAdmission::boundFor(now > inUse ? now - inUse : 0, bound);
    if (fits < bound)
        return {fits, QStringLiteral("descriptors: the limit of %1 holds %2 connections: the bound lowered from %3")
                          .arg(now)
                          .arg(fits)
                          .arg(bound)};
    if (now != was)
        return {bound, QStringLiteral("descriptors: the limit raised from %1 to %2 for %3 connections")
                           .arg(was)
                           .arg(now)
                           .arg(bound)};
    return {bound, QStringLiteral("descriptors: the limit of %1 holds %2 connections").arg(now).arg(bound)};
}

// Deletes any earlier notifier, so the old descriptor is no longer watched. A negative descriptor
// leaves no notifier at all, though socketParent_ is still replaced.
void ConnectionAcceptor::watch(qintptr listeningFd, QObject* socketParent)
{
    delete notifier_;
    notifier_ = nullptr;
    socketParent_ = socketParent;
    if (listeningFd < 0)
        return;
    notifier_ = new QSocketNotifier(listeningFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConnectionAcceptor::acceptPending);
}

// Every error pauses accepting. A shortage within 4 * PAUSE_MS (1000 ms) of the last one, while
// paused, returns empty. The timer restarts on each one, so errors at 0, 600 and 1200 ms produce a
// single line.
QString ConnectionAcceptor::failed(int error, const QString& text)
{
    if (notifier_ != nullptr)
        notifier_->setEnabled(false);
    resumeTimer_->start();
    if (!isShortage(error))
        return QStringLiteral("server error: ") + text;
    // One line for a shortage however long it lasts, even when a freed
    // descriptor lets one connection in between two errors.
    const bool said = paused_ && lastError_.isValid() && lastError_.elapsed() < 4 * PAUSE_MS;
    lastError_.start();
    if (said)
        return QString();
    paused_ = true;
    return QStringLiteral("server error: ") + text + QStringLiteral("; accepting paused until descriptors are free");
}

// Clears paused_, so the next shortage is reported again.
bool ConnectionAcceptor::shortagePassed()
{
    if (!paused_ || lastError_.elapsed() < 4 * PAUSE_MS)
        return false;
    paused_ = false;
    return true;
}

void ConnectionAcceptor::acceptPending()
{
    // notifier_ is set here, since only its activated signal calls this.
    const int listening = static_cast<int>(notifier_->socket());
    for (int n = 0; n < PER_TURN; ++n) {
        // The system keeps the rest queued, and this notifier fires again. A few
        // are taken each turn all the same, so that newcomers are not left waiting
        // behind the reading of a flood.
        if (turn_ != nullptr && n >= MIN_PER_TURN && turn_->spent())
            return;
        // EAGAIN or EWOULDBLOCK means the queue is empty, and the turn ends with nothing said.
        const int fd = ::accept(listening, nullptr, nullptr);
        if (fd < 0) {
            const int error = errno;
            // These are retried at once, but still count against PER_TURN.
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK) {
                const QString text = failed(error, QString::fromLocal8Bit(std::strerror(error)));
                if (!text.isEmpty())
                    emit failedToAccept(text);
            }
            return;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Charging the budget for each connection is what lets spent() end the turn after
        // MIN_PER_TURN.
        if (turn_ != nullptr)
            turn_->spend(TurnBudget::ACCEPT_BYTES);
        // If setSocketDescriptor fails, the socket has not taken the descriptor, so it is closed
        // here.
        auto* socket = new QTcpSocket(socketParent_);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            emit failedToAccept(QStringLiteral("failed to create client socket"));
            continue;
        }
        emit accepted(socket);
    }
}
