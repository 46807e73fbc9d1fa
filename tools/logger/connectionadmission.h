// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Which connections the logging server keeps. Past the bound of connections the
// longest-silent one makes way for a new one, so that a client that writes gets
// in however many connections hold their places doing nothing; a connection that
// sends no complete line within the silence timeout of connecting is closed, since
// it holds a place and a descriptor for nothing. Places are shared among the local
// users that own the peers (PeerOwners): the connections of the user that holds the
// most make way first, and none for a newcomer of a user that holds more than its
// own (userMakesWay). Newcomers come in over the bound within a margin while every
// connection has spoken recently; once the margin is used, having spoken recently
// protects no more: within the user, the connections that write least often make
// way first (ConnectionSilence::writesLessOftenThan), so that connections
// chattering a short line now and then cannot hold every place, however long they
// have held them. The bound and its margin must fit
// the descriptors the process may open (descriptorsFor; ConnectionAcceptor fits them at start). Rules and their texts
// only: the server holds the connections, closes them and says the texts (WarningLimiter).
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

// When a connection last showed that it is a client (ms of a monotonic clock), and
// how often it writes: a write is a read that brought lines.
struct ConnectionSilence
{
    qint64 connectedAt = 0;
    qint64 lastLineAt = 0;
    bool sentLine = false;
    // Writes so far; the last RECENT_WRITES of them are when, in a ring.
    qint64 writes = 0;
    static constexpr int RECENT_WRITES = 4;
    std::array<qint64, RECENT_WRITES> recentWrites{};

    // Since its last complete line, or since it connected when none came.
    qint64 silentSince() const { return sentLine ? lastLineAt : connectedAt; }
    void lineAt(qint64 nowMs)
    {
        lastLineAt = nowMs;
        sentLine = true;
        recentWrites[static_cast<size_t>(writes % RECENT_WRITES)] = nowMs;
        ++writes;
    }
    // Connected this long and written within the window, a connection is an
    // established writer: not silent between its lines however slowly it writes,
    // so that it does not make way while the margin lasts.
    static constexpr qint64 ESTABLISHED_MS = 2000;
    static constexpr qint64 WRITER_WINDOW_MS = 5000;
    bool established(qint64 nowMs) const
    {
        return sentLine && nowMs - connectedAt >= ESTABLISHED_MS && nowMs - lastLineAt < WRITER_WINDOW_MS;
    }
    // How long it takes between writes as far as it has shown by now: the mean of
    // its last intervals between writes (RECENT_WRITES - 1), and at least the time
    // since its last write. Recent, so that a connection that wrote often while
    // young and slowly since is judged by how it writes now; a mean of a few, so
    // that the moment the server happened to read does not decide; at least the
    // time since, so that no history protects a connection that has stopped
    // writing. Intervals not shown yet count as UNSHOWN_INTERVAL_MS each: a
    // newcomer is not the first to go before it could show how often it writes,
    // and a connection opened again does not pass for a frequent writer by
    // writing once or twice (bench_logattack, --chatter_patient=1).
    static constexpr qint64 UNSHOWN_INTERVAL_MS = 500;
    qint64 writeInterval(qint64 nowMs) const
    {
        const qint64 shown = std::max<qint64>(std::min<qint64>(writes, RECENT_WRITES) - 1, 0);
        const qint64 span =
            shown == 0 ? 0 : lastLineAt - recentWrites[static_cast<size_t>((writes - 1 - shown) % RECENT_WRITES)];
        const qint64 mean = (span + (RECENT_WRITES - 1 - shown) * UNSHOWN_INTERVAL_MS) / (RECENT_WRITES - 1);
        return std::max(nowMs - silentSince(), mean);
    }
    // The order of making way past the margin within one user: those that never
    // wrote, the longest connected first; then the one that writes least often
    // (the longest writeInterval), never by age alone: connections that chatter
    // slowly, however long they have held their places, make way before one that
    // writes more often, however young.
    bool writesLessOftenThan(const ConnectionSilence& other, qint64 nowMs) const
    {
        if (sentLine != other.sentLine)
            return !sentLine;
        if (!sentLine)
            return connectedAt < other.connectedAt;
        const qint64 mine = writeInterval(nowMs);
        const qint64 theirs = other.writeInterval(nowMs);
        if (mine != theirs)
            return mine > theirs;
        // As often: the newer first, as a connection opened again is newer than a
        // client that joined while the churn went on.
        return connectedAt > other.connectedAt;
    }
};

class ConnectionAdmission
{
public:
    static constexpr int DEFAULT_MAX_CONNECTIONS = 1000;
    static constexpr int DEFAULT_SILENCE_TIMEOUT_MS = 10000;
    // Kinds of its warnings (WarningLimiter).
    static inline const QString KIND_MAKE_WAY = QStringLiteral("making way");
    static inline const QString KIND_SILENT = QStringLiteral("silent connection");
    static inline const QString KIND_FAIR_SHARE = QStringLiteral("making way past the margin");
    // Descriptors the server opens besides its connections and those open at start
    // (ConnectionAcceptor counts them apart): the main file and its successors, the
    // event loop's and the console writers', a newcomer not yet placed, and
    // connections closed but not yet let go.
    static constexpr int RESERVED_DESCRIPTORS = 64;

    // What the silence timeout makes of a connection now.
    enum class Quiet {
        Talking,    // it sent a line: it stays however quiet
        Waiting,    // no line yet, within the timeout
        PastTimeout // no line within the timeout: closed
    };

    void setMaxConnections(int count) { maxConnections_ = count; }
    int maxConnections() const { return maxConnections_; }
    void setSilenceTimeout(int ms) { silenceTimeoutMs_ = std::max(1, ms); }
    int silenceTimeout() const { return silenceTimeoutMs_; }
    // Looked at a few times per timeout: a connection goes at most a quarter late.
    int checkIntervalMs() const { return std::clamp(silenceTimeoutMs_ / 4, 1, 1000); }

    // Whether this many open connections take every place.
    bool full(qsizetype open) const { return open >= maxConnections_; }
    // How many newcomers may come in over the bound while no connection can make
    // way; once they have, the least recently written makes way for each newcomer.
    static qsizetype overflowMargin(qsizetype bound) { return bound > 0 ? std::max<qsizetype>(16, bound / 8) : 0; }
    // Whether this many open connections have used the margin.
    bool marginUsed(qsizetype open) const { return open >= maxConnections_ + overflowMargin(maxConnections_); }
    // The descriptors a bound needs, its margin and the reserve counted, and the
    // largest bound, at most wanted, that a limit of descriptors holds.
    static quint64 descriptorsFor(qsizetype bound);
    static int boundFor(quint64 descriptors, int wanted);
    Quiet quiet(const ConnectionSilence& silence, qint64 nowMs) const;
    // The position of the connection silent the longest (the first of equals),
    // -1 for none; silenceOf gives each one's ConnectionSilence.
    template <typename Range, typename SilenceOf>
    static qsizetype longestSilent(const Range& connections, SilenceOf silenceOf);

    static QString makeWayText(qsizetype open);
    static QString makeWayNotSaidText(qint64 count, const QString& peer);
    // Whether a connection of a user holding places makes way for a newcomer of a
    // user holding newcomerPlaces (-1: no newcomer, as when the bound is restored):
    // one of the newcomer's own user does, another only when its user holds more.
    static bool userMakesWay(qsizetype places, qsizetype newcomerPlaces, bool sameUser)
    {
        return sameUser || newcomerPlaces < 0 || places > newcomerPlaces;
    }
    static QString fairShareText(qsizetype open);
    static QString fairShareNotSaidText(qint64 count, const QString& peer);
    static QString refusingText(qsizetype open);
    static QString refusingNotSaidText(qint64 count);
    QString silentText() const;
    QString silentNotSaidText(qint64 count, const QString& peer) const;

private:
    int maxConnections_ = DEFAULT_MAX_CONNECTIONS;
    int silenceTimeoutMs_ = DEFAULT_SILENCE_TIMEOUT_MS;
};

template <typename Range, typename SilenceOf>
qsizetype ConnectionAdmission::longestSilent(const Range& connections, SilenceOf silenceOf)
{
    const auto begin = std::begin(connections);
    const auto end = std::end(connections);
    const auto it = std::min_element(begin, end, [&](const auto& a, const auto& b) {
        return std::invoke(silenceOf, a).silentSince() < std::invoke(silenceOf, b).silentSince();
    });
    return it == end ? -1 : static_cast<qsizetype>(std::distance(begin, it));
}
