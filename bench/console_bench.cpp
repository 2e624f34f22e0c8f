// What a sysop feels of a console attached to a headless door, beside what
// the host itself costs:
//
//   ConsoleKeyToCaller     the real kzd-dezi-console on a pseudo-terminal,
//                          attached to the real kzd-dezi in a chat: a key
//                          typed on the console's terminal until the caller
//                          reads it; median and 99th percentile, in
//                          microseconds
//   EchoReference          one byte through a plain thread echoing on a
//                          socket pair, and back
//   ConsoleBytesPerEcho    the bytes an attached console is sent for one key
//                          the caller types and the door echoes (median and
//                          mean over the keystrokes; the status line's clock
//                          comes in now and then)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/host/console_protocol.h"

namespace {

// A door on a demo node with its caller on a socket pair and its console on
// a console socket, at its menu.
struct ConsoleDoor {
    DemoNode node{false};
    std::string socketPath = (node.root / "node1.console").string();
    int caller = -1;
    pid_t pid = -1;
    std::string got;

    bool start() {
        int line[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
            return false;
        }
        pid = spawnDoor(node, line[1], "socket:" + socketPath);
        ::close(line[1]);
        caller = line[0];
        return readUntil(caller, got, "QUIT");
    }
    ~ConsoleDoor() {
        if (pid > 0) {
            ::kill(pid, SIGHUP);
            ::close(caller);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

int connectConsole(const std::string& path) {
    const sockaddr_un address = consoleAddressOf(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_ConsoleKeyToCaller(benchmark::State& state) {
    ConsoleDoor door;
    if (!door.start()) {
        state.SkipWithError("the door did not come to its menu");
        return;
    }
    int master = -1;
    winsize size{25, 80, 0, 0};
    pid_t console = ::forkpty(&master, nullptr, nullptr, &size);
    if (console == 0) {
        char* argv[] = {const_cast<char*>(KZD_CONSOLE_PROGRAM), door.socketPath.data(), nullptr};
        char term[] = "TERM=xterm";
        char* envp[] = {term, nullptr};
        ::execve(KZD_CONSOLE_PROGRAM, argv, envp);
        ::_exit(127);
    }
    // What the console draws is read and dropped, as a terminal would take it.
    std::atomic<bool> drawing{true};
    std::thread terminal([&] {
        char buffer[16384];
        while (drawing.load()) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(master, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
    });
    auto typeOnConsole = [&](std::string_view keys) {
        return ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    };
    // F1: the chat, in which every key the sysop types goes to the caller.
    door.got.clear();
    typeOnConsole("\x1bOP");
    if (!readUntil(door.caller, door.got, "How can I help you?")) {
        state.SkipWithError("no chat came");
    }
    std::vector<double> samples;
    for (auto _ : state) {
        door.got.clear();
        auto start = BenchClock::now();
        typeOnConsole("k");
        readUntil(door.caller, door.got, "k");
        samples.push_back(microsecondsSince(start));
        // The backspace takes the key off again, so the line never wraps.
        typeOnConsole("\x7f");
        readUntil(door.caller, door.got, "\b \b \b \b");
    }
    drawing.store(false);
    terminal.join();
    ::kill(console, SIGTERM);
    ::waitpid(console, nullptr, 0);
    ::close(master);
    reportLatencies(state, samples);
}
BENCHMARK(BM_ConsoleKeyToCaller)->Unit(benchmark::kMicrosecond)->Iterations(3000)->UseRealTime();

void BM_EchoReference(benchmark::State& state) { measureEchoReference(state); }
BENCHMARK(BM_EchoReference)->Unit(benchmark::kMicrosecond)->Iterations(3000)->UseRealTime();

// The console's side of the stream: reads until the cursor stands at
// `column`, counting the bytes.
struct StreamReader {
    int fd = -1;
    ConsoleFrameReader reader;
    ConsoleScreen screen;

    std::size_t readUntilCursorAt(int column) {
        std::size_t bytes = 0;
        char buffer[65536];
        while (!screen.video() || screen.video()->cursorColumn() != column) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return bytes;
            }
            bytes += static_cast<std::size_t>(n);
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            std::string error;
            while (auto frame = reader.next()) {
                screen.apply(*frame, error);
            }
        }
        return bytes;
    }
    // Reads what comes until nothing has for `quietMs`.
    void readUntilQuiet(int quietMs) {
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, quietMs) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            std::string error;
            while (auto frame = reader.next()) {
                screen.apply(*frame, error);
            }
        }
    }
};

void BM_ConsoleBytesPerEcho(benchmark::State& state) {
    ConsoleDoor door;
    if (!door.start()) {
        state.SkipWithError("the door did not come to its menu");
        return;
    }
    StreamReader console;
    console.fd = connectConsole(door.socketPath);
    if (console.fd < 0) {
        state.SkipWithError("no console socket");
        return;
    }
    ::send(door.caller, "\r", 1, 0);  // ADD A LINE: a field that echoes
    if (!readUntil(door.caller, door.got, "]")) {
        state.SkipWithError("the door did not come to its field");
        return;
    }
    // The whole screen first, and the cursor in the field.
    console.readUntilQuiet(300);
    if (!console.screen.video()) {
        state.SkipWithError("no screen came to the console");
        return;
    }
    std::vector<double> perEcho;
    for (auto _ : state) {
        const int column = console.screen.video()->cursorColumn();
        door.got.clear();
        ::send(door.caller, "k", 1, 0);
        perEcho.push_back(static_cast<double>(console.readUntilCursorAt(column + 1)));
        ::send(door.caller, "\b", 1, 0);
        console.readUntilCursorAt(column);
    }
    ::close(console.fd);
    std::sort(perEcho.begin(), perEcho.end());
    state.counters["median_bytes"] = perEcho.empty() ? 0 : perEcho[perEcho.size() / 2];
    state.counters["mean_bytes"] = perEcho.empty()
                                       ? 0
                                       : std::accumulate(perEcho.begin(), perEcho.end(), 0.0) /
                                             static_cast<double>(perEcho.size());
}
BENCHMARK(BM_ConsoleBytesPerEcho)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
