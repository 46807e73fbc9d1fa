// SPDX-License-Identifier: BSD-3-Clause
#include "tools/util/platformlauncher.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace PlatformLauncher;

TEST(PlatformLauncher, LoggerServerCommand)
{
    const LaunchCommand cmd = loggerServerLaunchCommand();
    EXPECT_EQ(cmd.program.toStdString(), "open");
    ASSERT_EQ(cmd.arguments.size(), 2);
    EXPECT_EQ(cmd.arguments[0].toStdString(), "-a");
    EXPECT_EQ(cmd.arguments[1].toStdString(), "/Applications/loggerserver.app");
    EXPECT_EQ(commandText(cmd).toStdString(), "open -a /Applications/loggerserver.app");
}

// Only 0 counts as success. NotStarted and NotAvailable are the launcher's own results for a
// program that never ran, and they fail too. In every other case runAndWait passes on the exit
// code, so "exit 3" gives 3.
TEST(PlatformLauncher, OnlyExitCodeZeroIsSuccess)
{
    EXPECT_TRUE(launchSucceeded(0));
    EXPECT_FALSE(launchSucceeded(1));
    EXPECT_FALSE(launchSucceeded(255));
    EXPECT_FALSE(launchSucceeded(NotStarted));
    EXPECT_FALSE(launchSucceeded(NotAvailable));

    EXPECT_EQ(runAndWait({"/bin/true", {}}, 10000), 0);
    const int failed = runAndWait({"/bin/false", {}}, 10000);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(launchSucceeded(failed)) << "a launcher that exits with an error did not launch";
    EXPECT_EQ(runAndWait({"/bin/sh", {"-c", "exit 3"}}, 10000), 3);
}

TEST(PlatformLauncher, ProgramsThatDoNotRunToTheEnd)
{
    EXPECT_EQ(runAndWait({"/no/such/program", {}}, 10000), NotStarted);
    // A shell that kills itself with signal 9 has no exit code, so runAndWait reports Crashed
    // instead of a number.
    EXPECT_EQ(runAndWait({"/bin/sh", {"-c", "kill -9 $$"}}, 10000), Crashed);
    QElapsedTimer clock;
    clock.start();
    // Long enough to start on a loaded machine, far short of the program's end.
    EXPECT_EQ(runAndWait({"/bin/sleep", {"30"}}, 1000), TimedOut);
    // The bound shows that runAndWait gives up at its 1000 ms limit rather than waiting the full
    // 30 seconds of sleep.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(PlatformLauncher, NothingIsStartedWithoutAnApplicationLauncher)
{
#ifdef Q_OS_MACOS
    EXPECT_TRUE(canLaunchApplications());
#else
    EXPECT_FALSE(canLaunchApplications());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(launchLoggerServer(), NotAvailable);
    // Without an application launcher the call must return NotAvailable at once, without waiting
    // on any process.
    EXPECT_LT(clock.elapsed(), 1000);
#endif
}
