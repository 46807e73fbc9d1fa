// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/turnbudget.h"

#include <algorithm>
#include <utility>

// Each first use of the budget opens a turn, and a call to end, queued for after the loop goes
// round, closes it. A turn's budget is the bytes noted as writing in the turn before. renewed is
// said at the end of a turn whose budget ran out or that renewNext marked.
TurnBudget::TurnBudget(QObject* parent) : QObject(parent) {}

void TurnBudget::setLimits(qint64 bytes, int timeMs)
{
    bytesPerTurn_ = std::max<qint64>(0, bytes);
    timeMs_ = std::max(0, timeMs);
    if (inTurn_)
        bytes_ = std::min(bytes_, bytesPerTurn_);
}

void TurnBudget::begin()
{
    if (inTurn_)
        return;
    inTurn_ = true;
    // When bytesPerTurn_ is below MIN_BYTES, the floor drops to it so the clamp's low never passes
    // its high: a 10 KiB ceiling after a silent turn gives 10 KiB.
    bytes_ = std::clamp(writingBefore_, std::min(MIN_BYTES, bytesPerTurn_), bytesPerTurn_);
    start_ = bytes_;
    since_.start();
    // Posted: it runs once the loop has gone round, after what is ready now.
    QMetaObject::invokeMethod(this, &TurnBudget::end, Qt::QueuedConnection);
}

void TurnBudget::end()
{
    inTurn_ = false;
    writingBefore_ = std::exchange(writing_, 0);
    if (wasSpent_) {
        wasSpent_ = false;
        emit renewed();
    }
}

qint64 TurnBudget::bytesLeft()
{
    begin();
    if (bytes_ > 0 && since_.elapsed() >= timeMs_)
        bytes_ = 0;
    if (bytes_ <= 0)
        wasSpent_ = true;
    return std::max<qint64>(0, bytes_);
}

void TurnBudget::spend(qint64 bytes)
{
    begin();
    bytes_ -= bytes;
    if (bytes_ <= 0)
        wasSpent_ = true;
}

void TurnBudget::noteWriting(qint64 bytes)
{
    begin();
    writing_ += bytes;
}
