// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/peerowners.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace {

// An address as the kernel's tables print it: each 32-bit word of its bytes in
// memory order, as a native number in upper-case hexadecimal, then the port.
QByteArray tableText(const QHostAddress& address, quint16 port, bool v6)
{
    QByteArray text;
    const auto word = [&text](const quint8* bytes) {
        quint32 w = 0;
        std::memcpy(&w, bytes, sizeof w);
        text += QByteArray::number(w, 16).toUpper().rightJustified(8, '0');
    };
    if (v6) {
        const Q_IPV6ADDR a = address.toIPv6Address();
        for (int i = 0; i < 16; i += 4)
            word(a.c + i);
    } else {
        const quint32 network = htonl(address.toIPv4Address());
        word(reinterpret_cast<const quint8*>(&network));
    }
    return text + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

} // namespace

PeerOwners::Ends PeerOwners::endsOf(const QTcpSocket* socket)
{
    QHostAddress peer = socket->peerAddress();
    QHostAddress local = socket->localAddress();
    if (!peer.isLoopback() || socket->peerPort() == 0)
        return {};
    // An IPv4 peer of a dual-stack socket is an IPv4 socket of its own.
    bool v4 = false;
    const quint32 peer4 = peer.toIPv4Address(&v4);
    if (v4) {
        peer = QHostAddress(peer4);
        local = QHostAddress(local.toIPv4Address());
    }
    return {!v4, tableText(peer, socket->peerPort(), !v4), tableText(local, socket->localPort(), !v4)};
}

qint64 PeerOwners::ownUser()
{
    static std::atomic<qint64> next{NOT_READ - 1};
    return next--;
}

qint64 PeerOwners::uidOnLine(const QByteArray& line, const Ends& ends)
{
    // "sl: local remote st tx:rx tr:when retrnsmt uid ..."
    const QList<QByteArray> fields = line.simplified().split(' ');
    // A socket in TIME_WAIT (06) is the kernel's, of uid 0, and may have the same ends.
    if (fields.size() < 8 || fields[1] != ends.local || fields[2] != ends.remote || fields[3] == "06")
        return -1;
    bool ok = false;
    const qint64 uid = fields[7].toLongLong(&ok);
    return ok && uid >= 0 ? uid : -1;
}

QList<qint64> PeerOwners::read(const QList<Ends>& peers)
{
    QList<qint64> owners(peers.size(), NOT_READ);
    for (const bool v6 : {false, true}) {
        // The peers of this table by the first field that tells them apart.
        QHash<QByteArray, qsizetype> wanted;
        for (qsizetype i = 0; i < peers.size(); ++i)
            if (!peers[i].isEmpty() && peers[i].v6 == v6)
                wanted.insert(peers[i].local, i);
        QFile table(v6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
        if (wanted.isEmpty() || !table.open(QIODevice::ReadOnly))
            continue;
        QElapsedTimer clock;
        clock.start();
        qint64 bytes = 0;
        char buffer[512];
        for (qint64 n; !wanted.isEmpty() && (n = table.readLine(buffer, sizeof buffer)) > 0;) {
            bytes += n;
            if (bytes > MAX_TABLE_BYTES || clock.elapsed() > MAX_READ_MS)
                break;
            // The local end is the line's second field: looked up before any parse.
            const char* local = std::strchr(buffer, ':');
            if (local == nullptr || (local = std::strchr(local + 1, ' ')) == nullptr)
                continue;
            const char* end = std::strchr(local + 1, ' ');
            const auto it = wanted.constFind(QByteArray::fromRawData(local + 1, end ? end - local - 1 : 0));
            if (it == wanted.cend())
                continue;
            if (const qint64 uid = uidOnLine(QByteArray(buffer, n), peers[*it]); uid >= 0) {
                owners[*it] = uid;
                wanted.erase(it);
            }
        }
    }
    for (qint64& owner : owners)
        if (owner == NOT_READ)
            owner = ownUser();
    return owners;
}
