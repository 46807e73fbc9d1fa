// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Bounded waits that keep the event loop turning, for tests of sockets and processes.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace TestWait {

// Runs the event loop (deferred deletions included) for about ms milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the event loop until pred() holds or timeoutMs have passed; returns pred().
template <typename Pred>
bool until(Pred pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        spin(5);
    }
    return true;
}

// Turns the event loop until pred() holds, as long as progress() changes at
// least every stallMs and at most timeoutMs in all; returns pred(). For a
// drain whose length follows the machine's load: it fails when it stops
// moving, not when it moves slowly.
template <typename Pred, typename Progress>
bool untilWhileMoving(Pred pred, Progress progress, int stallMs, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer stall(stallMs);
    auto last = progress();
    while (!pred()) {
        if (deadline.hasExpired() || stall.hasExpired())
            return pred();
        spin(5);
        if (const auto now = progress(); now != last) {
            last = now;
            stall.setRemainingTime(stallMs);
        }
    }
    return true;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace TestWait
