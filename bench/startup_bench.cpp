// What a sysop feels when a caller enters the door: the time from the BBS
// starting kzd-dezi to the door handing the caller back, and the memory the
// process needed on the way. Runs the real binary for a local caller.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doorkit/session/bbs_records.h"

namespace {

struct DemoNode {
    std::filesystem::path root;

    DemoNode() {
        char pattern[] = "/tmp/kzd-bench-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "BBS" / "NODE1");
        std::filesystem::create_directories(root / "door");
        BbsConfigRecord config{};
        config.dropFileDir.set("C:\\BBS\\NODE1");
        config.statusForeground = 15;
        config.statusBackground = 1;
        write(root / "BBS" / "CONFIG.1", &config, sizeof config);
        writeDrop();
    }
    ~DemoNode() { std::filesystem::remove_all(root); }

    void writeDrop() {
        DoorDropRecord drop{};
        drop.handle.set("Bench Caller");
        drop.secondsLeft = 3600;
        drop.localMode = true;
        drop.statusLineOn = true;
        drop.graphics.set("ANS");
        write(root / "BBS" / "NODE1" / "SXDOOR.1", &drop, sizeof drop);
    }

    static void write(const std::filesystem::path& path, const void* data, std::size_t size) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
};

// Runs the door once; gives its peak resident memory in kilobytes.
long runDoorOnce(const DemoNode& node) {
    pid_t child = fork();
    if (child == 0) {
        std::string drive = "DOOR_DRIVE_C=" + node.root.string();
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"),
                        const_cast<char*>("DOOR_CONSOLE=none"), nullptr};
        char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
        if (chdir((node.root / "door").c_str()) != 0) {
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
    DemoNode node;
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
