// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// What the logging-server benchmarks share: a loggerserver process (the program
// LOGSERVER_PROGRAM names, or the one built here) on 127.0.0.1 with HOME in a
// temporary folder, loopback connections, the wire format, the daily file read
// as it grows, and a main() that runs the benchmarks with room for many
// descriptors. Every loop is bounded in count and time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace LogServerBench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

inline void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline std::string serverProgram()
{
    if (const char* p = std::getenv("LOGSERVER_PROGRAM"))
        return p;
    return GSE_BINARY_DIR "/tools/logger/loggerserver";
}

// The date part of a time text, which names the daily file its events go to.
inline std::string dailyFile(const std::string& home, const std::string& timestamp)
{
    return home + "/.veklogs/" + timestamp.substr(0, 10) + "-log.txt";
}

// Reads what a growing file gained since the last call, whole lines only.
class FileTail
{
public:
    explicit FileTail(std::string path) : path_(std::move(path)) {}

    // Calls onLine for each new complete line; returns the number of new bytes.
    template <typename F>
    size_t poll(F onLine)
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return 0;
        in.seekg(static_cast<std::streamoff>(offset_));
        char buf[1 << 16];
        size_t total = 0;
        while (in.read(buf, sizeof buf), in.gcount() > 0) {
            const size_t n = static_cast<size_t>(in.gcount());
            total += n;
            partial_.append(buf, n);
            size_t start = 0;
            for (size_t lf; (lf = partial_.find('\n', start)) != std::string::npos; start = lf + 1)
                onLine(std::string_view(partial_).substr(start, lf - start));
            partial_.erase(0, start);
            if (total > (64u << 20))
                break; // leave the rest for the next call
        }
        offset_ += total;
        return total;
    }

private:
    std::string path_;
    size_t offset_ = 0;
    std::string partial_;
};

// A loggerserver process with HOME in a temporary folder named after the
// benchmark, its daily file that of the timestamp's date. stop() sends SIGTERM
// and times the exit, SIGKILL after killAfterSeconds; the destructor stops it
// and cleans up. nofile, when not empty, is the server's descriptor limit as
// prlimit takes it (SOFT or SOFT:HARD), as a shell's ulimit -n would set it.
class ServerProcess
{
public:
    ServerProcess(const std::string& name, const std::string& timestamp, int killAfterSeconds, int pollMs,
                  const std::string& nofile = std::string())
        : killAfterSeconds_(killAfterSeconds), pollMs_(pollMs)
    {
        std::string tmpl = "/tmp/" + name + ".XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            return;
        home_ = tmpl;
        file_ = dailyFile(home_, timestamp);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0)
                envText.emplace_back(*e);
        }
        envText.push_back("HOME=" + home_);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = serverProgram();
        std::vector<std::string> argText{program, "--port", "0", "--quiet"};
        if (!nofile.empty()) {
            argText.insert(argText.begin(), {"prlimit", "--nofile=" + nofile});
            program = "/usr/bin/prlimit";
        }
        std::vector<char*> argv;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
            return;
        }
        // The server logs the port it listens on into today's daily file.
        FileTail tail(file_);
        const auto start = Clock::now();
        while (port_ == 0 && secondsSince(start) < 10) {
            tail.poll([&](std::string_view line) {
                const size_t at = line.find("listening on 127.0.0.1 ");
                if (at != std::string_view::npos)
                    port_ = static_cast<uint16_t>(std::atoi(std::string(line.substr(at + 23)).c_str()));
            });
            sleepMs(5);
        }
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    ~ServerProcess()
    {
        stop();
        if (!home_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(home_, ec);
        }
    }

    // Seconds to exit (-1 when killed) and the exit status (-signal when killed by one).
    void stop()
    {
        if (pid_ <= 0)
            return;
        const auto asked = Clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (secondsSince(asked) > killAfterSeconds_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            sleepMs(pollMs_);
        }
        exitSeconds_ = WIFEXITED(status) ? secondsSince(asked) : -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        pid_ = -1;
    }

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& home() const { return home_; }
    const std::string& file() const { return file_; }
    double exitSeconds() const { return exitSeconds_; }
    int exitStatus() const { return exitStatus_; }

private:
    int killAfterSeconds_;
    int pollMs_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string home_;
    std::string file_;
    double exitSeconds_ = -1;
    int exitStatus_ = 0;
};

// A blocking TCP connection to 127.0.0.1 whose connect and sends give up after
// timeoutMs; -1 if none.
inline int connectTo(uint16_t port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A line of the wire format, as a client sends it from the given source file.
inline std::string wireLine(const std::string& timestamp, const std::string& component, const char* source, int line,
                            int thread, const std::string& level, const std::string& text)
{
    const std::string d = "*=-!";
    return timestamp + d + component + d + source + d + std::to_string(line) + d + std::to_string(thread) + d + level +
           d + text + "\n";
}

// Runs the benchmarks the command line names, after the library took its arguments.
inline int runBenchmarks(int argc, char** argv)
{
    // Each connection costs a descriptor here and one in the server, which inherits this limit.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace LogServerBench
