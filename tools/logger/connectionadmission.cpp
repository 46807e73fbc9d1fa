// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/connectionadmission.h"

// A connection that has ever sent a line is Talking however long ago. Otherwise its age decides,
// with the timeout itself counted as past: with the default 10000 ms, a connection made at 1000
// and asked about at 11000 is PastTimeout.
ConnectionAdmission::Quiet ConnectionAdmission::quiet(const ConnectionSilence& silence, qint64 nowMs) const
{
    if (silence.sentLine)
        return Quiet::Talking;
    return nowMs - silence.connectedAt >= silenceTimeoutMs_ ? Quiet::PastTimeout : Quiet::Waiting;
}

QString ConnectionAdmission::makeWayText(qsizetype open)
{
    // Only the count of open connections goes into this text; the peer is named just in the
    // NotSaid form, beside its count.
    return QStringLiteral("closing the connection: the longest silent of %1, for a new one").arg(open);
}

QString ConnectionAdmission::makeWayNotSaidText(qint64 count, const QString& peer)
{
    return QStringLiteral("closed %1 more of the longest-silent connections from %2 for new ones").arg(count).arg(peer);
}

QString ConnectionAdmission::fairShareText(qsizetype open)
{
    return QStringLiteral("closing the connection: of the user holding the most places, the one that writes least "
                          "often of %1, for a new one")
        .arg(open);
}

QString ConnectionAdmission::fairShareNotSaidText(qint64 count, const QString& peer)
{
    return QStringLiteral("closed %1 more connections from %2 for new ones: of the user holding the most places, "
                          "those that write least often")
        .arg(count)
        .arg(peer);
}

QString ConnectionAdmission::refusingText(qsizetype open)
{
    return QStringLiteral("refusing new connections: %1 connections open").arg(open);
}

QString ConnectionAdmission::refusingNotSaidText(qint64 count)
{
    return QStringLiteral("refusing new connections: %1 more warnings not said").arg(count);
}

quint64 ConnectionAdmission::descriptorsFor(qsizetype bound)
{
    // The need is the bound, plus its overflow margin, plus the reserve. A bound of 1000 needs
    // 1000 + 125 + 64 = 1189. A bound of 100 needs 100 + 16 + 64 = 180, since the margin is never
    // under 16.
    return static_cast<quint64>(bound + overflowMargin(bound) + RESERVED_DESCRIPTORS);
}

int ConnectionAdmission::boundFor(quint64 descriptors, int wanted)
{
    // The need grows with the bound: the largest that fits, by halving.
    // One place at least, however few descriptors: the server still serves a client.
    int low = std::min(1, std::max(0, wanted));
    // When wanted is zero or less, low and high are both 0, and 0 comes back at once.
    int high = std::max(0, wanted);
    while (low < high) {
        // Rounding mid up lets low = mid move on when high is low + 1; rounded down, the loop
        // would never end. With 1189 descriptors and 2000 wanted, the search ends at 1000.
        const int mid = low + (high - low + 1) / 2;
        if (descriptorsFor(mid) <= descriptors)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

QString ConnectionAdmission::silentText() const
{
    return QStringLiteral("closing the connection: no line within %1 ms of connecting").arg(silenceTimeoutMs_);
}

QString ConnectionAdmission::silentNotSaidText(qint64 count, const QString& peer) const
{
    // The timeout is read when the text is made, so it follows setSilenceTimeout.
    return QStringLiteral("closed %1 more connections from %2 that sent no line within %3 ms of connecting")
        .arg(count)
        .arg(peer)
        .arg(silenceTimeoutMs_);
}
