// What the benchmarks share: latency figures, the reference echo that shows
// what the host itself costs, and the door kit started in the bench's own
// process on a demo node.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/demo_node.h"
#include "doorkit/door_kit.h"
#include "doorkit/session/door_startup.h"
#include "platform/host/console_server.h"
#include "platform/host/host_wiring.h"

using BenchClock = std::chrono::steady_clock;

inline double microsecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

// The median and the 99th percentile of the samples, in microseconds.
inline void reportLatencies(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples.empty() ? 0 : samples[samples.size() / 2];
    state.counters["p99_us"] = samples.empty() ? 0 : samples[samples.size() * 99 / 100];
}

// One byte to a plain thread that echoes it through a socket pair, and back.
inline void measureEchoReference(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([&] {
        char c = 0;
        while (::recv(fds[1], &c, 1, 0) == 1) {
            ::send(fds[1], &c, 1, 0);
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = BenchClock::now();
        char c = 'k';
        ::send(fds[0], &c, 1, 0);
        ::recv(fds[0], &c, 1, 0);
        samples.push_back(microsecondsSince(start));
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    reportLatencies(state, samples);
}

// The address of a door's console socket at `path`, made as the door and
// the console make it; a bench's paths always fit one.
inline sockaddr_un consoleAddressOf(const std::string& path) {
    sockaddr_un address{};
    std::string error;
    consoleSocketAddress(path, address, error);
    return address;
}

// Reads from the caller's end until `text` has come, or the line ends.
inline bool readUntil(int fd, std::string& got, std::string_view text) {
    char buffer[8192];
    while (got.find(text) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The real kzd-dezi started on `node`, its caller the far end of `callerFd`
// (its descriptor 3) wired as `wire`; headless unless `console` says otherwise.
inline pid_t spawnDoor(const DemoNode& node, int callerFd, const std::string& console = "none",
                       const std::string& wire = "fd:3") {
    std::string consoleSetting = "DOOR_CONSOLE=" + console;
    std::string wireSetting = "DOOR_COM1=" + wire;
    pid_t door = ::fork();
    if (door == 0) {
        ::dup2(callerFd, 3);
        ::close_range(4, ~0U, 0);
        if (::chdir(node.doorFolder().c_str()) != 0) {
            ::_exit(126);
        }
        std::string drive = node.driveSetting();
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"), consoleSetting.data(),
                        wireSetting.data(), nullptr};
        char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
        ::execve(KZD_DOOR_PROGRAM, argv, envp);
        ::_exit(127);
    }
    return door;
}

// The door kit started in this process on `node`, its caller's line wired
// as `wire` (DOOR_COM1), as main starts it. Once per process.
inline bool startDoorKitFor(const DemoNode& node, const std::string& wire) {
    if (::chdir(node.doorFolder().c_str()) != 0) {
        return false;
    }
    ::setenv("DOOR_DRIVE_C", node.root.c_str(), 1);
    ::setenv("SYSTEM", "C:\\BBS", 1);
    ::setenv("DOOR_COM1", wire.c_str(), 1);
    ::setenv("DOOR_CONSOLE", "none", 1);
    static char name[] = "kzd-bench";
    static char node1[] = "1";
    static char* argv[] = {name, node1, nullptr};
    startHostPlatform(2, argv);
    initDoorKit();
    startDoorKit();
    return true;
}
