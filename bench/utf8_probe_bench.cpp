// What utf8=auto costs a caller, with the real kzd-dezi on a socket pair:
//
//   firstScreen/plain     from the start of the door to its first clear
//                         screen on the caller's line, without the probe:
//                         the reference
//   firstScreen/utf8      the same with utf8=auto, the caller's terminal
//                         answering as a UTF-8 one at once
//   firstScreen/cp437     answering as a code page 437 one
//   firstScreen/silent    not answering: the probe's wait of 500 ms at most
//   hangUpDuringProbe     SIGTERM while the probe waits for a silent caller,
//                         to the door's exit
//   hangUpAtMenu          the door's own reference: SIGTERM at the menu of a
//                         visit without the probe, to its exit
//   hangUpSleep           the reference: `sleep` ended with SIGTERM the same way
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/bench_support.h"

namespace {

constexpr std::string_view question = "\x1b[6n";
constexpr std::string_view clearScreen = "\x1b[2J";

double msSince(BenchClock::time_point start) { return microsecondsSince(start) / 1000.0; }

void endDoor(pid_t door) {
    ::kill(door, SIGTERM);
    int status = 0;
    ::waitpid(door, &status, 0);
}

enum class Caller : std::uint8_t { plain, utf8, cp437, silent };

void firstScreen(benchmark::State& state, Caller caller) {
    DemoNode node(false);
    const std::string wire = caller == Caller::plain ? "fd:3" : "fd:3,utf8=auto";
    std::vector<double> samples;
    for (auto _ : state) {
        int line[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        const auto start = BenchClock::now();
        pid_t door = spawnDoor(node, line[1], "none", wire);
        ::close(line[1]);
        std::string got;
        bool ok = true;
        if (caller != Caller::plain) {
            ok = readUntil(line[0], got, question);
            std::string_view answer = caller == Caller::utf8    ? "\x1b[1;2R"
                                      : caller == Caller::cp437 ? "\x1b[1;3R"
                                                                : "";
            ::send(line[0], answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ok = ok && readUntil(line[0], got, clearScreen);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms * 1000.0);
        endDoor(door);
        ::close(line[0]);
        if (!ok) {
            state.SkipWithError("the door ended before its first screen");
            return;
        }
    }
    reportLatencies(state, samples);
}

// SIGTERM once `cue` has come on a line wired as `wire`, to the door's exit.
void hangUp(benchmark::State& state, const std::string& wire, std::string_view cue) {
    DemoNode node(false);
    std::vector<double> samples;
    for (auto _ : state) {
        int line[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        pid_t door = spawnDoor(node, line[1], "none", wire);
        ::close(line[1]);
        std::string got;
        if (!readUntil(line[0], got, cue)) {
            state.SkipWithError("the cue never came");
            return;
        }
        const auto start = BenchClock::now();
        ::kill(door, SIGTERM);
        int status = 0;
        ::waitpid(door, &status, 0);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms * 1000.0);
        ::close(line[0]);
    }
    reportLatencies(state, samples);
}

void hangUpSleep(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("10"), nullptr};
            ::execvp("sleep", argv);
            ::_exit(127);
        }
        // As long as the door takes to send its question, give or take.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = BenchClock::now();
        ::kill(sleeper, SIGTERM);
        int status = 0;
        ::waitpid(sleeper, &status, 0);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms * 1000.0);
    }
    reportLatencies(state, samples);
}

BENCHMARK_CAPTURE(firstScreen, plain, Caller::plain)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(firstScreen, utf8, Caller::utf8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(firstScreen, cp437, Caller::cp437)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(firstScreen, silent, Caller::silent)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
void hangUpDuringProbe(benchmark::State& state) { hangUp(state, "fd:3,utf8=auto", question); }
void hangUpAtMenu(benchmark::State& state) { hangUp(state, "fd:3", "QUIT"); }

BENCHMARK(hangUpDuringProbe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(hangUpAtMenu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(hangUpSleep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
