// What a caller feels of the door's terminal, beside what the host itself
// costs:
//
//   KeyToEcho           the real kzd-dezi at the add screen's field: a key
//                       written to the caller's socket until its echo is read
//                       back; median and 99th percentile, in microseconds
//   KeyToEchoReference  the same through a plain thread echoing on a socket
//                       pair
//   ColourText4K        4 KB of colour-coded text through writeColour in this
//                       process (the door kit started on a remote node) until
//                       the caller, reading as fast as it can, has all of it
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"

namespace {

void BM_KeyToEcho(benchmark::State& state) {
    DemoNode node(false);
    int line[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
    pid_t door = spawnDoor(node, line[1]);
    ::close(line[1]);
    std::string got;
    if (!readUntil(line[0], got, "QUIT")) {
        state.SkipWithError("the door did not come to its menu");
        return;
    }
    ::send(line[0], "\r", 1, 0);  // ADD A LINE
    if (!readUntil(line[0], got, "]")) {
        state.SkipWithError("the door did not come to its field");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        got.clear();
        auto start = BenchClock::now();
        ::send(line[0], "k", 1, 0);
        readUntil(line[0], got, "k");
        samples.push_back(microsecondsSince(start));
        // A backspace takes the key off again, so the line never fills.
        ::send(line[0], "\b", 1, 0);
        readUntil(line[0], got, "\b \b \b \b");
    }
    ::close(line[0]);
    ::waitpid(door, nullptr, 0);
    reportLatencies(state, samples);
}
BENCHMARK(BM_KeyToEcho)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

void BM_KeyToEchoReference(benchmark::State& state) { measureEchoReference(state); }
BENCHMARK(BM_KeyToEchoReference)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

int callerEnd = -1;

// The bytes the caller gets for `lines`, from the translation itself.
std::size_t bytesSentFor(const std::vector<Text>& lines) {
    char sentBackground = terminal.sentBackground;
    std::size_t bytes = 0;
    for (const Text& line : lines) {
        for (const ColourStep& step : translateColourText(line.view(), true, sentBackground)) {
            bytes += step.text.size();
        }
    }
    return bytes;
}

void BM_ColourText4K(benchmark::State& state) {
    // Sixteen lines of 255 characters, a colour change every few words.
    std::vector<Text> lines;
    for (int i = 0; i < 16; ++i) {
        std::string line;
        while (line.size() < 255) {
            line += "@X1Ecolour @X0Atext @X47and @X07more ";
        }
        lines.emplace_back(line.substr(0, 255));
    }
    std::size_t sent = 0;
    for (auto _ : state) {
        const std::size_t expected = bytesSentFor(lines);
        std::thread caller([&] {
            char buffer[65536];
            std::size_t got = 0;
            while (got < expected) {
                ssize_t n = ::recv(callerEnd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        });
        for (const Text& line : lines) {
            writeColour(line);
        }
        caller.join();
        sent = expected;
    }
    state.counters["bytes_sent"] = static_cast<double>(sent);
}
BENCHMARK(BM_ColourText4K)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

// The door kit in this process, for ColourText4K: a remote node whose caller
// is the far end of a socket pair.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    DemoNode node(false);
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    callerEnd = fds[1];
    if (!startDoorKitFor(node, "fd:" + std::to_string(fds[0]))) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
