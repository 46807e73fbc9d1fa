#pragma once
// What the logging server does for its peers beyond their own reads in one turn
// of the event loop: reading connections to make a place or before closing them,
// and accepting. Peers decide how much there is to do (a flood of newcomers, each
// holding bytes); one budget of bytes and time per turn bounds it, and what is
// left waits for the next turn, so that the timers, the signals and the clients
// that are writing get theirs. A turn begins with the first use of the budget and
// ends once the loop has gone round.
#include <QElapsedTimer>
#include <QObject>
#include <QtGlobal>

class TurnBudget : public QObject
{
    Q_OBJECT
public:
    // Bytes read for the server's own decisions per turn, all connections together.
    static constexpr qint64 DEFAULT_BYTES = 4 * 1024 * 1024;
    // And the time spent on them, whatever the bytes cost (a slice of empty lines
    // costs more than one of whole lines).
    static constexpr int DEFAULT_TIME_MS = 50;

    explicit TurnBudget(QObject* parent = nullptr);

    void setLimits(qint64 bytes, int timeMs);
    qint64 bytesPerTurn() const { return bytesPerTurn_; }
    int timePerTurnMs() const { return timeMs_; }

    // Bytes that may still be read in this turn; 0 once its bytes or its time are spent.
    qint64 bytesLeft();
    bool spent() { return bytesLeft() <= 0; }
    void spend(qint64 bytes);

signals:
    // A new turn after one whose budget was spent: the work left may go on.
    void renewed();

private:
    void begin();
    void end();

    qint64 bytesPerTurn_ = DEFAULT_BYTES;
    int timeMs_ = DEFAULT_TIME_MS;
    qint64 bytes_ = 0;
    QElapsedTimer since_;
    bool inTurn_ = false;
    bool wasSpent_ = false;
};
