// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The logging server's accepted connections, initialized or not, and the bounds
// on what they hold: at the bound of connections the longest silent makes way for
// a new one, a connection silent past the timeout since it connected is closed
// (the rules are ConnectionAdmission's), and past a bound on the partial lines of
// all of them together the oldest partial line is dropped, since a line that has
// waited longest is the likeliest never to end. No connection is closed before
// what it has sent is read and its lines written: a burst of clients that the
// server has not read yet, or clients that have already gone, would otherwise be
// closed with their lines unread. The server makes and wires each connection, and
// closes and says what this asks it to.
#include "tools/logger/connectionadmission.h"
#include "tools/logger/peerowners.h"
#include "tools/logger/turnbudget.h"

#include <QList>
#include <QObject>
#include <QString>

class LoggerServerClient;
class QTcpSocket;
class QTimer;

class ServerConnections : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 DEFAULT_MAX_PARTIAL_BYTES = 64 * 1024 * 1024;
    // Partial lines of this size or more, once freed, are worth giving back to the
    // system, together however many connections held them.
    static constexpr qsizetype RELEASE_BYTES = 256 * 1024;
    static constexpr int RELEASE_DELAY_MS = 100;
    // A connection that connected this recently and has sent no line yet is not
    // silent: its client may be about to send. Nor is one that sent a line within
    // SPOKE_MS: its client is writing, however recently the search read it. Neither
    // makes way while newcomers can come in over the bound (overflowMargin()); the
    // bound is restored FRESH_MS after. Once the margin is used, one that never wrote
    // makes way whatever it sent, unless it is sending now, the one that writes least
    // often first (ConnectionSilence::writesLessOftenThan); a
    // newcomer is read and refused when none may, or the turn's reading is spent.
    static constexpr qint64 FRESH_MS = 250;
    static constexpr qint64 SPOKE_MS = 1000;
    // The most read from the connections in one turn of the loop to make places or
    // before closing them (the server's TurnBudget): a peer that floods cannot hold
    // the loop, and past this a newcomer waits, or is refused rather than a
    // connection closed with its lines unread.
    static constexpr qint64 PLACE_READ_BUDGET = TurnBudget::DEFAULT_BYTES;
    // Read from one connection at a look: one that floods is passed over, not read out.
    static constexpr qint64 LOOK_BYTES = 4 * 16 * 1024;

    // The kind of the warning that a closed connection's partial line was dropped.
    static inline const QString KIND_PARTIAL_CLOSED = QStringLiteral("partial line closed");

    // Reads to make places and before closing take from turn, shared with the
    // server's other work of the turn.
    explicit ServerConnections(TurnBudget* turn, QObject* parent = nullptr);

    static QString partialClosedText(qsizetype bytes);
    static QString partialClosedNotSaidText(qint64 count, const QString& peer);

    const ConnectionAdmission& admission() const { return admission_; }
    void setMaxConnections(int count) { admission_.setMaxConnections(count); }
    void setSilenceTimeout(int ms);
    void setMaxPartialBytes(qint64 bytes) { maxPartialBytes_ = bytes; }
    qint64 maxPartialBytes() const { return maxPartialBytes_; }
    // Bytes of partial lines held for all connections together.
    qint64 partialBytes() const { return partialBytes_; }
    qsizetype count() const { return connections_.size(); }
    bool full() const { return admission_.full(connections_.size()); }

    // Makes a place for a new connection: at the bound the longest silent is read
    // to the end of what it sent, then released when its peer has gone, or else
    // dismissed; one that is not silent (FRESH_MS, SPOKE_MS) is not while the
    // margin lasts. Connections of the user holding the most places make way first,
    // none for a newcomer of a user holding more (ConnectionAdmission::userMakesWay).
    // Whether a place is free, and the newcomer's owner when it was read.
    struct Place
    {
        bool free = false;
        qint64 owner = PeerOwners::NOT_READ;
    };
    Place makePlace(const QTcpSocket* newcomer);
    qsizetype overflowMargin() const;
    void add(LoggerServerClient* client);
    // Forgets a connection that closes, after reading the lines Qt still holds
    // for it unless it was dismissed; false when it was not held.
    bool remove(LoggerServerClient* client);
    void clear()
    {
        connections_.clear();
        heldBackFirst_.clear();
        heldBack_.clear();
    }
    // The partial line held by client grew or shrank by delta bytes.
    void partialBytesChanged(LoggerServerClient* client, qsizetype delta);

signals:
    // A connection to close for cause; text says why, kind is its warning's kind.
    void dismiss(LoggerServerClient* client, const QString& kind, const QString& text);
    // A connection read to its end whose peer has gone: closed as any that ends.
    void release(LoggerServerClient* client);
    void partialLineDropped(LoggerServerClient* client, const QString& text);

private:
    void closeSilent();
    // Which connections a search for places passes over besides those sending now.
    enum class Spared {
        Recent, // connected or spoke too recently (FRESH_MS, SPOKE_MS)
        None,   // the margin is used: recent speech protects no more
    };
    // Closes connections that may make way for a newcomer of newcomerUser (NOT_READ:
    // none), until at most atMost are open; whether that many are.
    bool closeSilentDownTo(qsizetype atMost, Spared spared = Spared::Recent,
                           qint64 newcomerUser = PeerOwners::NOT_READ);
    // Reads the owners of the connections not read yet, and the newcomer's (returned).
    qint64 readOwners(const QTcpSocket* newcomer);
    // Back to the bound after newcomers came in over it.
    void trim();
    // Reads the slices held back for the turn's budget, in the order they waited,
    // as far as the new turn's budget goes.
    void resumeHeldBack();
    // Reads what a connection has sent, within the turn's budget; what it then is.
    enum class Read {
        Spoke,   // it sent lines: not silent
        Sending, // more waits than was read
        Recent,  // nothing new, but it connected or spoke too recently
        Silent,  // nothing new for long enough: it may make way
        Gone,    // closed
    };
    Read readOut(LoggerServerClient* client);
    void freed(qsizetype bytes);
    // Gives the memory of freed partial lines back to the system, once for all
    // the connections that close in one turn of the loop: glibc keeps it otherwise.
    void scheduleMemoryRelease();

    TurnBudget* turn_;
    ConnectionAdmission admission_;
    QList<LoggerServerClient*> connections_;
    // Slices held back for the turn's budget: first slices of connections go first,
    // so that a newcomer's first line does not wait behind everything a flood of
    // connections holds.
    QList<LoggerServerClient*> heldBackFirst_;
    QList<LoggerServerClient*> heldBack_;
    QTimer* silenceTimer_;
    QTimer* trimTimer_;
    qint64 maxPartialBytes_ = DEFAULT_MAX_PARTIAL_BYTES;
    qint64 partialBytes_ = 0;
    // Partial-line bytes freed since memory was last given back.
    qint64 freedBytes_ = 0;
    bool releaseScheduled_ = false;
};
