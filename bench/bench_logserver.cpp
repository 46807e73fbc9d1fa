// SPDX-License-Identifier: BSD-3-Clause
// The logging server under load, run as its own process (the loggerserver program,
// or the one LOGSERVER_PROGRAM names) on 127.0.0.1 with HOME in a temporary folder.
// Burst/N/M: N clients connect at once and send M lines each as fast as they can;
// counts the lines written to the daily file against those sent, the clients whose
// connection failed or was reset, the throughput, the server's peak RSS, and how
// long a new client's line takes to be written while the flood runs.
// Goal at 200 x 20,000: every line written, no reset, >= 190,000 lines/s, a new
// client's line written within 1 s.
// PartialLines/K: K connections each hold a partial line just under the 1 MiB line
// limit; the server's RSS while they are open and after they close.
// Every loop is bounded in count and time; nothing leaves the loopback address.
#include "logserverbench.h"
#include "tools/util/datetimeutil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace LogServerBench;


struct ProcStatus
{
    long rssKiB = 0;
    long hwmKiB = 0;
};

ProcStatus procStatus(pid_t pid)
{
    ProcStatus s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:")
            in >> s.rssKiB;
        else if (key == "VmHWM:")
            in >> s.hwmKiB;
    }
    return s;
}

// Started now, stopped when it goes (SIGKILL after 10 s).
class ServerProcess : public LogServerBench::ServerProcess
{
public:
    ServerProcess() : LogServerBench::ServerProcess("bench_logserver", currentDateTimeIsoMsecs().toStdString(), 10, 10)
    {}
};

// A blocking TCP connection to 127.0.0.1; a send that stalls for 60 s fails.
int connectTo(uint16_t port)
{
    return LogServerBench::connectTo(port, 60000);
}

std::string wireLine(const std::string& timestamp, const std::string& component, int line, int thread,
                     const std::string& level, const std::string& text)
{
    return LogServerBench::wireLine(timestamp, component, "bench_logserver.cpp", line, thread, level, text);
}

std::string initLine(const std::string& timestamp, const std::string& name, int pid)
{
    return wireLine(timestamp, "", -1, 0, "LOG_CMD", "INIT_CLIENT-=-" + name + "-=-" + std::to_string(pid));
}

// Reads "c<client> i<index>" after the level field of a log-file line.
bool parseBenchText(std::string_view line, int& client, int& index)
{
    const size_t at = line.find(" - INFO - c");
    if (at == std::string_view::npos)
        return false;
    return std::sscanf(std::string(line.substr(at + 11, 24)).c_str(), "%d i%d", &client, &index) == 2;
}

void BM_Burst(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const int perClient = static_cast<int>(state.range(1));
    for (auto _ : state) {
        ServerProcess server;
        if (!server.ok()) {
            state.SkipWithError("the loggerserver program did not start");
            return;
        }
        const std::string stamp = currentDateTimeIsoMsecs().toStdString();
        const std::string pad(48, '.');

        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> finished{0};
        std::atomic<int> failedConnect{0};
        std::atomic<int> failedSend{0};
        std::vector<std::thread> threads;
        threads.reserve(static_cast<size_t>(clients));
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                std::string bytes = initLine(stamp, "bench" + std::to_string(c), 1000 + c);
                bytes.reserve(bytes.size() + static_cast<size_t>(perClient) * 140);
                for (int i = 0; i < perClient; ++i)
                    bytes += wireLine(stamp, "bench", i, c, "INFO",
                                      "c" + std::to_string(c) + " i" + std::to_string(i) + " " + pad);
                ++ready;
                while (!go.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                const int fd = connectTo(server.port());
                if (fd < 0) {
                    ++failedConnect;
                } else {
                    if (!sendAll(fd, bytes))
                        ++failedSend;
                    ::close(fd);
                }
                ++finished;
            });
        }
        const auto prepStart = Clock::now();
        while (ready.load() < clients && secondsSince(prepStart) < 120)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // Counted from the daily file as the server writes it.
        FileTail tail(dailyFile(server.home(), stamp));
        long long written = 0;
        long long outOfOrder = 0;
        std::vector<int> next(static_cast<size_t>(clients), 0);
        int probeSeen = -1;
        auto onLine = [&](std::string_view line) {
            int c = 0;
            int i = 0;
            if (line.find(" - probe - ") != std::string_view::npos) {
                if (parseBenchText(line, c, i))
                    probeSeen = std::max(probeSeen, i);
                return;
            }
            if (line.find(" - bench - ") == std::string_view::npos || !parseBenchText(line, c, i))
                return;
            ++written;
            if (c >= 0 && c < clients) {
                if (i != next[static_cast<size_t>(c)])
                    ++outOfOrder;
                next[static_cast<size_t>(c)] = i + 1;
            }
        };

        const long long expected = static_cast<long long>(clients) * perClient;
        const auto start = Clock::now();
        go = true;
        // A new client's line while the flood runs: one probe at a time, each on a
        // new connection, the next 200 ms after the last was written.
        std::vector<double> probeMs;
        int probeIndex = 0;
        int probeFd = -1;
        Clock::time_point probeSent;
        Clock::time_point nextProbe = start + std::chrono::milliseconds(300);
        auto lastLine = start;
        while (secondsSince(start) < 300) {
            const long long before = written;
            tail.poll(onLine);
            if (written > before)
                lastLine = Clock::now();
            const auto now = Clock::now();
            if (probeFd >= 0 && probeSeen >= probeIndex) {
                probeMs.push_back(std::chrono::duration<double, std::milli>(now - probeSent).count());
                ::close(probeFd);
                probeFd = -1;
                ++probeIndex;
                nextProbe = now + std::chrono::milliseconds(200);
            } else if (probeFd >= 0 && now - probeSent > std::chrono::seconds(30)) {
                probeMs.push_back(30000);
                ::close(probeFd);
                probeFd = -1;
                ++probeIndex;
                nextProbe = now;
            }
            // Probes go on while the clients' lines still come in.
            const bool flooding =
                written < expected && (finished.load() < clients || now - lastLine < std::chrono::seconds(1));
            if (probeFd < 0 && flooding && now >= nextProbe && probeIndex < 100) {
                probeFd = connectTo(server.port());
                probeSent = Clock::now();
                if (probeFd >= 0)
                    sendAll(probeFd, initLine(stamp, "probe", 1) +
                                         wireLine(stamp, "probe", 0, 0, "INFO", "c0 i" + std::to_string(probeIndex)));
            }
            if (written >= expected && probeFd < 0)
                break;
            if (finished.load() == clients && probeFd < 0 && now - lastLine > std::chrono::seconds(5))
                break; // no line of the clients for 5 s: the rest is lost
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(lastLine - start).count();
        const ProcStatus status = procStatus(server.pid());
        for (std::thread& t : threads)
            t.join();
        if (probeFd >= 0)
            ::close(probeFd);

        std::sort(probeMs.begin(), probeMs.end());
        state.SetIterationTime(seconds);
        state.counters["sent"] = static_cast<double>(expected);
        state.counters["written"] = static_cast<double>(written);
        state.counters["lost"] = static_cast<double>(expected - written);
        state.counters["out_of_order"] = static_cast<double>(outOfOrder);
        state.counters["failed_connect"] = failedConnect.load();
        state.counters["reset"] = failedSend.load();
        state.counters["lines_per_s"] = seconds > 0 ? static_cast<double>(written) / seconds : 0;
        state.counters["peak_rss_MiB"] = static_cast<double>(status.hwmKiB) / 1024.0;
        state.counters["probes"] = static_cast<double>(probeMs.size());
        state.counters["probe_median_ms"] = probeMs.empty() ? 0 : probeMs[probeMs.size() / 2];
        state.counters["probe_max_ms"] = probeMs.empty() ? 0 : probeMs.back();
    }
}

// Samples the server's RSS every 100 ms until it holds still for 1 s (at most 30 s).
long settledRssKiB(pid_t pid)
{
    long last = -1;
    auto stableSince = Clock::now();
    const auto start = Clock::now();
    while (secondsSince(start) < 30) {
        const long rss = procStatus(pid).rssKiB;
        if (last < 0 || std::labs(rss - last) > 1024) {
            last = rss;
            stableSince = Clock::now();
        } else if (secondsSince(stableSince) >= 1.0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

void BM_PartialLines(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    const std::string partial(1024 * 1024 - 64, 'p'); // just under the per-line limit, no line feed
    for (auto _ : state) {
        ServerProcess server;
        if (!server.ok()) {
            state.SkipWithError("the loggerserver program did not start");
            return;
        }
        const long idleKiB = procStatus(server.pid()).rssKiB;
        std::vector<int> fds(static_cast<size_t>(connections), -1);
        std::atomic<int> failed{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        constexpr int senders = 8;
        for (int t = 0; t < senders; ++t) {
            threads.emplace_back([&, t] {
                for (int c = t; c < connections; c += senders) {
                    const int fd = connectTo(server.port());
                    if (fd < 0 || !sendAll(fd, partial))
                        ++failed;
                    fds[static_cast<size_t>(c)] = fd;
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        const double sendSeconds = secondsSince(start);
        const long duringKiB = settledRssKiB(server.pid());
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
        const long afterKiB = settledRssKiB(server.pid());
        const ProcStatus status = procStatus(server.pid());
        state.SetIterationTime(sendSeconds);
        state.counters["failed_connections"] = failed.load();
        state.counters["idle_rss_MiB"] = static_cast<double>(idleKiB) / 1024.0;
        state.counters["rss_open_MiB"] = static_cast<double>(duringKiB) / 1024.0;
        state.counters["rss_closed_MiB"] = static_cast<double>(afterKiB) / 1024.0;
        state.counters["peak_rss_MiB"] = static_cast<double>(status.hwmKiB) / 1024.0;
    }
}

} // namespace

BENCHMARK(BM_Burst)
    ->ArgNames({"clients", "lines"})
    ->Args({1, 20000})
    ->Args({10, 20000})
    ->Args({50, 20000})
    ->Args({200, 20000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialLines)
    ->ArgName("connections")
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
