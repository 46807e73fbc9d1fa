// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The local user that owns the peer end of a loopback TCP connection: the socket
// whose local end is the peer's address and port and whose remote end is the
// server's. The logging server shares its places among users by it
// (ServerConnections), and asks only when admission needs owners. The kernel's
// socket diagnostics answer for one socket at a time; where they cannot be asked,
// the system's socket tables (/proc/net/tcp for IPv4, /proc/net/tcp6 for IPv6) are
// read, for every connection that waits for its owner at once, bounded in bytes and
// time: with thousands of connections closing, a table read per newcomer at the
// bound took the server's loop for most of its time. A peer that is not on the
// loopback, or is not found, is a user of its own (ownUser()).
#include <QByteArray>
#include <QList>
#include <QtGlobal>

class QTcpSocket;

class PeerOwners
{
public:
    // A table is read this far at most, and for this long (the rest is not looked at).
    static constexpr qint64 MAX_TABLE_BYTES = 16 * 1024 * 1024;
    static constexpr qint64 MAX_READ_MS = 50;
    // Owners not read yet; users of their own are below it, uids above.
    static constexpr qint64 NOT_READ = -1;

    // Where a peer's socket is found: its table and its line's two ends as the table
    // writes them; empty for a peer that is not on the loopback.
    struct Ends
    {
        bool v6 = false;
        QByteArray local;
        QByteArray remote;
        // The same ends as the kernel takes them: addresses in network order.
        quint8 peerAddress[16] = {};
        quint8 serverAddress[16] = {};
        quint16 peerPort = 0;
        quint16 serverPort = 0;
        bool isEmpty() const { return local.isEmpty(); }
    };
    static Ends endsOf(const QTcpSocket* socket);
    // A user that no other connection is: the owner of a peer not found.
    static qint64 ownUser();
    // The owner of each peer, by the tables; ownUser() for those not found.
    static QList<qint64> read(const QList<Ends>& peers);
    // The owner by the kernel's socket diagnostics, on the netlink socket diag: -1
    // when not found, -2 when they cannot be asked.
    static qint64 askKernel(int diag, const Ends& ends);
    // The uid on a table's line whose ends are these, or -1 (a parse of one line).
    static qint64 uidOnLine(const QByteArray& line, const Ends& ends);
};
