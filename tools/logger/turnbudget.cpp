#include "tools/logger/turnbudget.h"

#include <algorithm>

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
    bytes_ = bytesPerTurn_;
    since_.start();
    // Posted: it runs once the loop has gone round, after what is ready now.
    QMetaObject::invokeMethod(this, &TurnBudget::end, Qt::QueuedConnection);
}

void TurnBudget::end()
{
    inTurn_ = false;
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
