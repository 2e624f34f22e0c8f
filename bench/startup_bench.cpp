// What a sysop feels when a caller enters the door: the time from the BBS
// starting kzd-dezi to the door handing the caller back, and the memory the
// process needed on the way. Runs the real binary for a local caller.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/demo_node.h"

namespace {

// Runs the door once; gives its peak resident memory in kilobytes.
long runDoorOnce(const DemoNode& node) {
    pid_t child = fork();
    if (child == 0) {
        std::string drive = node.driveSetting();
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"),
                        const_cast<char*>("DOOR_CONSOLE=none"), nullptr};
        char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
        if (chdir(node.doorFolder().c_str()) != 0) {
            _exit(126);
        }
        execve(KZD_DOOR_PROGRAM, argv, envp);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::abort();
    }
    return usage.ru_maxrss;
}

void localSessionStartToExit(benchmark::State& state) {
    // No time left: the door ends at its first look for a key.
    DemoNode node(true, 0);
    long peakKb = 0;
    for (auto _ : state) {
        long kb = runDoorOnce(node);
        peakKb = kb > peakKb ? kb : peakKb;
    }
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
}
BENCHMARK(localSessionStartToExit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
