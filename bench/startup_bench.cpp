// What a sysop feels when a caller enters the door: the time from the BBS
// starting kzd-dezi to the door handing the caller back, and the memory the
// process needed on the way, beside a C++ hello-world built with the same
// compiler flags in the same run. Runs the real binary for a local caller
// with no time left, who is shown the wall and leaves at the door's first
// look for a key (the sysop's console a socket nobody attaches to); the
// door writes the drop file back as at the end of every visit.
//
//   BM_LocalVisit   door and hello-world in turn, pair by pair; reported:
//                   the medians of each (wall and CPU, in ms), the median of
//                   the door / hello-world ratios, and the door's peak
//                   resident memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/demo_node.h"

namespace {

struct RunCost {
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

double msOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs `program` once in `folder` with `envp`; its cost, or a wall time of
// -1 when it did not end with status 0.
RunCost runOnce(const char* program, const std::string& folder, char** envp, char* argument) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>(program), argument, nullptr};
        // What the hello-world says is not wanted.
        int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nothing, STDOUT_FILENO);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(program, argv, envp);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    RunCost cost;
    cost.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cost.cpuMs = msOf(usage.ru_utime) + msOf(usage.ru_stime);
    cost.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        cost.wallMs = -1;
    }
    return cost;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LocalVisit(benchmark::State& state) {
    // No time left: the door ends at its first look for a key.
    DemoNode node(true, 0);
    std::string drive = node.driveSetting();
    std::string console = "DOOR_CONSOLE=socket:" + (node.root / "node1.console").string();
    char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"), console.data(), nullptr};
    static char nodeNumber[] = "1";
    std::vector<double> doorWall, doorCpu, helloWall, helloCpu, wallRatio, cpuRatio;
    long peakKb = 0;
    for (auto _ : state) {
        RunCost door = runOnce(KZD_DOOR_PROGRAM, node.doorFolder().string(), envp, nodeNumber);
        RunCost hello = runOnce(KZD_HELLO_PROGRAM, node.doorFolder().string(), envp, nullptr);
        if (door.wallMs < 0 || hello.wallMs < 0) {
            state.SkipWithError(door.wallMs < 0 ? "the door did not end well"
                                                : "the hello-world did not end well");
            return;
        }
        doorWall.push_back(door.wallMs);
        doorCpu.push_back(door.cpuMs);
        helloWall.push_back(hello.wallMs);
        helloCpu.push_back(hello.cpuMs);
        wallRatio.push_back(door.wallMs / hello.wallMs);
        // CPU time is counted in whole ticks of the scheduler for so short a
        // run; a hello-world's 0 gives no ratio.
        if (hello.cpuMs > 0) {
            cpuRatio.push_back(door.cpuMs / hello.cpuMs);
        }
        peakKb = std::max(peakKb, door.peakKb);
    }
    state.counters["door_wall_ms"] = median(doorWall);
    state.counters["hello_wall_ms"] = median(helloWall);
    state.counters["wall_ratio"] = median(wallRatio);
    state.counters["door_cpu_ms"] = median(doorCpu);
    state.counters["hello_cpu_ms"] = median(helloCpu);
    state.counters["cpu_ratio"] = median(cpuRatio);
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
}
BENCHMARK(BM_LocalVisit)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
