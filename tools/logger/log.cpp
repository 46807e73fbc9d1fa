// SPDX-License-Identifier: BSD-3-Clause
#include "tools/logger/log.h"

#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <utility>

QTextStream& operator<<(QTextStream& s, const std::string& text)
{
    return s << QString::fromStdString(text);
}

QTextStream& operator<<(QTextStream& s, std::string_view text)
{
    // The length is passed because a string_view need not end in a NUL.
    return s << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

namespace Log {
namespace {

struct State
{
    // Becomes null when the logger object is destroyed, and messages then fall back to standard
    // error.
    QPointer<QObject> logger;
    std::function<bool(LogLevel)> acceptsLevel;
    std::optional<LogLevel> standardErrorFloor;
    StandardErrorFilter standardErrorFilter;
    Sink testSink;
};

State& state()
{
    static State s;
    return s;
}

bool reachesFloor(const State& s, LogLevel level)
{
    // Nothing reaches standard error by the floor while it is unset, and LOG_CMD messages never
    // do.
    return s.standardErrorFloor && level >= *s.standardErrorFloor && level != LOG_CMD;
}

void writeToStandardError(const LoggerEventMsg& msg)
{
    const QByteArray line = LoggerEvent(msg).simplified() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool enabled(LogLevel level)
{
    const State& s = state();
    if (s.testSink)
        return true;
    // With no logger every level is enabled, since dispatch writes it to standard error.
    if (s.logger.isNull())
        return true; // standard error
    // A logger with no acceptsLevel takes every level.
    return !s.acceptsLevel || s.acceptsLevel(level) || reachesFloor(s, level);
}

void dispatch(const LoggerEventMsg& msg)
{
    State& s = state();
    if (s.testSink) {
        s.testSink(msg);
        return;
    }
    if (!s.logger.isNull()) {
        // Written here, in order with the caller's own lines, not echoed later
        // by the logger's thread.
        if (s.acceptsLevel && !s.acceptsLevel(msg.level) && reachesFloor(s, msg.level)) {
            if (!s.standardErrorFilter || s.standardErrorFilter(msg))
                writeToStandardError(msg);
            return;
        }
        registerLoggerMetaTypes();
        // AutoConnection calls the slot directly on the logger's thread and queues it from any
        // other, which needs the registered type.
        QMetaObject::invokeMethod(s.logger.data(), "sendMessage", Qt::AutoConnection, Q_ARG(LoggerEventMsg, msg));
        return;
    }
    writeToStandardError(msg);
}

void attachLogger(QObject* logger, std::function<bool(LogLevel)> acceptsLevel)
{
    State& s = state();
    s.logger = logger;
    s.acceptsLevel = std::move(acceptsLevel);
}

void detachLogger(QObject* logger)
{
    State& s = state();
    // Only the attached logger detaches, so an older logger cannot clear its successor.
    if (s.logger == logger) {
        s.logger = nullptr;
        s.acceptsLevel = nullptr;
    }
}

void setStandardErrorFloor(std::optional<LogLevel> level)
{
    state().standardErrorFloor = level;
}

void setStandardErrorFilter(StandardErrorFilter filter)
{
    state().standardErrorFilter = std::move(filter);
}

void setTestSink(Sink sink)
{
    state().testSink = std::move(sink);
}

} // namespace Log
