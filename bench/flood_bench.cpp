// What a caller flooding the line does to the door, beside what the host
// itself costs. The real kzd-dezi, a remote caller on a socket pair sending
// as fast as the door takes it (and reading what comes back), and the sysop
// on the console socket pressing F10 over and over while it lasts:
//
//   BM_Flood/what:0/where:0   1 MB of random bytes (no CR among them) at the
//   BM_Flood/what:0/where:1   main menu, or in the add screen's field
//   BM_Flood/what:1/where:0   10,000 escape sequences: cursor keys, function
//   BM_Flood/what:1/where:1   keys, colours, titles, with a Ctrl-X now and then
//
// Each iteration is a door of its own, timed from the flood's first byte
// until the door has read its last. Reported over all iterations: the
// sysop's key (F10 sent on the console socket until the console shows the
// status rows gone or back; median, 99th percentile and longest, in ms), the
// door's resident memory at the menu before the flood, at its highest while
// the flood ran and after it (kB, the largest of the iterations), the CPU
// time of all its threads per MB of flood, and the MB per second it took.
//
//   BM_FloodReference/what:N  the same bytes through a plain process that
//                             echoes them on a socket pair, while a byte sent
//                             on a second socket pair to the same process and
//                             back stands for the sysop's key: the same figures
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/host/console_protocol.h"
#include "tests/support/caller_flood.h"

namespace {

// How long a key, or the door's coming to its screen, may take before the
// bench calls the door stuck.
constexpr int stuckMs = 5000;
// How long one flood may last at most.
constexpr int floodLimitMs = 300000;
// The sysop's keys come this far apart.
constexpr auto keyGap = std::chrono::milliseconds(2);
constexpr int randomIterations = 3;
constexpr int escapeIterations = 10;

enum Where { atMenu, inField };

Flood floodOf(benchmark::State& state) { return static_cast<Flood>(state.range(0)); }

std::int64_t msSince(BenchClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(BenchClock::now() - start).count();
}

// The CPU time of all a process's threads, as the scheduler counts it.
double cpuSecondsOf(pid_t pid) {
    double seconds = 0;
    std::string tasksFolder = "/proc/" + std::to_string(pid) + "/task/";
    if (DIR* tasks = ::opendir(tasksFolder.c_str())) {
        while (dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') {
                continue;
            }
            std::ifstream schedstat(tasksFolder + task->d_name + "/schedstat");
            long long ns = 0;
            schedstat >> ns;
            seconds += static_cast<double>(ns) / 1e9;
        }
        ::closedir(tasks);
    }
    return seconds;
}

// The console socket's far end: the node's screen as its frames build it.
struct Console {
    int fd = -1;
    ConsoleFrameReader reader;
    ConsoleScreen screen;

    bool connect(const std::string& path) {
        const sockaddr_un address = consoleAddressOf(path);
        for (auto start = BenchClock::now(); msSince(start) < stuckMs;) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                return true;
            }
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~Console() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Reads what comes within `ms`; false when the stream ended.
    bool pump(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) {
            return true;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            return false;
        }
        if (n > 0) {
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            std::string error;
            while (auto frame = reader.next()) {
                screen.apply(*frame, error);
            }
        }
        return true;
    }
    // The status rows are on top: their colour, not the black of a blanked
    // row.
    bool statusShown() const { return screen.video() && screen.video()->attribute(0, 0) != 0; }
    bool press(std::uint8_t scan) {
        std::string frame = encodeKeys({{0, scan}});
        return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    // Presses F10 and reads until the status rows have changed; the time it
    // took in ms, or -1 when they never did.
    double toggleStatus() {
        const bool before = statusShown();
        auto start = BenchClock::now();
        if (!press(scanCode::f10)) {
            return -1;
        }
        while (statusShown() == before) {
            if (msSince(start) > stuckMs || !pump(10)) {
                return -1;
            }
        }
        return microsecondsSince(start) / 1000.0;
    }
};

// What the iterations of one benchmark add up to.
struct FloodFigures {
    std::vector<double> keys;  // ms
    int unanswered = 0;
    long rssBefore = 0;
    long rssPeak = 0;
    long rssAfter = 0;
    double cpuSeconds = 0;
    double floodSeconds = 0;
    double megabytes = 0;

    void report(benchmark::State& state) {
        std::sort(keys.begin(), keys.end());
        auto at = [&](std::size_t i) { return keys.empty() ? 0 : keys[i]; };
        state.counters["key_median_ms"] = at(keys.size() / 2);
        state.counters["key_p99_ms"] = at(keys.size() * 99 / 100);
        state.counters["key_max_ms"] = keys.empty() ? 0 : keys.back();
        state.counters["keys"] = static_cast<double>(keys.size());
        state.counters["keys_unanswered"] = unanswered;
        state.counters["rss_before_kB"] = static_cast<double>(rssBefore);
        state.counters["rss_peak_kB"] = static_cast<double>(rssPeak);
        state.counters["rss_after_kB"] = static_cast<double>(rssAfter);
        state.counters["cpu_s_per_MB"] = megabytes > 0 ? cpuSeconds / megabytes : 0;
        state.counters["MB_per_s"] = floodSeconds > 0 ? megabytes / floodSeconds : 0;
    }
};

// One process taking one flood on `floodFd`, with `pressKey` for the
// sysop's key; answers whether the process took it all.
template <typename PressKey, typename Between>
bool measureFlood(benchmark::State& state, pid_t pid, int floodFd, const std::string& flood,
                  PressKey pressKey, Between between, FloodFigures& figures) {
    const long rssBefore = statusKb(pid, "VmRSS");
    const double cpuBefore = cpuSecondsOf(pid);
    long rssPeak = rssBefore;
    state.ResumeTiming();
    const auto start = BenchClock::now();
    FloodingCaller caller(floodFd, flood, stuckMs);
    caller.finish();  // one pass
    while (!caller.stuck() && (!caller.done() || unreadBytes(floodFd) > 0) &&
           msSince(start) < floodLimitMs) {
        double ms = pressKey();
        if (ms < 0) {
            ++figures.unanswered;
        } else {
            figures.keys.push_back(ms);
        }
        rssPeak = std::max(rssPeak, statusKb(pid, "VmRSS"));
        between(keyGap);
    }
    const double seconds = microsecondsSince(start) / 1e6;
    state.PauseTiming();
    if (caller.stuck() || unreadBytes(floodFd) > 0) {
        return false;
    }
    // What the flood left in the door's buffers is taken too, while the
    // caller still reads.
    between(std::chrono::milliseconds(200));
    figures.cpuSeconds += cpuSecondsOf(pid) - cpuBefore;
    figures.floodSeconds += seconds;
    figures.megabytes += static_cast<double>(flood.size()) / (1 << 20);
    figures.rssBefore = std::max(figures.rssBefore, rssBefore);
    figures.rssPeak = std::max({figures.rssPeak, rssPeak, statusKb(pid, "VmRSS")});
    figures.rssAfter = std::max(figures.rssAfter, statusKb(pid, "VmRSS"));
    return true;
}

void BM_Flood(benchmark::State& state) {
    const std::string flood = callerFlood(floodOf(state));
    const auto where = static_cast<Where>(state.range(1));
    FloodFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        DemoNode node(false);
        const std::string socketPath = (node.root / "node1.console").string();
        int line[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
        pid_t door = spawnDoor(node, line[1], "socket:" + socketPath);
        ::close(line[1]);
        const int caller = line[0];
        std::string got;
        Console console;
        bool ready = readUntil(caller, got, "QUIT") && console.connect(socketPath);
        if (ready && where == inField) {
            ::send(caller, "\r", 1, 0);  // ADD A LINE
            ready = readUntil(caller, got, "]");
        }
        for (auto start = BenchClock::now(); ready && !console.statusShown();) {
            ready = msSince(start) < stuckMs && console.pump(10);
        }
        if (ready) {
            console.pump(100);
            ready = measureFlood(
                state, door, caller, flood, [&] { return console.toggleStatus(); },
                [&](auto gap) {
                    for (auto pause = BenchClock::now(); BenchClock::now() - pause < gap;) {
                        console.pump(1);
                    }
                },
                figures);
        }
        // The caller hangs up: the door ends.
        ::close(caller);
        ::waitpid(door, nullptr, 0);
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("the door did not come to its screen or stopped reading");
            return;
        }
    }
    figures.report(state);
}
BENCHMARK(BM_Flood)
    ->Args({static_cast<int>(Flood::random), atMenu})
    ->Args({static_cast<int>(Flood::random), inField})
    ->ArgNames({"what", "where"})
    ->Iterations(randomIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Flood)
    ->Args({static_cast<int>(Flood::escapes), atMenu})
    ->Args({static_cast<int>(Flood::escapes), inField})
    ->ArgNames({"what", "where"})
    ->Iterations(escapeIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: a process that echoes the flood back on one socket pair
// and a single byte on another, whichever is ready, until the bench's ends
// (`floodPeer`, `keyPeer`), which it closes, are closed.
pid_t startEcho(int flood, int floodPeer, int key, int keyPeer) {
    pid_t child = ::fork();
    if (child == 0) {
        ::close(floodPeer);
        ::close(keyPeer);
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{flood, POLLIN, 0}, {key, POLLIN, 0}};
            if (::poll(fds, 2, 1000) < 0) {
                ::_exit(1);
            }
            for (pollfd& p : fds) {
                if (p.revents & (POLLIN | POLLHUP)) {
                    ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0) {
                        ::_exit(0);
                    }
                    for (ssize_t sent = 0; n > 0 && sent < n;) {
                        ssize_t m = ::send(p.fd, buffer + sent, static_cast<std::size_t>(n - sent),
                                           MSG_NOSIGNAL);
                        if (m <= 0) {
                            ::_exit(1);
                        }
                        sent += m;
                    }
                }
            }
        }
    }
    return child;
}

void BM_FloodReference(benchmark::State& state) {
    const std::string flood = callerFlood(floodOf(state));
    FloodFigures figures;
    for (auto _ : state) {
        state.PauseTiming();
        int floodLine[2];
        int keyLine[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, floodLine);
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, keyLine);
        pid_t echo = startEcho(floodLine[1], floodLine[0], keyLine[1], keyLine[0]);
        ::close(floodLine[1]);
        ::close(keyLine[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto pressKey = [&] {
            auto start = BenchClock::now();
            char c = 'k';
            pollfd p{keyLine[0], POLLIN, 0};
            if (::send(keyLine[0], &c, 1, 0) == 1 && ::poll(&p, 1, stuckMs) > 0 &&
                ::recv(keyLine[0], &c, 1, 0) == 1) {
                return microsecondsSince(start) / 1000.0;
            }
            return -1.0;
        };
        bool took = measureFlood(
            state, echo, floodLine[0], flood, pressKey,
            [](auto gap) { std::this_thread::sleep_for(gap); }, figures);
        ::close(floodLine[0]);
        ::close(keyLine[0]);
        ::waitpid(echo, nullptr, 0);
        state.ResumeTiming();
        if (!took) {
            state.SkipWithError("the echo stopped reading");
            return;
        }
    }
    figures.report(state);
}
BENCHMARK(BM_FloodReference)
    ->Arg(static_cast<int>(Flood::random))
    ->ArgName("what")
    ->Iterations(randomIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FloodReference)
    ->Arg(static_cast<int>(Flood::escapes))
    ->ArgName("what")
    ->Iterations(escapeIterations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
