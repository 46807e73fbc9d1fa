// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/peerowners.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
    Ends ends{!v4, tableText(peer, socket->peerPort(), !v4), tableText(local, socket->localPort(), !v4)};
    if (v4) {
        const quint32 p = htonl(peer4);
        const quint32 l = htonl(local.toIPv4Address());
        std::memcpy(ends.peerAddress, &p, sizeof p);
        std::memcpy(ends.serverAddress, &l, sizeof l);
    } else {
        const Q_IPV6ADDR p = peer.toIPv6Address();
        const Q_IPV6ADDR l = local.toIPv6Address();
        std::memcpy(ends.peerAddress, p.c, 16);
        std::memcpy(ends.serverAddress, l.c, 16);
    }
    ends.peerPort = socket->peerPort();
    ends.serverPort = socket->localPort();
    return ends;
}

qint64 PeerOwners::askKernel(int diag, const Ends& ends)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = ends.v6 ? AF_INET6 : AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    // The peer's socket: its local end is the peer, its remote end the server.
    ask.request.id.idiag_sport = htons(ends.peerPort);
    ask.request.id.idiag_dport = htons(ends.serverPort);
    std::memcpy(ask.request.id.idiag_src, ends.peerAddress, 16);
    std::memcpy(ask.request.id.idiag_dst, ends.serverAddress, 16);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(diag, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return -2;
    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = ::recv(diag, answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr)))
        return -2;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(n)))
        return -2;
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // Not found is an answer; any other refusal says the diagnostics cannot be asked.
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT ? -1 : -2;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return -2;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // A socket in TIME_WAIT is the kernel's, of uid 0.
    return found->idiag_state == TCP_TIME_WAIT ? -1 : static_cast<qint64>(found->idiag_uid);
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
    bool tables = false;
    if (const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); diag >= 0) {
        // The kernel answers as the request is sent; the wait is bounded all the same.
        const timeval patience{0, MAX_READ_MS * 1000};
        ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        for (qsizetype i = 0; i < peers.size() && !tables; ++i) {
            if (peers[i].isEmpty())
                continue;
            const qint64 uid = askKernel(diag, peers[i]);
            tables = uid == -2;
            owners[i] = uid >= 0 ? uid : NOT_READ;
        }
        ::close(diag);
    } else {
        tables = true;
    }
    for (const bool v6 : {false, true}) {
        if (!tables)
            break;
        // The peers of this table by the first field that tells them apart.
        QHash<QByteArray, qsizetype> wanted;
        for (qsizetype i = 0; i < peers.size(); ++i)
            if (!peers[i].isEmpty() && peers[i].v6 == v6 && owners[i] == NOT_READ)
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
