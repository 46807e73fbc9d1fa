// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/serverconnections.h"

#include "tools/logger/loggerserver.h"

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

ServerConnections::ServerConnections(TurnBudget* turn, QObject* parent)
    : QObject(parent), turn_(turn), silenceTimer_(new QTimer(this)), trimTimer_(new QTimer(this))
{
    connect(silenceTimer_, &QTimer::timeout, this, &ServerConnections::closeSilent);
    trimTimer_->setSingleShot(true);
    trimTimer_->setInterval(static_cast<int>(FRESH_MS));
    connect(trimTimer_, &QTimer::timeout, this, &ServerConnections::trim);
    connect(turn_, &TurnBudget::renewed, this, &ServerConnections::resumeHeldBack);
    setSilenceTimeout(ConnectionAdmission::DEFAULT_SILENCE_TIMEOUT_MS);
}

QString ServerConnections::partialClosedText(qsizetype bytes)
{
    return QStringLiteral("dropped a partial line of %1 bytes with the connection").arg(bytes);
}

QString ServerConnections::partialClosedNotSaidText(qint64 count, const QString& peer)
{
    return QStringLiteral("dropped %1 more partial lines from %2 with their connections").arg(count).arg(peer);
}

void ServerConnections::setSilenceTimeout(int ms)
{
    admission_.setSilenceTimeout(ms);
    silenceTimer_->setInterval(admission_.checkIntervalMs());
}

ServerConnections::Read ServerConnections::readOut(LoggerServerClient* client)
{
    const quint64 lines = client->processor()->linesHandled();
    const qint64 ask = std::min<qint64>(turn_->bytesLeft(), LOOK_BYTES);
    qint64 left = ask;
    const LoggerServerClient::Drained drained = client->drain(left);
    turn_->spend(ask - left);
    if (client->isDismissed())
        return Read::Gone; // closed for what it sent (an HTTP request)
    if (drained == LoggerServerClient::Drained::PeerClosed) {
        emit release(client);
        return Read::Gone;
    }
    if (drained == LoggerServerClient::Drained::MoreWaiting)
        return Read::Sending;
    if (client->processor()->linesHandled() != lines)
        return Read::Spoke;
    // Silence counts from its last line, not from this read. An established writer
    // is not silent between its lines, however slowly it writes.
    const ConnectionSilence& silence = client->silence();
    const qint64 now = LoggerServerClient::nowMs();
    const qint64 quietMs = now - silence.silentSince();
    return quietMs < (silence.sentLine ? SPOKE_MS : FRESH_MS) || silence.established(now) ? Read::Recent : Read::Silent;
}

ServerConnections::Place ServerConnections::makePlace(const QTcpSocket* newcomer)
{
    if (!full())
        return {true, PeerOwners::NOT_READ};
    // Owners are read only here, at the bound, where the share needs them: below
    // it an accept costs no reading of the system's tables (bench_logserver).
    const qint64 user = readOwners(newcomer);
    // Past the margin, one that spoke within the second makes way as well: else
    // connections chattering a line a second would hold every place.
    if (admission_.marginUsed(connections_.size()))
        return {closeSilentDownTo(connections_.size() - 1, Spared::None, user), user};
    if (closeSilentDownTo(admission_.maxConnections() - 1, Spared::Recent, user))
        return {true, user};
    // Every one is still sending or not silent, or the turn's reading is spent: the
    // newcomer comes in over the bound, within a margin, and the bound is restored
    // once the young ones have had their moment.
    if (!trimTimer_->isActive())
        trimTimer_->start();
    return {true, user};
}

qint64 ServerConnections::readOwners(const QTcpSocket* newcomer)
{
    // All that wait for their owners at once: one reading of the tables.
    QList<LoggerServerClient*> waiting;
    QList<PeerOwners::Ends> ends;
    for (LoggerServerClient* c : std::as_const(connections_)) {
        if (c->owner() == PeerOwners::NOT_READ) {
            waiting << c;
            ends << PeerOwners::endsOf(c->socket());
        }
    }
    ends << (newcomer != nullptr ? PeerOwners::endsOf(newcomer) : PeerOwners::Ends());
    const QList<qint64> owners = PeerOwners::read(ends);
    for (qsizetype i = 0; i < waiting.size(); ++i)
        waiting[i]->setOwner(owners[i]);
    return owners.last();
}

qsizetype ServerConnections::overflowMargin() const
{
    return ConnectionAdmission::overflowMargin(admission_.maxConnections());
}

bool ServerConnections::closeSilentDownTo(qsizetype atMost, Spared spared, qint64 newcomerUser)
{
    if (connections_.size() <= atMost)
        return true;
    // The places each user holds; owners not read yet (the bound restored before
    // any was needed) are read now.
    if (std::any_of(connections_.cbegin(), connections_.cend(),
                    [](const LoggerServerClient* c) { return c->owner() == PeerOwners::NOT_READ; }))
        readOwners(nullptr);
    QHash<qint64, qsizetype> places;
    for (const LoggerServerClient* c : std::as_const(connections_))
        ++places[c->owner()];
    const qsizetype newcomerPlaces = newcomerUser == PeerOwners::NOT_READ ? -1 : places.value(newcomerUser, 0);
    // The users holding the most first, one user's connections together; within
    // one, from the longest silent on, or past the margin the one that writes least
    // often first (ConnectionSilence::writesLessOftenThan). Each is read once: one
    // that sent lines or is still sending is passed over, and so is one that
    // connected or spoke too recently unless spared is None; one that has gone is
    // released, and the first found that may go makes way. Silence counts from a
    // connection's last line, so one that is writing is never the longest silent,
    // however recently the search read it.
    struct Candidate
    {
        LoggerServerClient* client;
        qsizetype places;
    };
    std::vector<Candidate> order;
    order.reserve(static_cast<size_t>(connections_.size()));
    for (LoggerServerClient* c : std::as_const(connections_)) {
        const qsizetype held = places.value(c->owner());
        if (ConnectionAdmission::userMakesWay(held, newcomerPlaces, c->owner() == newcomerUser))
            order.push_back({c, held});
    }
    const qint64 now = LoggerServerClient::nowMs();
    std::stable_sort(order.begin(), order.end(), [spared, now](const Candidate& a, const Candidate& b) {
        if (a.places != b.places)
            return a.places > b.places;
        const qint64 userA = a.client->owner();
        const qint64 userB = b.client->owner();
        if (userA != userB)
            return userA < userB;
        const ConnectionSilence& x = a.client->silence();
        const ConnectionSilence& y = b.client->silence();
        return spared == Spared::None ? x.writesLessOftenThan(y, now) : x.silentSince() < y.silentSince();
    });
    for (const Candidate& candidate : order) {
        if (connections_.size() <= atMost || turn_->spent())
            break;
        if (candidate.client->isDismissed())
            continue;
        const Read read = readOut(candidate.client);
        if (read == Read::Silent)
            emit dismiss(candidate.client, ConnectionAdmission::KIND_MAKE_WAY,
                         ConnectionAdmission::makeWayText(connections_.size()));
        else if (read == Read::Recent && spared == Spared::None)
            emit dismiss(candidate.client, ConnectionAdmission::KIND_FAIR_SHARE,
                         ConnectionAdmission::fairShareText(connections_.size()));
    }
    return connections_.size() <= atMost;
}

void ServerConnections::trim()
{
    closeSilentDownTo(admission_.maxConnections());
    if (connections_.size() > admission_.maxConnections())
        trimTimer_->start();
}

void ServerConnections::resumeHeldBack()
{
    // Half the turn at most: accepting and the places of newcomers have the rest.
    for (QList<LoggerServerClient*>* queue : {&heldBackFirst_, &heldBack_}) {
        QList<LoggerServerClient*> waiting;
        waiting.swap(*queue);
        qsizetype i = 0;
        for (; i < waiting.size() && !turn_->halfSpent(); ++i)
            waiting[i]->resume();
        // Those not reached keep their places, ahead of any held back again.
        *queue = waiting.mid(i) + *queue;
    }
    if (!heldBackFirst_.isEmpty() || !heldBack_.isEmpty())
        turn_->renewNext();
}

void ServerConnections::add(LoggerServerClient* client)
{
    client->setTurnBudget(turn_);
    connect(client, &LoggerServerClient::heldBack, this,
            [this, client] { (client->wasRead() ? heldBack_ : heldBackFirst_).append(client); });
    connections_.append(client);
    if (!silenceTimer_->isActive())
        silenceTimer_->start();
}

bool ServerConnections::remove(LoggerServerClient* client)
{
    if (!connections_.removeOne(client))
        return false;
    if (client->isHeldBack() && !heldBack_.removeOne(client))
        heldBackFirst_.removeOne(client);
    // Lines Qt still holds are written; a partial line left is of no use now, and
    // its memory goes back at once.
    if (!client->isDismissed())
        client->readRemaining();
    const qsizetype held = client->processor()->buffer().size();
    client->stop();
    freed(held);
    return true;
}

void ServerConnections::freed(qsizetype bytes)
{
    freedBytes_ += bytes;
    if (freedBytes_ >= RELEASE_BYTES)
        scheduleMemoryRelease();
}

void ServerConnections::scheduleMemoryRelease()
{
    if (releaseScheduled_)
        return;
    releaseScheduled_ = true;
    // A moment later, once the sockets of the connections that closed are gone
    // too; at most a few times a second however many close.
    QTimer::singleShot(RELEASE_DELAY_MS, this, [this] {
        releaseScheduled_ = false;
        freedBytes_ = 0;
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    });
}

void ServerConnections::closeSilent()
{
    const qint64 now = LoggerServerClient::nowMs();
    QList<LoggerServerClient*> silent;
    bool waiting = false;
    for (LoggerServerClient* c : std::as_const(connections_)) {
        const ConnectionAdmission::Quiet quiet = admission_.quiet(c->silence(), now);
        if (quiet == ConnectionAdmission::Quiet::PastTimeout)
            silent << c;
        waiting = waiting || quiet == ConnectionAdmission::Quiet::Waiting;
    }
    // Lines it sent that were not read yet count: only what stays silent goes.
    // What the turn's budget leaves unread is looked at again at the next check.
    bool left = false;
    for (LoggerServerClient* c : std::as_const(silent)) {
        if (turn_->spent()) {
            left = true;
            break;
        }
        if (!connections_.contains(c))
            continue;
        if (const Read read = readOut(c); read == Read::Silent || read == Read::Recent)
            emit dismiss(c, ConnectionAdmission::KIND_SILENT, admission_.silentText());
    }
    if (!waiting && !left)
        silenceTimer_->stop();
}

void ServerConnections::partialBytesChanged(LoggerServerClient* client, qsizetype delta)
{
    partialBytes_ += delta;
    if (partialBytes_ <= maxPartialBytes_ || delta <= 0)
        return;
    qint64 freedNow = 0;
    while (partialBytes_ > maxPartialBytes_) {
        LoggerServerClient* oldest = nullptr;
        for (LoggerServerClient* c : std::as_const(connections_)) {
            if (!c->processor()->buffer().isEmpty() &&
                (oldest == nullptr || c->processor()->partialSince() < oldest->processor()->partialSince()))
                oldest = c;
        }
        if (oldest == nullptr)
            oldest = client;
        const qsizetype dropped = oldest->dropPartialLine();
        if (dropped == 0)
            break;
        freedNow += dropped;
        emit partialLineDropped(oldest,
                                QStringLiteral("dropped a partial line of %1 bytes: partial lines held past %2 bytes")
                                    .arg(dropped)
                                    .arg(maxPartialBytes_));
    }
    freed(freedNow);
}
