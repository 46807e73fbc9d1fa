// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// What the logging server does in one turn of the event loop for peers that have
// not shown they are writing: reading connections whose last read brought no line
// (young ones, ones that send only empty lines), reading them to make a place or
// before closing them, and accepting. Peers decide how much of that there is (a
// flood of newcomers, each holding bytes); one budget of bytes and time per turn
// bounds it, and what is left waits for the next turn, so that the timers, the
// signals and the clients that are writing get theirs. The budget of a turn is as
// many bytes as the writing clients were read in the turn before, within a floor
// and a ceiling: whatever the others send, the writers keep about half the loop.
// A turn begins with the first use of the budget and ends once the loop has gone round.
#include <QElapsedTimer>
#include <QObject>
#include <QtGlobal>

class TurnBudget : public QObject
{
    Q_OBJECT
public:
    // The ceiling: bytes per turn, all connections together.
    static constexpr qint64 DEFAULT_BYTES = 4 * 1024 * 1024;
    // The floor, for a turn after one in which no client wrote.
    static constexpr qint64 MIN_BYTES = 32 * 1024;
    // The time spent per turn, whatever the bytes cost (a slice of empty lines
    // costs more than one of whole lines).
    static constexpr int DEFAULT_TIME_MS = 50;
    // What accepting a connection costs, in bytes of the budget.
    static constexpr qint64 ACCEPT_BYTES = 1024;

    explicit TurnBudget(QObject* parent = nullptr);

    void setLimits(qint64 bytes, int timeMs);
    qint64 bytesPerTurn() const { return bytesPerTurn_; }
    int timePerTurnMs() const { return timeMs_; }

    // Bytes that may still be read in this turn; 0 once its bytes or its time are spent.
    qint64 bytesLeft();
    bool spent() { return bytesLeft() <= 0; }
    // Whether less than half of this turn's budget is left.
    bool halfSpent() { return bytesLeft() * 2 < start_; }
    void spend(qint64 bytes);
    // Work waits for the next turn: renewed() is said at its start, spent or not.
    void renewNext()
    {
        begin();
        wasSpent_ = true;
    }
    // Bytes read from clients that are writing, outside the budget: the next
    // turn's budget.
    void noteWriting(qint64 bytes);

signals:
    // A new turn after one whose budget was spent: the work left may go on.
    void renewed();

private:
    void begin();
    void end();

    qint64 bytesPerTurn_ = DEFAULT_BYTES;
    int timeMs_ = DEFAULT_TIME_MS;
    qint64 bytes_ = 0;
    qint64 start_ = 0;
    qint64 writing_ = 0;
    qint64 writingBefore_ = 0;
    QElapsedTimer since_;
    bool inTurn_ = false;
    bool wasSpent_ = false;
};
