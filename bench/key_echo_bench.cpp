// What one key typed into the add screen's field costs the door, beside a
// plain echo server in the same run: the real kzd-dezi called over TCP on
// loopback (DOOR_COM1=tcp:, the bench listening), a key sent and its echo
// read back before the next, a backspace taking it off again so the field
// never fills.
//
//   BM_KeyEcho/door:1   the door
//   BM_KeyEcho/door:0   a C echo server process over TCP: read, write back
//
// Reported: the system calls per echoed key of the process and all its
// threads, counted by the kernel (the raw_syscalls:sys_enter tracepoint,
// which needs tracefs and the right to open perf events; the benchmark says
// so and skips otherwise); a key-to-echo median and 99th percentile in
// microseconds. The count of a process's threads is only complete once it
// has ended, so each figure is the difference of two whole runs, one with
// twice the keys of the other: what starting and ending cost falls out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr int keysPerRun = 400;
constexpr int stuckMs = 5000;

// The tracepoint's id, or -1 when tracefs does not show it.
long syscallTracepointId() {
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        std::ifstream in(path);
        long id = -1;
        if (in >> id) {
            return id;
        }
    }
    return -1;
}

// Counts the system calls of `pid` and of every thread and child it starts
// from now on; the total is complete once they have all ended.
int openSyscallCounter(pid_t pid, long tracepoint) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<std::uint64_t>(tracepoint);
    attr.inherit = 1;
    return static_cast<int>(
        ::syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

long long readCounter(int fd) {
    long long count = 0;
    if (::read(fd, &count, sizeof count) != sizeof count) {
        return -1;
    }
    return count;
}

// A loopback listener on a port the kernel picks.
int listenOnLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int acceptWithin(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) {
        return -1;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads until `text` has come, or the line ends, or nothing comes for a
// while.
bool readUntilWithin(int fd, std::string& got, std::string_view text) {
    char buffer[8192];
    while (got.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, stuckMs) != 1) {
            return false;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The plain echo server: blocking read, write back, until the line ends.
[[noreturn]] void runEchoServer(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(1);
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(fd, buffer, static_cast<std::size_t>(n)) != n) {
            ::_exit(0);
        }
    }
}

struct RunFigures {
    long long syscalls = -1;
    std::vector<double> samples;  // us
    std::string error;
};

// One whole run of the door (or the echo server) taking `keys` keys, each
// with its backspace.
RunFigures runOnce(bool door, int keys, long tracepoint) {
    RunFigures figures;
    std::uint16_t port = 0;
    int listener = listenOnLoopback(port);
    if (listener < 0) {
        figures.error = "no loopback listener";
        return figures;
    }
    DemoNode node(false);
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) {
        figures.error = "pipe";
        return figures;
    }
    pid_t child = ::fork();
    if (child == 0) {
        // Held until the counter is on.
        char go = 0;
        ::close(gate[1]);
        if (::read(gate[0], &go, 1) != 1) {
            ::_exit(125);
        }
        if (!door) {
            runEchoServer(port);
        }
        if (::chdir(node.doorFolder().c_str()) != 0) {
            ::_exit(126);
        }
        std::string drive = node.driveSetting();
        std::string wire = "DOOR_COM1=tcp:127.0.0.1:" + std::to_string(port);
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"),
                        const_cast<char*>("DOOR_CONSOLE=none"), wire.data(), nullptr};
        char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
        ::execve(KZD_DOOR_PROGRAM, argv, envp);
        ::_exit(127);
    }
    ::close(gate[0]);
    const int counter = openSyscallCounter(child, tracepoint);
    const int counterError = errno;
    ::write(gate[1], "g", 1);
    ::close(gate[1]);
    int caller = acceptWithin(listener, stuckMs);
    ::close(listener);
    std::string got;
    bool ready = caller >= 0;
    if (ready && door) {
        ready = readUntilWithin(caller, got, "QUIT");
        ::send(caller, "\r", 1, 0);  // ADD A LINE
        ready = ready && readUntilWithin(caller, got, "]");
    }
    // The door echoes a key as itself and takes it off with a backspace
    // drawn as BS, blank, BS twice over; the echo server gives back what it was sent.
    const std::string_view keyEcho = "k";
    const std::string_view backspaceEcho = door ? "\b \b \b \b" : "\b";
    for (int i = 0; ready && i < keys; ++i) {
        got.clear();
        auto start = BenchClock::now();
        ready = ::send(caller, "k", 1, 0) == 1 && readUntilWithin(caller, got, keyEcho);
        figures.samples.push_back(microsecondsSince(start));
        got.clear();
        ready =
            ready && ::send(caller, "\b", 1, 0) == 1 && readUntilWithin(caller, got, backspaceEcho);
    }
    if (caller >= 0) {
        ::close(caller);  // the caller hangs up: the door ends
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ready) {
        figures.error = "the process did not come to its field or stopped echoing";
    } else if (counter < 0) {
        figures.error = std::string("cannot count system calls: ") + std::strerror(counterError);
    } else {
        figures.syscalls = readCounter(counter);
    }
    if (counter >= 0) {
        ::close(counter);
    }
    return figures;
}

void BM_KeyEcho(benchmark::State& state) {
    const bool door = state.range(0) != 0;
    const long tracepoint = syscallTracepointId();
    if (tracepoint < 0) {
        state.SkipWithError("no raw_syscalls:sys_enter tracepoint (is tracefs mounted?)");
        return;
    }
    std::vector<double> perKey;
    std::vector<double> samples;
    for (auto _ : state) {
        RunFigures shorter = runOnce(door, keysPerRun, tracepoint);
        RunFigures longer = runOnce(door, 2 * keysPerRun, tracepoint);
        if (!shorter.error.empty() || !longer.error.empty()) {
            state.SkipWithError((shorter.error.empty() ? longer.error : shorter.error).c_str());
            return;
        }
        // Two system-call figures per key: the key and its backspace.
        perKey.push_back(static_cast<double>(longer.syscalls - shorter.syscalls) /
                         (2.0 * keysPerRun));
        samples.insert(samples.end(), longer.samples.begin(), longer.samples.end());
    }
    std::sort(perKey.begin(), perKey.end());
    state.counters["syscalls_per_key"] = perKey[perKey.size() / 2];
    reportLatencies(state, samples);
}
BENCHMARK(BM_KeyEcho)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("door")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
