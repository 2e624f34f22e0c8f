// What a waiting door costs the machine, beside socat doing the same wait,
// each measured as a whole process over 10 s: CPU as a share of one core,
// and wake-ups (voluntary context switches of all its threads) per second.
//
//   IdleRemoteDoor     the real kzd-dezi with a caller on a socket pair who
//                      sends nothing: the door waits at its menu
//   IdleSocat          socat waiting to read from a socket
//   BlockedDoor        the door kit writing colour text to a caller who never
//                      reads (its sends wait for room in the transmit buffer)
//   BlockedSocat       socat writing to a socket nobody reads
//
// socat must be on PATH for the references.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "doorkit/terminal/colour_output.h"

namespace {

constexpr auto measured = std::chrono::seconds(10);
constexpr auto settle = std::chrono::milliseconds(500);

struct Usage {
    double cpuSeconds = 0;
    long wakeUps = 0;
};

// The CPU time of all the process's threads, in nanoseconds as the
// scheduler counts it, and their voluntary context switches, from /proc.
Usage usageOf(pid_t pid) {
    Usage usage;
    std::string tasksFolder = "/proc/" + std::to_string(pid) + "/task/";
    if (DIR* tasks = ::opendir(tasksFolder.c_str())) {
        while (dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') {
                continue;
            }
            std::string folder = tasksFolder + task->d_name;
            std::ifstream schedstat(folder + "/schedstat");
            long long ns = 0;
            schedstat >> ns;
            usage.cpuSeconds += static_cast<double>(ns) / 1e9;
            std::ifstream status(folder + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    usage.wakeUps += std::stol(line.substr(line.find(':') + 1));
                }
            }
        }
        ::closedir(tasks);
    }
    return usage;
}

void measure(benchmark::State& state, pid_t pid) {
    std::this_thread::sleep_for(settle);
    Usage before = usageOf(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measured);
    Usage after = usageOf(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall;
    state.counters["wakeups_per_s"] = static_cast<double>(after.wakeUps - before.wakeUps) / wall;
}

// Starts `argv` (socat) with `env`, the descriptor `line` as its descriptor 3.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int line) {
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(line, 3);
        ::close_range(4, ~0U, 0);
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

void end(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

bool haveSocat() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

void BM_IdleRemoteDoor(benchmark::State& state) {
    for (auto _ : state) {
        DemoNode node(false);
        int line[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
        pid_t door = spawnDoor(node, line[1]);
        ::close(line[1]);
        measure(state, door);
        ::close(line[0]);  // the caller hangs up: the door leaves
        int status = 0;
        ::waitpid(door, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the door did not end in order on the hang-up");
        }
    }
}
BENCHMARK(BM_IdleRemoteDoor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// socat with `argv`, its descriptor 3 a socket whose other end the bench
// holds and neither reads nor writes.
void measureSocat(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!haveSocat()) {
        state.SkipWithError("socat is not on PATH");
        return;
    }
    for (auto _ : state) {
        int line[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
        pid_t socat = spawn(argv, {"PATH=/usr/bin:/bin"}, line[1]);
        ::close(line[1]);
        measure(state, socat);
        end(socat);
        ::close(line[0]);
    }
}

void BM_IdleSocat(benchmark::State& state) {
    measureSocat(state, {"socat", "-u", "FD:3", "OPEN:/dev/null"});
}
BENCHMARK(BM_IdleSocat)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// In a child: the door kit started on a remote node whose caller is on
// descriptor 3, writing colour text for ever.
[[noreturn]] void sendForEver(const DemoNode& node) {
    if (!startDoorKitFor(node, "fd:3")) {
        ::_exit(20);
    }
    for (;;) {
        writeColourLine("@X1EA line of @X0Acolour text@X07 that nobody reads, again and again.");
    }
}

void BM_BlockedDoor(benchmark::State& state) {
    for (auto _ : state) {
        DemoNode node(false);
        int line[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
        pid_t door = ::fork();
        if (door == 0) {
            ::dup2(line[1], 3);
            ::close_range(4, ~0U, 0);
            sendForEver(node);
        }
        ::close(line[1]);
        measure(state, door);
        end(door);
        ::close(line[0]);
    }
}
BENCHMARK(BM_BlockedDoor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BlockedSocat(benchmark::State& state) {
    measureSocat(state, {"socat", "-u", "OPEN:/dev/zero", "FD:3"});
}
BENCHMARK(BM_BlockedSocat)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
