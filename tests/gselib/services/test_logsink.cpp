// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/services/logclient.h"
#include "gselib/services/logserver.h"
#include "support/tempdir.h"
#include "support/eventwait.h"
#include "support/streamcapture.h"
#include "otheruser.h"

#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStringList>
#include <fstream>
#include "gselib/services/localsocketpath.h"
#include "support/sanitizer.h"
#include <gtest/gtest.h>
#include <iostream>
#include <algorithm>
#include <cctype>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using TestOther::OtherUser;
using TestOther::Role;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
using TestWait::readFile;
using TestWait::until;

namespace {

// Creates the folder, then sets its mode with chmod as well, because mkdir narrows the mode by the
// umask. Failures of both calls are ignored, so an existing folder just has its mode reset. The
// path comes back as local 8-bit bytes, so callers can pass it straight to chown or to an
// environment variable.
QByteArray madeFolder(const TempDir& dir, const char* name, mode_t mode = 0700)
{
    const QByteArray path = dir.filePath(name).toLocal8Bit();
    ::mkdir(path.constData(), mode);
    ::chmod(path.constData(), mode);
    return path;
}

// Uses lstat so that a link reports its own mode, not its target's. Keeps only the permission,
// setuid, setgid and sticky bits (07777), and gives 0 when the path cannot be examined.
mode_t modeOf(const QString& path)
{
    struct stat st
    {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process-wide file creation mask for its lifetime and restores the previous one on
// destruction. umask returns the mask it replaces, which is why old can be initialised from the
// call that sets the new one.
struct ScopedUmask
{
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

// Every test gets its own temporary folder, runtime folder and home.
struct SinkFixture : ::testing::Test
{
    // Declared first so it is built before the members that read its path and destroyed after
    // them; members initialise in declaration order.
    TempDir dir;
    // TMPDIR and HOME both point into the test folder, so any fallback location the sink picks
    // below the temporary folder is created here and checked by the tests.
    ScopedEnv tmp{"TMPDIR", dir.path().toLocal8Bit()};
    ScopedEnv home{"HOME", dir.path().toLocal8Bit()};
    // madeFolder runs before the variable is set, so by default the runtime folder exists and is
    // private (0700).
    ScopedEnv runtime{"XDG_RUNTIME_DIR", madeFolder(dir, "run")};
    // The single log file that every server made through startServer writes to; tests inspect it
    // with readFile.
    QString logFile = dir.filePath("events.log");
    // Messages are appended in arrival order, so tests that compare whole lists also catch
    // repeated messages.
    QStringList serverErrors;
    QStringList clientMessages;

    // Connects the error signal before handing the server out. Tests wait for serverErrors with
    // until rather than reading it straight after construction.
    std::unique_ptr<LogServer> startServer(const QString& name = QStringLiteral("logger"))
    {
        auto server = std::make_unique<LogServer>(name, logFile);
        QObject::connect(server.get(), &LogServer::sigErrorMessage, [this](const QString& m) { serverErrors << m; });
        return server;
    }

    // Collects every message the client emits, informational ones such as "Info: LogClient
    // connected." as well as errors.
    std::unique_ptr<LogClient> startClient(const QString& name = QStringLiteral("logger"))
    {
        auto client = std::make_unique<LogClient>(name);
        QObject::connect(client.get(), &LogClient::sigErrorMessage, [this](const QString& m) { clientMessages << m; });
        return client;
    }

    // Polls until the whole file equals expected byte for byte, giving up after timeoutMs (5 s by
    // default). A partly written chunk therefore does not count as a match.
    bool fileIs(const QByteArray& expected, int timeoutMs = 5000)
    {
        return until([&] { return readFile(logFile) == expected; }, timeoutMs);
    }

    // Where a plain name's socket lands: the runtime folder the fixture set.
    QString socketPath(const QString& name = QStringLiteral("logger")) const { return dir.filePath("run/" + name); }
    // The private folder in the temporary folder.
    QString ownTempFolder() const { return dir.filePath(QStringLiteral("gse-%1").arg(::geteuid())); }
};

// A yy year is read as 19yy, so adding 100 years gives 20yy. This lets the stamp be compared with
// currentDateTime.
QDateTime parseStamp(const QString& stamp)
{
    // Two-digit years parse into the 1900s.
    return QDateTime::fromString(stamp, QStringLiteral("MM-dd-yy hh:mm:ss:zzz")).addYears(100);
}

} // namespace

TEST_F(SinkFixture, ClientLineReachesTheFileWithItsLocalTimeStamp)
{
    auto server = startServer();
    ASSERT_TRUE(server->isListening());
    auto client = startClient();
    ASSERT_TRUE(until([&] { return clientMessages.contains("Info: LogClient connected."); }));

    // The 1 ms margins on each side allow for the stamp having millisecond precision.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    // The UTF-8 bytes of an o with umlaut check that non-ASCII text survives the trip.
    client->write(QString::fromUtf8("hello w\xc3\xb6rld"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    // The trailing newline shows that the whole stamped line has been written.
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith('\n'); }));

    const QString line = QString::fromLocal8Bit(readFile(logFile));
    // The captured stamp is 21 characters: 8 for the date, 1 space and 12 for the time.
    static const QRegularExpression format(
        QStringLiteral("^(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d) hello w\u00f6rld\n$"));
    const auto match = format.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QDateTime stamp = parseStamp(match.captured(1));
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
    // getDateTime() is expected to be 22 characters, one more than the 21 the pattern captures.
    EXPECT_EQ(LogClient::getDateTime().size(), 22);
    EXPECT_TRUE(serverErrors.isEmpty()) << serverErrors.join('|').toStdString();
}

// Uses a bare QLocalSocket instead of LogClient, so no stamp or newline is added and the file
// shows exactly what the server stores.
TEST_F(SinkFixture, ServerStoresBytesAsTheyComeAndClearsOnCommand)
{
    auto server = startServer();
    QLocalSocket raw;
    raw.connectToServer(server->fullServerName());
    ASSERT_TRUE(raw.waitForConnected(2000));

    raw.write("no stamp, no line end");
    ASSERT_TRUE(fileIs("no stamp, no line end"));
    raw.write("\nline 2\n");
    ASSERT_TRUE(fileIs("no stamp, no line end\nline 2\n"));

    // Whatever precedes the last command goes, whatever follows it in the chunk stays.
    raw.write("junk CMD_CLEAR_LOG more junk CMD_CLEAR_LOGafter 1\nafter 2\n");
    // Trace: the chunk holds two commands. Everything up to the end of the second one, including
    // the file's earlier two lines, is discarded, leaving "after 1\nafter 2\n".
    EXPECT_TRUE(fileIs("after 1\nafter 2\n")) << readFile(logFile).toStdString();

    // A command at the very end of a chunk leaves an empty file, and the later write "next\n" is
    // then stored alone.
    raw.write("text before the command CMD_CLEAR_LOG");
    EXPECT_TRUE(fileIs(""));
    raw.write("next\n");
    EXPECT_TRUE(fileIs("next\n"));
    EXPECT_TRUE(serverErrors.isEmpty()) << serverErrors.join('|').toStdString();
}

TEST_F(SinkFixture, ClientClearThenWriteLeavesOnlyTheNewLine)
{
    auto server = startServer();
    auto client = startClient();
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    client->write("one");
    client->write("two");
    // Each client write becomes one stamped line, so two newlines mean both "one" and "two" have
    // arrived.
    ASSERT_TRUE(until([&] { return readFile(logFile).count('\n') == 2; }));

    // Both go out before the server reads; they may well arrive as one chunk.
    client->clearFile();
    // The clear must take effect before "three" is stored, and the command text itself must never
    // reach the file.
    client->write("three");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" three\n"); }));
    const QByteArray content = readFile(logFile);
    EXPECT_EQ(content.count('\n'), 1) << content.toStdString();
    EXPECT_FALSE(content.contains("one"));
    EXPECT_FALSE(content.contains("CMD_CLEAR_LOG"));
}

TEST_F(SinkFixture, SecondClientReplacesAndClosesTheFirstWhoseEndLeavesTheFileOpen)
{
    auto server = startServer();
    auto first = startClient();
    ASSERT_TRUE(until([&] { return first->isConnected(); }));
    first->write("a1");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" a1\n"); }));

    auto second = startClient();
    ASSERT_TRUE(until([&] { return second->isConnected(); }));
    // Accepting the second connection empties the file, so "a1" is gone before "b1" is written.
    ASSERT_TRUE(fileIs("")) << "a new connection truncates the file";
    second->write("b1");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" b1\n"); }));

    // The replaced client is closed; its going may not touch the file of its successor.
    ASSERT_TRUE(until([&] { return !first->isConnected(); }));
    // Destroying the first client and spinning for 300 ms gives the server time to handle that
    // connection's end before "b2" is written. If that end closed the current file, the wait for
    // "b2" would time out.
    first.reset();
    TestWait::spin(300);
    second->write("b2");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" b2\n"); }))
        << readFile(logFile).toStdString() << serverErrors.join('|').toStdString();
    // Only "b1" and "b2" are in the file.
    EXPECT_EQ(readFile(logFile).count('\n'), 2);
    EXPECT_TRUE(serverErrors.isEmpty()) << serverErrors.join('|').toStdString();

    // When the current client goes, its file is closed: a direct write is refused.
    // (An empty write into an open file is silent, so it probes without changing it.)
    second.reset();
    // The probe repeats because the server learns of the second client's end only asynchronously.
    // Each probe while the file is still open adds nothing.
    ASSERT_TRUE(until([&] {
        server->writeFile(QByteArray());
        return !serverErrors.isEmpty();
    }));
    // Only the first error is checked, since later probes may add more copies of it.
    EXPECT_EQ(serverErrors.first(), "Error: LogServer file is not open!");
    EXPECT_EQ(readFile(logFile).count('\n'), 2);
}

TEST_F(SinkFixture, StaleSocketNameOfADeadProcessIsTakenOver)
{
    // A socket file whose owner is gone: bound, never listened on, closed.
    const QByteArray path = socketPath().toLocal8Bit();
    // Binding without listen and then closing leaves the socket file on disk with nothing
    // accepting on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict bound leaves room for the terminating zero, which the zero-initialised addr
    // already supplies.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    {
        QLocalServer plain;
        // QLocalServer::listen fails while a file holds the name, which shows that the stale file
        // really is in the way.
        ASSERT_FALSE(plain.listen(socketPath())) << "the stale name must block a plain listen";
    }

    // LogServer is expected to take the stale name over and listen where the plain server could
    // not.
    auto server = startServer();
    ASSERT_TRUE(server->isListening());
    auto client = startClient();
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    client->write("alive");
    EXPECT_TRUE(until([&] { return readFile(logFile).endsWith(" alive\n"); }));
}

TEST_F(SinkFixture, ClientWithoutServerLosesLinesAndConnectsOnALaterWrite)
{
    auto client = startClient();
    // Gives the client's first connection attempt time to fail.
    TestWait::spin(20);
    EXPECT_FALSE(client->isConnected());
    // With no server, the line and the clear command are both lost, not queued, and the explicit
    // connectLogServer also fails.
    client->write("lost");
    client->clearFile();
    client->connectLogServer();
    EXPECT_FALSE(client->isConnected());

    auto server = startServer();
    ASSERT_TRUE(server->isListening());
    // A write attempts to connect, and the check right after needs no waiting, so the connection
    // is made within the write itself.
    client->write("found");
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" found\n"); }));
    // Only "found" is in the file, which proves "lost" was not kept for later.
    EXPECT_EQ(readFile(logFile).count('\n'), 1);
    EXPECT_TRUE(until([&] { return clientMessages.contains("Info: LogClient connected."); }));
}

TEST_F(SinkFixture, WritesWithoutAnOpenFileAreReported)
{
    auto server = startServer();
    // closeFile, procDisconnect and clearFile on a closed file raise no error; only the two
    // writeFile overloads each report one.
    server->closeFile();
    server->procDisconnect();
    server->clearFile();
    server->writeFile(QByteArray("x"));
    server->writeFile(QStringLiteral("y"));
    EXPECT_EQ(serverErrors, (QStringList{"Error: LogServer file is not open!", "Error: LogServer file is not open!"}));

    // A file that cannot be created counts as not open.
    serverErrors.clear();
    // The folder for this log file does not exist, so openFile cannot create it.
    LogServer elsewhere("logger2", dir.filePath("no/such/folder/events.log"));
    QObject::connect(&elsewhere, &LogServer::sigErrorMessage, [this](const QString& m) { serverErrors << m; });
    elsewhere.openFile();
    elsewhere.writeFile(QByteArray("x"));
    EXPECT_EQ(serverErrors, QStringList{"Error: LogServer file is not open!"});

    serverErrors.clear();
    // Text written through writeFile gets no stamp and no newline; the file holds exactly "text".
    server->openFile();
    server->writeFile(QStringLiteral("text"));
    server->closeFile();
    EXPECT_EQ(readFile(logFile), "text");
    EXPECT_TRUE(serverErrors.isEmpty());
}

namespace {

// Each flood line is 1012 characters, 6 for "flood ", 5 digits, 1 space and 1000 'y', before the
// client adds its stamp and newline.
constexpr int FLOOD_LINES = 5000; // 5 MiB, far more than a local socket buffers

// floodLine(42) is "flood 00042 " followed by 1000 'y'; the index is zero-padded to 5 digits.
QString floodLine(int i)
{
    return QStringLiteral("flood %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(1000, QLatin1Char('y'));
}

// The flood lines of the file in the order they stand; each must be whole.
QList<int> floodIndices(const QByteArray& file)
{
    QList<int> out;
    for (const QByteArray& line : file.split('\n')) {
        // Lines without " flood ", such as "after the clear", are skipped. at+7 is the first of
        // the five digits.
        const qsizetype at = line.indexOf(" flood ");
        if (at < 0)
            continue;
        const int i = line.mid(at + 7, 5).toInt();
        // The EXPECT is reported against whichever test called the helper.
        EXPECT_EQ(line.mid(at + 1), floodLine(i).toLatin1()) << "a line arrived damaged";
        out << i;
    }
    return out;
}

// Writes the flood while nobody turns the event loop, so the server (on this
// thread too) reads none of it; the unsent bytes must stay bounded.
void floodStalled(LogClient& client, qint64 bound)
{
    // most records the peak of unsent bytes after each write.
    qint64 most = 0;
    for (int i = 0; i < FLOOD_LINES; ++i) {
        client.write(floodLine(i));
        most = std::max(most, client.unsentBytes());
    }
    // The extra 1100 bytes allow for one flood line beyond the limit: 1012 characters plus the
    // stamp and newline come to under 1100.
    EXPECT_LE(most, bound + 1100);
}

} // namespace

TEST_F(SinkFixture, StalledServerCostsTheClientABoundedQueueAndTheDropIsTold)
{
    auto server = startServer();
    auto client = startClient();
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    // The first value is the bound that floodStalled checks against.
    client->setSendLimits(64 * 1024, 16 * 1024);
    floodStalled(*client, 64 * 1024);
    // About 5 MB against a 64 KiB bound means some lines must have been dropped.
    ASSERT_GT(client->droppedLines(), 0);

    // The server reads again; each time the queue empties the client tells its count.
    ASSERT_TRUE(until(
        [&] {
            // The client must have reported and reset its drop count, and the newest flood line
            // must have reached the file; 20 s allows for the backlog.
            return client->droppedLines() == 0 && readFile(logFile).contains(floodLine(FLOOD_LINES - 1).toLatin1());
        },
        20000));
    qint64 dropped = 0;
    // The client may report drops several times, so the counts from every warning are added up.
    for (const QString& m : clientMessages) {
        const auto r =
            QRegularExpression(
                QStringLiteral("^Warning: LogClient dropped (\\d+) lines while the server was not reading.$"))
                .match(m);
        dropped += r.hasMatch() ? r.captured(1).toLongLong() : 0;
    }
    const QList<int> got = floodIndices(readFile(logFile));
    // Every flood line either arrived or was counted as dropped, with none lost silently and none
    // counted twice.
    EXPECT_EQ(got.size() + dropped, FLOOD_LINES);
    EXPECT_EQ(got.first(), 0);
    EXPECT_EQ(got.last(), FLOOD_LINES - 1) << "the oldest are dropped, not the newest";
    // Strictly rising indices rule out duplicates and reordering.
    for (int i = 1; i < got.size(); ++i)
        ASSERT_LT(got[i - 1], got[i]);
    EXPECT_EQ(client->droppedLines(), 0);

    // The clear command, asked while lines wait, is never the one dropped.
    floodStalled(*client, 64 * 1024);
    client->clearFile();
    client->write("after the clear");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" after the clear\n"); }, 20000));
    EXPECT_TRUE(floodIndices(readFile(logFile)).isEmpty()) << readFile(logFile).left(200).toStdString();
}

TEST_F(SinkFixture, BytesAServerPushesAreReadAndThrownAway)
{
    // A server of this user's that pushes 200 MB at its client: the client
    // reads them a little at a time and keeps none.
    const GseLib::LocalSocketPath::Result where = GseLib::LocalSocketPath::resolve(QStringLiteral("logger"));
    // Resolves the same path that the client will derive from the name "logger".
    ASSERT_TRUE(where.ok()) << where.error.toStdString();
    QLocalServer pusher;
    pusher.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(pusher.listen(where.path)) << pusher.errorString().toStdString();
    auto client = startClient();
    // Waits until the client has reached the pusher, then takes its connection.
    ASSERT_TRUE(until([&] { return pusher.hasPendingConnections() || client->isConnected(); }));
    ASSERT_TRUE(until([&] { return pusher.hasPendingConnections(); }));
    QLocalSocket* peer = pusher.nextPendingConnection();
    // 200 chunks of 1 MiB are pushed in all.
    const QByteArray chunk(1 << 20, 'x');
    constexpr int CHUNKS = 200;
    int written = 0;
    const bool all = until(
        [&] {
            // At most four chunks are kept queued on the pusher's side, so the pusher does not
            // hold the 200 MiB itself. Progress depends on the client reading.
            while (written < CHUNKS && peer->bytesToWrite() < 4 * chunk.size()) {
                peer->write(chunk);
                ++written;
            }
            return written == CHUNKS && peer->bytesToWrite() == 0;
        },
        30000);
    EXPECT_TRUE(all) << "the client stopped taking bytes after " << written << " MB";
#if !GSE_TEST_UNDER_ASAN // its quarantine keeps what was freed
    // VmHWM is the peak resident set size in kB. Client and pusher share this process, so a peak
    // under 160 MiB, below the 200 MiB pushed, shows the client did not keep the bytes.
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;) {
        if (word == "VmHWM:") {
            double kb = 0;
            status >> kb;
            EXPECT_LT(kb / 1024.0, 160.0) << "the pushed bytes were held";
        }
    }
#endif
}

TEST_F(SinkFixture, ClosingClientSendsWhatItCanAndCountsTheRestOnStandardError)
{
    auto server = startServer();
    auto client = startClient();
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    // A last line written just before the end still arrives.
    client->write("last words");
    // Destroying the client still delivers the line written just before.
    client.reset();
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" last words\n"); }));

    client = startClient();
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    client->setSendLimits(64 * 1024, 16 * 1024);
    // After a stalled flood, destruction cannot finish sending. The server on this thread cannot
    // read while the client waits, so the client reports what remains on std::cerr.
    floodStalled(*client, 64 * 1024);
    TestSupport::StreamCapture err(std::cerr);
    client.reset(); // the server cannot read while the client waits for it
    // Exactly one such message, ending in a newline, is expected.
    const auto m = QRegularExpression(QStringLiteral("^LogClient: (\\d+) lines not sent to logger\n$"))
                       .match(QString::fromStdString(err.text()));
    ASSERT_TRUE(m.hasMatch()) << err.text();
    // The stated count plus the flood lines that arrive must reach 5000, so the count includes
    // lines dropped during the flood as well as those still queued.
    ASSERT_TRUE(
        until([&] { return floodIndices(readFile(logFile)).size() + m.captured(1).toInt() == FLOOD_LINES; }, 20000))
        << floodIndices(readFile(logFile)).size() << " + " << m.captured(1).toStdString();
}

namespace {

// Where the sink and its client meet, by what the folders look like. Runs
// under umask 000, where a socket or folder made without care is open to all.
struct FolderCase
{
    const char* what;
    bool needsRoot;              // makes files of another user
    void (*setup)(SinkFixture&); // shapes the folders and the environment
    const char* socketAt;        // below the test folder, %1 the user id; null when refused
    const char* refusal;         // the reason, after the test folder's path
    const char* name = "logger"; // the name given; "@" stands for the test folder
};

// Same name as ownTempFolder(): the cases use it to make or replace that folder before the sink
// looks at it.
const QByteArray OWN = "gse-" + QByteArray::number(::geteuid());

// Broken or unsuitable runtime folders fall back to the private folder gse-<uid> in the temporary
// folder. Problems with that folder itself are refused rather than given a further fallback.
const FolderCase FOLDER_CASES[] = {
    {"runtime folder", false, [](SinkFixture&) {}, "run/logger", nullptr},
    {"runtime folder open to others is made private", false,
     [](SinkFixture& f) { ::chmod(f.dir.filePath("run").toLocal8Bit(), 0777); }, "run/logger", nullptr},
    {"no runtime folder", false, [](SinkFixture&) { qunsetenv("XDG_RUNTIME_DIR"); }, "gse-%1/logger", nullptr},
    {"empty runtime folder", false, [](SinkFixture&) { qputenv("XDG_RUNTIME_DIR", ""); }, "gse-%1/logger", nullptr},
    {"relative runtime folder", false, [](SinkFixture&) { qputenv("XDG_RUNTIME_DIR", "run"); }, "gse-%1/logger",
     nullptr},
    {"runtime folder that is a link", false,
     [](SinkFixture& f) {
         ::symlink(f.dir.filePath("run").toLocal8Bit(), f.dir.filePath("runlink").toLocal8Bit());
         // A link to a private runtime folder is still not used as the runtime folder.
         qputenv("XDG_RUNTIME_DIR", f.dir.filePath("runlink").toLocal8Bit());
     },
     "gse-%1/logger", nullptr},
    {"runtime folder of another user", true,
     [](SinkFixture& f) { ::chown(f.dir.filePath("run").toLocal8Bit(), TestOther::OTHER_UID, TestOther::OTHER_GID); },
     "gse-%1/logger", nullptr},
    {"own temporary folder open to others is made private", false,
     [](SinkFixture& f) {
         qunsetenv("XDG_RUNTIME_DIR");
         // Created 0777 under umask 000; the test then expects the sink to have made it 0700.
         madeFolder(f.dir, OWN.constData(), 0777);
     },
     "gse-%1/logger", nullptr},
    {"temporary folder that is a link", false,
     [](SinkFixture& f) {
         qunsetenv("XDG_RUNTIME_DIR");
         // The own folder's name becomes a link to a real folder.
         madeFolder(f.dir, "elsewhere");
         ::symlink(f.dir.filePath("elsewhere").toLocal8Bit(), f.dir.filePath(OWN).toLocal8Bit());
     },
     nullptr, "/gse-%1 is a link"},
    {"temporary folder that is a file", false,
     [](SinkFixture& f) {
         qunsetenv("XDG_RUNTIME_DIR");
         // A regular file takes the own folder's name.
         f.dir.write(OWN, "x");
     },
     nullptr, "/gse-%1 is not a folder"},
    {"temporary folder of another user", true,
     [](SinkFixture& f) {
         qunsetenv("XDG_RUNTIME_DIR");
         ::chown(madeFolder(f.dir, OWN.constData()), TestOther::OTHER_UID, TestOther::OTHER_GID);
     },
     nullptr, "/gse-%1 belongs to user 65534"},
    {"absolute name stays as given", false, [](SinkFixture&) {}, "sink.sock", nullptr, "@/sink.sock"},
};

struct SinkFolder : SinkFixture, ::testing::WithParamInterface<FolderCase>
{};

} // namespace

TEST_P(SinkFolder, SocketLivesInAFolderOfTheUsersOwnReachableByThemOnly)
{
    const FolderCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "making another user's folder needs root";
    // Under umask 000, anything created without an explicit mode is open to all. The mode checks
    // below therefore show that the sink sets its modes itself.
    const ScopedUmask open(0);
    c.setup(*this);
    const QString name = QString::fromLatin1(c.name).replace("@", dir.path());
    auto server = startServer(name);
    auto client = startClient(name);

    // Refused cases: server and client must give the same reason. The spin lets any second message
    // arrive before the lists are compared, and the extra write and connect attempts must not add
    // one.
    if (!c.socketAt) {
        const QString reason = dir.path() + QString::fromLatin1(c.refusal).arg(::geteuid());
        EXPECT_FALSE(server->isListening());
        ASSERT_TRUE(until([&] { return !serverErrors.isEmpty() && !clientMessages.isEmpty(); }));
        TestWait::spin(20);
        EXPECT_EQ(serverErrors, QStringList{"Error: LogServer unable to listen on logger: " + reason});
        client->write("lost");
        client->connectLogServer();
        TestWait::spin(20);
        EXPECT_EQ(clientMessages, QStringList{"Error: LogClient unable to connect to logger: " + reason})
            << "told once however often it tries";
        return;
    }
    // %1 in socketAt is replaced by the effective user id.
    const QString socket = dir.filePath(QString::fromLatin1(c.socketAt).arg(::geteuid()));
    ASSERT_TRUE(server->isListening()) << serverErrors.join('|').toStdString();
    EXPECT_EQ(server->fullServerName(), socket);
    // Neither group nor other may have any bit on the socket.
    EXPECT_EQ(modeOf(socket) & 077, 0u) << std::oct << modeOf(socket);
    // The socket's folder must be exactly 0700; in the absolute-name case that folder is the test
    // folder itself.
    EXPECT_EQ(modeOf(QFileInfo(socket).path()), 0700u) << std::oct << modeOf(QFileInfo(socket).path());
    ASSERT_TRUE(until([&] { return clientMessages.contains("Info: LogClient connected."); }))
        << clientMessages.join('|').toStdString();
    client->write("here");
    EXPECT_TRUE(until([&] { return readFile(logFile).endsWith(" here\n"); }));
    EXPECT_TRUE(serverErrors.isEmpty()) << serverErrors.join('|').toStdString();
}

// Builds each test name from the case description by turning every non-alphanumeric character into
// '_'. For example, "runtime folder that is a link" becomes runtime_folder_that_is_a_link.
INSTANTIATE_TEST_SUITE_P(Folders, SinkFolder, ::testing::ValuesIn(FOLDER_CASES), [](const auto& info) {
    std::string n = info.param.what;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return n;
});

TEST_F(SinkFixture, ASinkThatCannotListenSaysWhyAndKeepsWhatHoldsItsPath)
{
    // A regular file sits where the socket would go; the sink must refuse it and leave its content
    // untouched.
    const QString notes = dir.write("notes.txt", "keep me");
    auto server = startServer(notes);
    EXPECT_FALSE(server->isListening());
    ASSERT_TRUE(until([&] { return !serverErrors.isEmpty(); }));
    EXPECT_EQ(serverErrors,
              QStringList{"Error: LogServer unable to listen on " + notes + ": " + notes + " is not a socket"});
    EXPECT_EQ(readFile(notes), "keep me");

    // A path the system will not bind is told with the reason it gave.
    serverErrors.clear();
    // A path in a missing folder fails at bind; only the prefix is checked, plus that some reason
    // follows it.
    const QString nowhere = dir.filePath("no/such/folder/sink");
    auto lost = startServer(nowhere);
    EXPECT_FALSE(lost->isListening());
    ASSERT_TRUE(until([&] { return !serverErrors.isEmpty(); }));
    EXPECT_TRUE(serverErrors.first().startsWith("Error: LogServer unable to listen on " + nowhere + ": "))
        << serverErrors.first().toStdString();
    EXPECT_GT(serverErrors.first().size(), ("Error: LogServer unable to listen on " + nowhere + ": ").size());
}

TEST_F(SinkFixture, AnotherUsersFolderInTheSharedTemporaryFolderGetsNeitherTheSinkNorItsLines)
{
    if (!OtherUser::canSwitchUser())
        GTEST_SKIP() << "acting as another user needs root";
    // As in the shared temporary folder: anybody may create there, and the
    // other user was first, with a folder of our name and a socket in it.
    qunsetenv("XDG_RUNTIME_DIR");
    ::chmod(dir.path().toLocal8Bit(), 01777);
    OtherUser squatter;
    // The other user creates the own folder and a socket in it before the sink starts.
    ASSERT_TRUE(squatter.start(ownTempFolder() + "/logger", Role::Squatter, ""));

    auto server = startServer();
    auto client = startClient();
    // The line must not be delivered; both sides refuse, for the same reason.
    client->write("secret");
    ASSERT_TRUE(until([&] { return !serverErrors.isEmpty() && !clientMessages.isEmpty(); }));
    const QString reason = ownTempFolder() + " belongs to user 65534";
    EXPECT_FALSE(server->isListening());
    EXPECT_EQ(serverErrors, QStringList{"Error: LogServer unable to listen on logger: " + reason});
    EXPECT_EQ(clientMessages, QStringList{"Error: LogClient unable to connect to logger: " + reason});
    EXPECT_EQ(squatter.finish(), 0);
}

namespace {

struct ForeignServerCase
{
    const char* what;
    Role role;
    const char* reason; // after "Error: LogClient unable to connect to logger: "; %1 the socket path
};

const ForeignServerCase FOREIGN_SERVERS[] = {
    {"socket file of another user", Role::SocketFileOfOther, "%1 belongs to user 65534"},
    {"process of another user", Role::ProcessOfOther, "the peer runs as user 65534"},
};

struct SinkForeignServer : SinkFixture, ::testing::WithParamInterface<ForeignServerCase>
{};

} // namespace

TEST_P(SinkForeignServer, ClientSendsNoLineToAServerOfAnotherUser)
{
    const ForeignServerCase& c = GetParam();
    if (!OtherUser::canSwitchUser())
        GTEST_SKIP() << "acting as another user needs root";
    OtherUser other;
    // The other user sets up socketPath() either as a socket file or as a running server process,
    // depending on the role.
    ASSERT_TRUE(other.start(socketPath(), c.role, ""));
    auto client = startClient();
    // Two writes and the 50 ms spin still give only one message, and no connection is made.
    client->write("secret");
    client->write("more");
    ASSERT_TRUE(until([&] { return !clientMessages.isEmpty(); }));
    TestWait::spin(50);
    EXPECT_EQ(clientMessages, QStringList{"Error: LogClient unable to connect to logger: " +
                                          QString::fromLatin1(c.reason).replace("%1", socketPath())});
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(other.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SinkForeignServer, ::testing::ValuesIn(FOREIGN_SERVERS), [](const auto& info) {
    // Gives the two instances the names file and process.
    return info.param.role == Role::SocketFileOfOther ? "file" : "process";
});

TEST_F(SinkFixture, AnotherUserCanNeitherReachTheSocketNorTakeTheFileOver)
{
    if (!OtherUser::canSwitchUser())
        GTEST_SKIP() << "acting as another user needs root";
    // A socket path the caller chose, in a folder every user can pass through.
    const ScopedUmask open(0);
    ::chmod(dir.path().toLocal8Bit(), 0755);
    const QString path = dir.filePath("sink.sock");
    auto server = startServer(path);
    ASSERT_TRUE(server->isListening());
    auto client = startClient(path);
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    client->write("mine");
    ASSERT_TRUE(until([&] { return readFile(logFile).endsWith(" mine\n"); }));
    const QByteArray mine = readFile(logFile);

    {
        OtherUser stranger;
        // The payload carries a clear command, which would empty the file if it were accepted.
        ASSERT_TRUE(stranger.start(path, Role::Client, "theirs CMD_CLEAR_LOG"));
        EXPECT_FALSE(stranger.connected());
        // The socket has no bits for others, so the connect is refused with EACCES.
        EXPECT_EQ(stranger.error(), EACCES);
    }
    // Opened up behind the server's back, the socket lets the stranger connect,
    // but the connection is dropped before it can replace ours.
    ::chmod(path.toLocal8Bit(), 0777);
    OtherUser stranger;
    ASSERT_TRUE(stranger.start(path, Role::Client, "theirs CMD_CLEAR_LOG"));
    ASSERT_TRUE(stranger.connected());
    TestWait::spin(200);
    EXPECT_EQ(readFile(logFile), mine);
    client->write("still mine");
    EXPECT_TRUE(until([&] { return readFile(logFile).endsWith(" still mine\n"); }));
    // The client's existing connection still works, and its new line is appended after the old
    // content.
    EXPECT_TRUE(readFile(logFile).startsWith(mine));
}

namespace {

// Pieces sent by one connection, each read on its own; "|" between pieces
// stands for a new connection.
struct SplitCase
{
    const char* what;
    // Each piece is written and flushed, followed by a gap, so it is read separately.
    std::vector<QByteArray> pieces;
    QByteArray file;
    // Time spun after each piece, so the next one arrives in a later read.
    int gapMs = 50;
};

const SplitCase SPLIT_CASES[] = {
    {"command in two reads 300 ms apart", {"line 1\nCMD_CLE", "AR_LOGafter\n"}, "after\n", 300},
    {"after its first byte", {"C", "MD_CLEAR_LOG"}, ""},
    {"before its last byte", {"text CMD_CLEAR_LO", "G"}, ""},
    {"over three reads", {"CMD_", "CLEAR_", "LOG", "x"}, "x"},
    {"right after another command", {"CMD_CLEAR_LOG", "CMD_CLEAR_LO", "Gy"}, "y"},
    {"bytes between the halves are no command", {"CMD_CLEAR_LO", "x", "G"}, "CMD_CLEAR_LOxG"},
    {"halves from two connections are no command", {"CMD_CLEAR_LO", "|", "G"}, "G"},
};

struct SinkSplit : SinkFixture, ::testing::WithParamInterface<SplitCase>
{};

} // namespace

TEST_P(SinkSplit, ClearCommandIsFoundAcrossReadsOfOneConnection)
{
    const SplitCase& c = GetParam();
    auto server = startServer();
    auto raw = std::make_unique<QLocalSocket>();
    raw->connectToServer(server->fullServerName());
    ASSERT_TRUE(raw->waitForConnected(2000));
    // The new connection has already emptied the file.
    ASSERT_TRUE(fileIs(""));
    for (const QByteArray& piece : c.pieces) {
        if (piece == "|") {
            // Assigning a new socket destroys the old one, closing its connection.
            raw = std::make_unique<QLocalSocket>();
            raw->connectToServer(server->fullServerName());
            ASSERT_TRUE(raw->waitForConnected(2000));
        } else {
            raw->write(piece);
            // flush pushes the bytes out before the spin, so each piece lands in its own read.
            raw->flush();
        }
        TestWait::spin(c.gapMs);
    }
    EXPECT_TRUE(fileIs(c.file)) << readFile(logFile).toStdString();
    EXPECT_TRUE(serverErrors.isEmpty()) << serverErrors.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Splits, SinkSplit, ::testing::ValuesIn(SPLIT_CASES), [](const auto& info) {
    std::string n = info.param.what;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return n;
});

namespace {
int openDescriptors()
{
    // QDir::System is included so that entries whose targets are not regular files, such as
    // sockets, are counted too.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
} // namespace

TEST_F(SinkFixture, ReplacedConnectionsAreClosedSoHeldOnesCostTheHostNoDescriptors)
{
    auto server = startServer();
    constexpr int HELD = 300;
    const int before = openDescriptors();
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < HELD; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(server->fullServerName());
        ASSERT_TRUE(held.back()->waitForConnected(2000)) << i;
        // Each new connection empties the file, so it holds only the latest index.
        held.back()->write(QByteArray::number(i));
        ASSERT_TRUE(fileIs(QByteArray::number(i))) << i;
    }
    // Each replaced peer sees its connection end; only the last stays.
    ASSERT_TRUE(until([&] {
        return std::count_if(held.begin(), held.end(),
                             [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; }) == 1;
    }));
    EXPECT_EQ(held.back()->state(), QLocalSocket::ConnectedState);
    // The peers' own descriptors, one for the current connection, a few for Qt.
    EXPECT_TRUE(until([&] { return openDescriptors() - before <= HELD + 8; })) << openDescriptors() - before;
}
