// SPDX-License-Identifier: BSD-3-Clause
// The logging server under a local flood of young connections, run as its own
// process (the loggerserver program, or the one LOGSERVER_PROGRAM names) on
// 127.0.0.1 with HOME in a temporary folder.
// YoungFlood/H/K: beside three real clients (a line every 2 ms, bursts as fast as
// the server reads, a newcomer every 20 ms that sends a line and closes), an
// attacker keeps H connections open, each sent K KiB of empty lines, closing the
// oldest and opening another as fast as it can. The fast client's rate is taken
// for 3 s unattacked, then the attack runs (10 s; --attack_seconds=N), and the
// server gets SIGTERM while it goes on.
// Figures: the time from SIGTERM to exit and the exit status; the 2 ms client's lag
// (median, max), lines sent before SIGTERM and never written, and reconnections; the fast client's rate attacked
// against unattacked; the newcomers' lines written against sent during the attack;
// the server's make-way and refusing lines.
// Goals: exit within 2 s with status 0, lag median under 1 s, no paced line lost,
// fast client at half its unattacked rate or more.
// Chatter/N/P: N connections each send a 4-byte line every P ms, in step or spread
// (--chatter_in_step=1), and connect again when closed; beside them a client that
// writes a line every 10 ms all along, a newcomer every 20 ms that sends a line and
// closes, and a late client that connects once the attack runs and writes a line
// every 330 ms (--late_clients=N: N of them, one more every 500 ms, each a sample
// of whether a client joining during the attack keeps its place). --server_nofile=SOFT[:HARD] sets the server's
// descriptor limit. Patient (--chatter_patient=1): each connection speaks every 400 ms for its first 2.4 s, then every
// 1-4 s at random, as an attacker that wants its connections to look like established writers. Beside the late client,
// a client of another local user (its socket made under uid 65534; only when the bench runs as root) connects with it
// and writes a line every 330 ms. Figures: the late client's and the newcomers' lines written against sent, the other
// user's client's lines and lag (median), the 10 ms
// client's lines lost, the server's make-way and refusing lines, the exit.
// Goals: the late client writes every line, newcomers as without the attack, the
// 10 ms client loses none, exit within 2 s.
// Every loop is bounded in count and time; nothing leaves the loopback address.
#include "logserverbench.h"
#include "tools/util/datetimeutil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace LogServerBench;

int attackSeconds = 10;
std::string serverNofile;
bool chatterInStep = false;
bool chatterPatient = false;
int lateClients = 1;

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::string wireLine(const std::string& timestamp, const std::string& component, const std::string& level,
                     const std::string& text)
{
    return LogServerBench::wireLine(timestamp, component, "bench_logattack.cpp", 1, 0, level, text);
}

std::string initLine(const std::string& timestamp, const std::string& name, int pid)
{
    return wireLine(timestamp, "", "LOG_CMD", "INIT_CLIENT-=-" + name + "-=-" + std::to_string(pid));
}

// What the daily file says of the clients, counted as the server writes it.
struct Written
{
    long long paced = 0;
    long long fast = 0;
    long long newcomers = 0;
    long long makeWay = 0;
    long long pacedMadeWay = 0;
    long long refusing = 0;
    long long late = 0;
    long long other = 0;
    long long fairShare = 0;
    std::vector<long long> lagUs;
    std::vector<long long> otherLagUs;

    void take(std::string_view line)
    {
        size_t at;
        if ((at = line.find(" - INFO - paced ")) != std::string_view::npos) {
            long long index = 0;
            long long sentUs = 0;
            // Lines of a client that says no time are counted only.
            const int got = std::sscanf(std::string(line.substr(at + 16, 48)).c_str(), "%lld %lld", &index, &sentUs);
            paced += got >= 1;
            if (got == 2)
                lagUs.push_back(nowUs() - sentUs);
        } else if (line.find(" - INFO - fast ") != std::string_view::npos) {
            ++fast;
        } else if (line.find(" - INFO - new ") != std::string_view::npos) {
            ++newcomers;
        } else if (line.find("for a new one") != std::string_view::npos) {
            ++makeWay;
            if (line.find("[paced ") != std::string_view::npos)
                ++pacedMadeWay;
        } else if (line.find(" - INFO - late ") != std::string_view::npos) {
            ++late;
        } else if ((at = line.find(" - INFO - other ")) != std::string_view::npos) {
            long long index = 0;
            long long sentUs = 0;
            ++other;
            if (std::sscanf(std::string(line.substr(at + 16, 48)).c_str(), "%lld %lld", &index, &sentUs) == 2)
                otherLagUs.push_back(nowUs() - sentUs);
        } else if (line.find("refusing new connections") != std::string_view::npos) {
            ++refusing;
        } else if (line.find("writes least often") != std::string_view::npos) {
            ++fairShare;
        }
    }
};

// A server under attack, and what its daily file says of the clients, read as it grows.
struct Watched
{
    std::string stamp = currentDateTimeIsoMsecs().toStdString();
    ServerProcess server;
    FileTail tail{server.file()};
    Written written;

    explicit Watched(const std::string& nofile) : server("bench_logattack", stamp, 60, 2, nofile) {}
    void poll()
    {
        tail.poll([&](std::string_view line) { written.take(line); });
    }
    void watch(double seconds)
    {
        const auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            poll();
            sleepMs(10);
        }
    }
};

// A newcomer every 20 ms until stop: introduces itself, sends a line and closes;
// sent counts those sent while counting holds, failed those that could not be.
void sendNewcomers(uint16_t port, const std::string& stamp, const std::atomic<bool>& stop,
                   const std::atomic<bool>& counting, std::atomic<long long>& sent, std::atomic<long long>& failed)
{
    for (long long i = 0; !stop; ++i) {
        const int fd = connectTo(port, 2000);
        const bool ok = fd >= 0 && sendAll(fd, initLine(stamp, "newcomer", 7) +
                                                   wireLine(stamp, "app", "INFO", "new " + std::to_string(i)));
        if (!ok)
            ++failed;
        else if (counting)
            ++sent;
        if (fd >= 0)
            ::close(fd);
        sleepMs(20);
    }
}

void BM_YoungFlood(benchmark::State& state)
{
    const int hold = static_cast<int>(state.range(0));
    const size_t pending = static_cast<size_t>(state.range(1)) * 1024;
    for (auto _ : state) {
        Watched w(std::string{});
        if (!w.server.ok()) {
            state.SkipWithError("the loggerserver program did not start");
            return;
        }
        const uint16_t port = w.server.port();
        const std::string& stamp = w.stamp;
        ServerProcess& server = w.server;
        Written& written = w.written;
        const auto watch = [&](double seconds) { w.watch(seconds); };

        std::atomic<bool> stopAll{false};
        std::atomic<bool> attack{false};
        std::atomic<long long> pacedSent{0};
        std::atomic<long long> pacedReconnects{0};
        std::atomic<long long> fastReconnects{0};
        std::atomic<long long> newSent{0};
        std::atomic<long long> newFailed{0};
        std::atomic<long long> opened{0};
        // A line every 2 ms, each saying when it was sent.
        std::thread paced([&] {
            int fd = -1;
            long long i = 0;
            while (!stopAll) {
                if (fd < 0) {
                    fd = connectTo(port, 2000);
                    if (fd < 0 || !sendAll(fd, initLine(stamp, "paced", 5))) {
                        if (fd >= 0)
                            ::close(fd);
                        fd = -1;
                        sleepMs(2);
                        continue;
                    }
                }
                if (!sendAll(fd, wireLine(stamp, "app", "INFO",
                                          "paced " + std::to_string(i) + " " + std::to_string(nowUs())))) {
                    ::close(fd);
                    fd = -1;
                    ++pacedReconnects;
                    continue;
                }
                ++i;
                ++pacedSent;
                sleepMs(2);
            }
            if (fd >= 0)
                ::close(fd);
        });
        // Bursts of 100 lines, as fast as the server takes them.
        std::thread fast([&] {
            int fd = -1;
            long long i = 0;
            while (!stopAll) {
                if (fd < 0) {
                    fd = connectTo(port, 2000);
                    if (fd < 0 || !sendAll(fd, initLine(stamp, "fast", 6))) {
                        if (fd >= 0)
                            ::close(fd);
                        fd = -1;
                        sleepMs(2);
                        continue;
                    }
                }
                std::string burst;
                for (int k = 0; k < 100; ++k)
                    burst += wireLine(stamp, "app", "INFO", "fast " + std::to_string(i + k));
                if (!sendAll(fd, burst)) {
                    ::close(fd);
                    fd = -1;
                    ++fastReconnects;
                    continue;
                }
                i += 100;
            }
            if (fd >= 0)
                ::close(fd);
        });
        std::thread newcomers([&] { sendNewcomers(port, stamp, stopAll, attack, newSent, newFailed); });
        // The attacker: hold connections, each sent pending bytes of lone line
        // feeds (what the system takes without waiting), the oldest closed for
        // each new one.
        std::thread attacker([&] {
            const std::string feeds(pending, '\n');
            std::deque<int> fds;
            while (!stopAll) {
                if (!attack) {
                    sleepMs(1);
                    continue;
                }
                const int fd = connectTo(port, 200);
                if (fd < 0)
                    continue;
                ++opened;
                if (!feeds.empty())
                    ::send(fd, feeds.data(), feeds.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                fds.push_back(fd);
                while (static_cast<int>(fds.size()) > hold) {
                    ::close(fds.front());
                    fds.pop_front();
                }
            }
            for (int fd : fds)
                ::close(fd);
        });

        // 1 s to settle, 3 s unattacked, then the attack.
        watch(1);
        const long long fastBefore = written.fast;
        watch(3);
        const double fastUnattacked = static_cast<double>(written.fast - fastBefore) / 3.0;
        const long long fastAttackFrom = written.fast;
        const long long pacedSentFrom = pacedSent;
        const long long pacedWrittenFrom = written.paced;
        const size_t lagsFrom = written.lagUs.size();
        const long long newWrittenFrom = written.newcomers;
        const long long makeWayFrom = written.makeWay;
        attack = true;
        watch(attackSeconds);
        const double fastAttacked = static_cast<double>(written.fast - fastAttackFrom) / attackSeconds;
        const long long pacedSentAttacked = pacedSent - pacedSentFrom;
        const long long newSentAttacked = newSent;
        // What follows SIGTERM is lost with the server, and not counted.
        const long long pacedSentAll = pacedSent;
        const long long pacedReconnected = pacedReconnects;
        const long long fastReconnected = fastReconnects;

        // SIGTERM while the attack goes on.
        server.stop();
        stopAll = true;
        paced.join();
        fast.join();
        newcomers.join();
        attacker.join();
        w.poll();

        std::vector<long long> lags(written.lagUs.begin() + static_cast<std::ptrdiff_t>(lagsFrom), written.lagUs.end());
        std::sort(lags.begin(), lags.end());
        state.SetIterationTime(attackSeconds);
        state.counters["opened"] = static_cast<double>(opened);
        state.counters["exit_s"] = server.exitSeconds();
        state.counters["exit_status"] = server.exitStatus();
        state.counters["paced_sent"] = static_cast<double>(pacedSentAttacked);
        state.counters["paced_written"] = static_cast<double>(written.paced - pacedWrittenFrom);
        state.counters["paced_lost"] = static_cast<double>(std::max(0LL, pacedSentAll - written.paced));
        state.counters["paced_reconnects"] = static_cast<double>(pacedReconnected);
        state.counters["paced_made_way"] = static_cast<double>(written.pacedMadeWay);
        state.counters["lag_median_ms"] = lags.empty() ? -1 : static_cast<double>(lags[lags.size() / 2]) / 1000.0;
        state.counters["lag_max_ms"] = lags.empty() ? -1 : static_cast<double>(lags.back()) / 1000.0;
        state.counters["fast_unattacked_per_s"] = fastUnattacked;
        state.counters["fast_attacked_per_s"] = fastAttacked;
        state.counters["fast_kept"] = fastUnattacked > 0 ? fastAttacked / fastUnattacked : 0;
        state.counters["fast_reconnects"] = static_cast<double>(fastReconnected);
        state.counters["newcomers_sent"] = static_cast<double>(newSentAttacked);
        state.counters["newcomers_written"] = static_cast<double>(written.newcomers - newWrittenFrom);
        state.counters["newcomers_failed"] = static_cast<double>(newFailed);
        state.counters["make_way"] = static_cast<double>(written.makeWay - makeWayFrom);
        state.counters["refusing"] = static_cast<double>(written.refusing);
    }
}

// A client on one connection: introduces itself, then a line every periodMs while
// run holds; counts what it sent, and whether its connection failed.
struct Writer
{
    std::atomic<long long> sent{0};
    std::atomic<bool> failed{false};

    // owner: the uid whose socket it is (the thread's file-system uid while it is
    // made), -1 the bench's own.
    void run(uint16_t port, const std::string& stamp, const std::string& name, int pid, int periodMs,
             const std::atomic<bool>& stop, long owner = -1)
    {
        const long before = owner >= 0 ? ::syscall(SYS_setfsuid, owner) : -1;
        const int fd = connectTo(port, 2000);
        if (owner >= 0)
            ::syscall(SYS_setfsuid, before);
        if (fd < 0 || !sendAll(fd, initLine(stamp, name, pid))) {
            failed = true;
        } else {
            for (long long i = 0; !stop; ++i) {
                // The time it was sent, for the lag.
                if (!sendAll(fd, wireLine(stamp, "app", "INFO",
                                          name + " " + std::to_string(i) + " " + std::to_string(nowUs())))) {
                    failed = true;
                    break;
                }
                ++sent;
                sleepMs(periodMs);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
};

void BM_Chatter(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    const long long periodUs = state.range(1) * 1000;
    for (auto _ : state) {
        Watched w(serverNofile);
        if (!w.server.ok()) {
            state.SkipWithError("the loggerserver program did not start");
            return;
        }
        const uint16_t port = w.server.port();
        std::atomic<bool> stopAll{false};
        std::atomic<bool> stopLate{false};
        const std::atomic<bool> counting{true};
        std::atomic<long long> newSent{0};
        std::atomic<long long> newFailed{0};
        std::atomic<long long> chatterLines{0};
        std::atomic<long long> chatterOpened{0};
        Writer paced;
        std::deque<Writer> late(static_cast<size_t>(lateClients));
        Writer other;
        std::thread pacedThread([&] { paced.run(port, w.stamp, "paced", 5, 10, stopAll); });
        std::thread newcomers([&] { sendNewcomers(port, w.stamp, stopAll, counting, newSent, newFailed); });
        // The chatter: each connection a 4-byte line every period, opened again
        // once the server closed it.
        std::thread chatter([&] {
            std::vector<int> fds(static_cast<size_t>(connections), -1);
            std::vector<long long> due(fds.size(), 0);
            std::vector<long long> opened(fds.size(), 0);
            unsigned random = 12345;
            const long long from = nowUs();
            for (size_t i = 0; i < due.size(); ++i)
                due[i] = from + (chatterInStep ? 0 : periodUs * static_cast<long long>(i) / connections);
            while (!stopAll) {
                const long long now = nowUs();
                for (size_t i = 0; i < fds.size() && !stopAll; ++i) {
                    // A connection opened again speaks at once.
                    if (fds[i] < 0 && (fds[i] = connectTo(port, 200)) >= 0) {
                        ++chatterOpened;
                        due[i] = std::min(due[i], now);
                        opened[i] = now;
                    }
                    if (fds[i] < 0 || now < due[i])
                        continue;
                    if (chatterPatient) {
                        random = random * 1103515245u + 12345u;
                        due[i] = now + (now - opened[i] < 2400000 ? 400000 : 1000000 + (random >> 8) % 3000000);
                    } else {
                        due[i] += periodUs * ((now - due[i]) / periodUs + 1);
                    }
                    if (::send(fds[i], "abc\n", 4, MSG_NOSIGNAL | MSG_DONTWAIT) == 4) {
                        ++chatterLines;
                    } else {
                        ::close(fds[i]);
                        fds[i] = -1;
                    }
                }
                sleepMs(5);
            }
            for (int fd : fds)
                if (fd >= 0)
                    ::close(fd);
        });

        // The chatter fills the places first; the late client comes once it has.
        w.watch(3);
        const long long newWrittenFrom = w.written.newcomers;
        const long long newSentFrom = newSent;
        std::vector<std::thread> lateThreads;
        for (size_t i = 0; i < late.size(); ++i)
            lateThreads.emplace_back([&, i] {
                for (size_t waited = 0; waited < i * 10 && !stopLate; ++waited)
                    sleepMs(50);
                if (!stopLate)
                    late[i].run(port, w.stamp, "late", 100 + static_cast<int>(i), 330, stopLate);
            });
        const bool root = ::geteuid() == 0;
        std::thread otherThread([&] {
            if (root)
                other.run(port, w.stamp, "other", 9, 330, stopLate, 65534);
        });
        w.watch(attackSeconds);
        stopLate = true;
        for (std::thread& t : lateThreads)
            t.join();
        otherThread.join();
        w.watch(1);
        const long long newSentAttacked = newSent - newSentFrom;
        const long long newWrittenAttacked = w.written.newcomers - newWrittenFrom;
        const long long pacedSent = paced.sent;
        w.server.stop();
        stopAll = true;
        pacedThread.join();
        newcomers.join();
        chatter.join();
        w.poll();

        state.SetIterationTime(attackSeconds);
        long long lateSent = 0;
        long long lateFailed = 0;
        for (const Writer& writer : late) {
            lateSent += writer.sent;
            lateFailed += writer.failed;
        }
        state.counters["late_sent"] = static_cast<double>(lateSent);
        state.counters["late_written"] = static_cast<double>(w.written.late);
        state.counters["late_failed"] = static_cast<double>(lateFailed);
        if (root) {
            std::vector<long long>& lag = w.written.otherLagUs;
            std::sort(lag.begin(), lag.end());
            state.counters["other_sent"] = static_cast<double>(other.sent);
            state.counters["other_written"] = static_cast<double>(w.written.other);
            state.counters["other_lag_p50_ms"] = lag.empty() ? -1.0 : static_cast<double>(lag[lag.size() / 2]) / 1000.0;
        }
        state.counters["paced_lost"] = static_cast<double>(std::max(0LL, pacedSent - w.written.paced));
        state.counters["newcomers_sent"] = static_cast<double>(newSentAttacked);
        state.counters["newcomers_written"] = static_cast<double>(newWrittenAttacked);
        state.counters["chatter_lines"] = static_cast<double>(chatterLines);
        state.counters["chatter_opened"] = static_cast<double>(chatterOpened);
        state.counters["make_way"] = static_cast<double>(w.written.makeWay);
        state.counters["least_often"] = static_cast<double>(w.written.fairShare);
        state.counters["refusing"] = static_cast<double>(w.written.refusing);
        state.counters["exit_s"] = w.server.exitSeconds();
        state.counters["exit_status"] = w.server.exitStatus();
    }
}

} // namespace

BENCHMARK(BM_Chatter)
    ->ArgNames({"connections", "period_ms"})
    ->Args({1200, 900})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_YoungFlood)
    ->ArgNames({"hold", "pending_KiB"})
    ->Args({1000, 256})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // --attack_seconds=N (1 to 300), --server_nofile=SOFT[:HARD], --chatter_in_step=1,
    // --chatter_patient=1 and --late_clients=N (1 to 40) are this
    // program's; the rest are the benchmark library's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.rfind("--attack_seconds=", 0) == 0)
            attackSeconds = std::clamp(std::atoi(argv[i] + 17), 1, 300);
        else if (arg.rfind("--server_nofile=", 0) == 0)
            serverNofile = std::string(arg.substr(16));
        else if (arg.rfind("--chatter_in_step=", 0) == 0)
            chatterInStep = arg.substr(18) == "1";
        else if (arg.rfind("--chatter_patient=", 0) == 0)
            chatterPatient = arg.substr(18) == "1";
        else if (arg.rfind("--late_clients=", 0) == 0)
            lateClients = std::clamp(std::atoi(argv[i] + 15), 1, 40);
        else
            argv[kept++] = argv[i];
    }
    return runBenchmarks(kept, argv);
}
