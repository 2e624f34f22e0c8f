// What a caller feels of the wall door itself, the real kzd-dezi with a
// remote ANSI caller on a socket pair and a full wall:
//
//   MainScreen  from starting the door to the last byte of the main screen
//               reaching the caller, the bytes it takes, and the door's peak
//               memory
//   MenuMove    a cursor key along the menu until the redrawn bar has come
//               back; median and 99th percentile, in microseconds
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

// The menu bar's right cap, the last thing the main screen draws.
const std::string barEnd = "}\xBB\xB7";

// The door started on `node` with its caller on a new socket pair, read up
// to the end of its main screen. Gives the door, or -1.
pid_t doorAtItsMenu(const DemoNode& node, int& caller, std::string& got) {
    int line[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
    pid_t door = spawnDoor(node, line[1]);
    ::close(line[1]);
    caller = line[0];
    return readUntil(caller, got, barEnd) ? door : -1;
}

void BM_MainScreen(benchmark::State& state) {
    DemoNode node(false);
    std::size_t bytes = 0;
    long peakKb = 0;
    for (auto _ : state) {
        int caller = -1;
        std::string got;
        pid_t door = doorAtItsMenu(node, caller, got);
        if (door < 0) {
            state.SkipWithError("the door did not draw its main screen");
            return;
        }
        // The bar's closing colour follows its cap.
        pollfd p{caller, POLLIN, 0};
        state.PauseTiming();
        while (::poll(&p, 1, 20) > 0) {
            char buffer[256];
            ssize_t n = ::recv(caller, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        bytes = got.find(barEnd) + barEnd.size();
        ::close(caller);
        rusage usage{};
        int status = 0;
        ::wait4(door, &status, 0, &usage);
        peakKb = std::max(peakKb, usage.ru_maxrss);
        state.ResumeTiming();
    }
    state.counters["bytes_to_bar_end"] = static_cast<double>(bytes);
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
}
BENCHMARK(BM_MainScreen)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_MenuMove(benchmark::State& state) {
    DemoNode node(false);
    int caller = -1;
    std::string got;
    pid_t door = doorAtItsMenu(node, caller, got);
    if (door < 0) {
        state.SkipWithError("the door did not draw its main screen");
        return;
    }
    std::vector<double> samples;
    bool rightNext = true;
    for (auto _ : state) {
        got.clear();
        auto start = BenchClock::now();
        ::send(caller, rightNext ? "\x1b[C" : "\x1b[D", 3, 0);
        readUntil(caller, got, barEnd);
        samples.push_back(microsecondsSince(start));
        rightNext = !rightNext;
    }
    ::close(caller);
    ::waitpid(door, nullptr, 0);
    reportLatencies(state, samples);
}
BENCHMARK(BM_MenuMove)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

void BM_MenuMoveReference(benchmark::State& state) { measureEchoReference(state); }
BENCHMARK(BM_MenuMoveReference)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
