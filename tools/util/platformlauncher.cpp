// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/platformlauncher.h"

#include <QProcess>

namespace PlatformLauncher {

QString loggerServerAppPath()
{
    return QStringLiteral("/Applications/loggerserver.app");
}

LaunchCommand loggerServerLaunchCommand()
{
    return {QStringLiteral("open"), {QStringLiteral("-a"), loggerServerAppPath()}};
}

// Parts are joined with single spaces and no quoting, so a path containing a space reads as two
// words. runAndWait passes the list itself, not this text.
QString commandText(const LaunchCommand& command)
{
    QStringList parts{command.program};
    parts += command.arguments;
    return parts.join(QLatin1Char(' '));
}

bool canLaunchApplications()
{
#ifdef Q_OS_MACOS
    return true;
#else
    // Elsewhere "open" is a different tool (or absent); running it could do harm.
    return false;
#endif
}

int runAndWait(const LaunchCommand& command, int timeoutMs)
{
    QProcess process;
    // The child's output goes straight to this process's stdout and stderr, so nothing has to be
    // read here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.program, command.arguments);
    if (!process.waitForStarted(timeoutMs))
        return NotStarted;
    // The child sees the end of its input, so a program that reads stdin does not sit until the
    // deadline.
    process.closeWriteChannel();
    // Each wait gets the full timeoutMs, so the call can take about twice timeoutMs, plus one more
    // second after a kill.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return TimedOut;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return Crashed;
    return process.exitCode();
}

int launchLoggerServer(int timeoutMs)
{
    if (!canLaunchApplications())
        return NotAvailable;
    return runAndWait(loggerServerLaunchCommand(), timeoutMs);
}

} // namespace PlatformLauncher
