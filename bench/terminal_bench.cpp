// What a caller feels of the door's terminal, beside what the host itself
// costs:
//
//   KeyToEcho           the real kzd-dezi at its line prompt: a key written
//                       to the caller's socket until its echo is read back;
//                       median and 99th percentile, in microseconds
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

#include "bench/demo_node.h"
#include "doorkit/door_kit.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/video_writer.h"
#include "platform/host/host_wiring.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void reportSamples(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples.empty() ? 0 : samples[samples.size() / 2];
    state.counters["p99_us"] = samples.empty() ? 0 : samples[samples.size() * 99 / 100];
}

// Reads until `text` has come, or the line ends.
bool readUntil(int fd, std::string& got, std::string_view text) {
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void BM_KeyToEcho(benchmark::State& state) {
    DemoNode node(false);
    int line[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
    pid_t door = ::fork();
    if (door == 0) {
        ::dup2(line[1], 3);
        ::close_range(4, ~0U, 0);
        if (::chdir(node.doorFolder().c_str()) != 0) {
            ::_exit(126);
        }
        std::string drive = node.driveSetting();
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"),
                        const_cast<char*>("DOOR_CONSOLE=none"),
                        const_cast<char*>("DOOR_COM1=fd:3"), nullptr};
        char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
        ::execve(KZD_DOOR_PROGRAM, argv, envp);
        ::_exit(127);
    }
    ::close(line[1]);
    std::string got;
    if (!readUntil(line[0], got, "> ")) {
        state.SkipWithError("the door did not come to its prompt");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        got.clear();
        auto start = Clock::now();
        ::send(line[0], "k", 1, 0);
        readUntil(line[0], got, "k");
        samples.push_back(microsecondsSince(start));
        // A backspace takes the key off again, so the line never fills.
        ::send(line[0], "\b", 1, 0);
        readUntil(line[0], got, "\b \b \b \b");
    }
    ::close(line[0]);
    ::waitpid(door, nullptr, 0);
    reportSamples(state, samples);
}
BENCHMARK(BM_KeyToEcho)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

void BM_KeyToEchoReference(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread echo([&] {
        char c = 0;
        while (::recv(fds[1], &c, 1, 0) == 1) {
            ::send(fds[1], &c, 1, 0);
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        char c = 'k';
        ::send(fds[0], &c, 1, 0);
        ::recv(fds[0], &c, 1, 0);
        samples.push_back(microsecondsSince(start));
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    reportSamples(state, samples);
}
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
    if (::chdir(node.doorFolder().c_str()) != 0) {
        return 1;
    }
    ::setenv("DOOR_DRIVE_C", node.root.c_str(), 1);
    ::setenv("SYSTEM", "C:\\BBS", 1);
    ::setenv("DOOR_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    ::setenv("DOOR_CONSOLE", "none", 1);
    char one[] = "1";
    char* doorArgs[] = {argv[0], one, nullptr};
    startHostPlatform(2, doorArgs);
    resetDoorKit();
    videoInit();
    portOpsInit();
    uartDriverInit();
    startDoorKit();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
