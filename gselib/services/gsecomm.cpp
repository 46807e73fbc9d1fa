// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/services/gsecomm.h"

#include "gselib/services/localsocketpath.h"
#include "tools/logger/log.h"

#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace GseLib {

namespace {
const char* const COMPONENT = "gse_comm";
const QString CMD_TID_PATH = QStringLiteral("TID_PATH");
// Where a command begins: its word and the colon after it. UTF-8 never holds
// these bytes inside a character, so cutting there keeps every path whole.
const QByteArray COMMAND_START = QByteArrayLiteral("TID_PATH:");
} // namespace

const QString GseComm::SERVER_NAME = QStringLiteral("GSE_LOCAL");

GseComm::GseComm(QObject* parent) : QObject(parent), socket(new QLocalSocket(this))
{
    // The timer belongs to the socket and goes with it.
    reconnectTimer = new QTimer(socket);
    reconnectTimer->setInterval(DEFAULT_RECONNECT_INTERVAL_MS);
    connect(reconnectTimer, &QTimer::timeout, this, &GseComm::connectToLink);
    tailTimer = new QTimer(this);
    tailTimer->setSingleShot(true);
    tailTimer->setInterval(DEFAULT_TAIL_WAIT_MS);
    connect(tailTimer, &QTimer::timeout, this, &GseComm::endBurst);
    connect(socket, &QLocalSocket::readyRead, this, &GseComm::parseMessage);
    connect(socket, &QLocalSocket::stateChanged, this, &GseComm::handleStateChange);
    connect(socket, &QLocalSocket::connected, this, &GseComm::handleConnected);
    connectToLink();
}

void GseComm::connectToLink()
{
    const LocalSocketPath::Result where = LocalSocketPath::resolve(SERVER_NAME);
    if (!where.ok()) {
        refuse(where.error);
        reconnectTimer->start();
        return;
    }
    socket->connectToServer(where.path, QIODevice::ReadWrite);
}

bool GseComm::serverIsOurs()
{
    // A server of another user's could tell us to open any path it likes.
    QString why = LocalSocketPath::checkOwnSocket(socket->fullServerName());
    if (why.isEmpty())
        why = LocalSocketPath::checkPeer(socket->socketDescriptor());
    if (why.isEmpty()) {
        refusal.clear();
        return true;
    }
    refuse(why);
    return false;
}

void GseComm::refuse(const QString& reason)
{
    // Retries find the same reason every interval: it is told once.
    if (reason == refusal)
        return;
    refusal = reason;
    LOG_WARN(COMPONENT, "Refused " << SERVER_NAME << ": " << reason);
}

GseComm::~GseComm() = default;

int GseComm::reconnectInterval() const
{
    return reconnectTimer->interval();
}

void GseComm::setReconnectInterval(int ms)
{
    reconnectTimer->setInterval(ms);
}

int GseComm::tailWait() const
{
    return tailTimer->interval();
}

void GseComm::setTailWait(int ms)
{
    tailTimer->setInterval(ms);
}

void GseComm::handleStateChange(QLocalSocket::LocalSocketState state)
{
    switch (state) {
    case QLocalSocket::UnconnectedState:
        trusted = false;
        // The sender is gone: nothing more can continue its last command.
        endBurst();
        reconnectTimer->start();
        // Until the first connection succeeds, the retries stay silent.
        if (wasConnected)
            LOG_DEBUG(COMPONENT, "Disconnected...retrying in " << reconnectTimer->interval() / 1000.0 << " seconds");
        break;
    case QLocalSocket::ConnectingState:
        if (wasConnected)
            LOG_DEBUG(COMPONENT, "Attempting to connect to " << SERVER_NAME << "...");
        reconnectTimer->stop();
        break;
    case QLocalSocket::ConnectedState:
        // The socket is not open yet: handleConnected() takes it from here.
        reconnectTimer->stop();
        break;
    default:
        reconnectTimer->stop();
        break;
    }
}

void GseComm::handleConnected()
{
    if (!serverIsOurs()) {
        socket->abort(); // back to Unconnected, which retries
        return;
    }
    trusted = true;
    wasConnected = true;
    LOG_DEBUG(COMPONENT, "Connected to " << SERVER_NAME);
}

void GseComm::parseMessage()
{
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty() || !trusted)
        return;
    // Only the new bytes, and a command word they complete, need a look; while a
    // command is dropped, what pending holds is its end, which a command word ends.
    qsizetype from = std::max<qsizetype>(droppedBytes >= 0 ? 0 : 1, pending.size() - (COMMAND_START.size() - 1));
    pending += bytes;
    QList<QByteArray> complete;
    qint64 dropped = -1;
    qsizetype start = 0;
    for (qsizetype at; (at = pending.indexOf(COMMAND_START, from)) >= 0; from = at + COMMAND_START.size()) {
        if (start == 0 && droppedBytes >= 0)
            dropped = std::exchange(droppedBytes, -1) + at;
        else
            complete << pending.mid(start, at - start);
        start = at;
    }
    pending.remove(0, start);
    // Past the bound the open command is dropped, all but its last bytes, which
    // may begin the next command word.
    if (droppedBytes < 0 && pending.size() > MAX_PENDING_BYTES)
        droppedBytes = 0;
    if (droppedBytes >= 0 && pending.size() >= COMMAND_START.size()) {
        const qsizetype keep = COMMAND_START.size() - 1;
        droppedBytes += pending.size() - keep;
        pending.remove(0, pending.size() - keep);
    }
    // The receivers of the signal may turn the event loop: the buffer is settled first.
    tailTimer->start();
    if (dropped >= 0)
        sayDropped(dropped);
    for (const QByteArray& message : complete)
        handleMessage(message);
}

void GseComm::flushPending()
{
    if (droppedBytes >= 0) {
        sayDropped(std::exchange(droppedBytes, -1) + pending.size());
        pending.clear();
    }
    if (pending.isEmpty())
        return;
    const QByteArray bytes = std::exchange(pending, QByteArray());
    handleMessage(bytes);
}

void GseComm::endBurst()
{
    tailTimer->stop();
    flushPending();
    if (invalidInBurst > 1)
        LOG_WARN(COMPONENT, invalidInBurst - 1 << " more invalid gse messages in the burst");
    invalidInBurst = 0;
}

bool GseComm::firstInvalidOfBurst()
{
    return invalidInBurst++ == 0;
}

void GseComm::sayDropped(qint64 bytes)
{
    if (firstInvalidOfBurst())
        LOG_WARN(COMPONENT, "Dropped an over-long gse message of " << bytes << " bytes");
}

void GseComm::handleMessage(const QByteArray& bytes)
{
    // One that came whole in a single read may be over-long too.
    if (bytes.size() > MAX_PENDING_BYTES) {
        sayDropped(bytes.size());
        return;
    }
    const QString message = QString::fromUtf8(bytes);
    const QStringList fields = message.split(QLatin1Char(':'));
    if (fields.size() >= 2 && fields.at(0) == CMD_TID_PATH) {
        emit cmdOpenArchive(fields.at(1));
        return;
    }
    if (firstInvalidOfBurst())
        LOG_WARN(COMPONENT, "Invalid gse message: " << message);
}

} // namespace GseLib
