// Nodes saving a wall line at the same moment: N real kzd-dezi doors on
// nodes 1 to N of one BBS share one door folder; each remote ANSI caller (a
// socket pair) adds a line and stops at the last choice; then every caller
// presses its ENTER at once. The time from a caller's ENTER to the closing
// credit reaching it is one sample: the wall's lock waited for, the wall
// read, written to a temporary file, flushed and renamed over it, and the
// log's record appended under the log's own lock.
//
//   SaveAtOnce/nodes:N  the counters, each a median and a 99th percentile:
//     median_us, p99_us            the door, ENTER to the closing credit
//     reference_median_us, ..._p99 the same lock, read, write, flush, rename
//                                  and append done by N plain processes
//                                  with a blocking flock(2), timed the same
//                                  way: a byte to each, its answer back
//     baseline_median_us, ..._p99  another build of the door (an earlier
//                                  release, say), when KZD_BENCH_BASELINE_DOOR
//                                  names its program
//     median_x_reference, p99_x_reference  the door's figures over the
//                                  reference's
//   The three take turns round by round, so that each meets the machine as
//   it is at the time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

// The door's words once a line is saved, the first thing of its credits.
const std::string closingCredit = "Thanks for writing on the KZD-DEZI wall. Bye now!";
// What each step of the add screen draws last before it reads a key.
const std::string menuBarEnd = "}\xBB\xB7";
const std::string addField = std::string(76, '.') + "]";
const std::string saveChoice = "ABORT";
const std::string signChoice = "ANONYMOUS";
// Rounds of saves at once for `nodes` nodes: some 300 samples with eight
// of them, 100 with one.
constexpr int roundsFor(int nodes) { return nodes == 1 ? 100 : 40; }

// A BBS with nodes 1 to `nodes` under a temporary folder that is drive C:,
// each with its CONFIG.n and its drop file in C:\BBS\NODEn, and one door
// folder with a full wall, its configuration and its log. Removed with
// everything in it afterwards.
struct SharedWallBbs {
    fs::path root;

    explicit SharedWallBbs(int nodes) {
        char pattern[] = "/tmp/kzd-lock-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "door");
        for (int node = 1; node <= nodes; ++node) {
            const std::string number = std::to_string(node);
            fs::create_directories(root / "BBS" / ("NODE" + number));
            BbsConfigRecord config{};
            config.dropFileDir.set(Text("C:\\BBS\\NODE" + number));
            config.statusForeground = 15;
            config.statusBackground = 1;
            config.comPort = 1;
            DemoNode::write(root / "BBS" / ("CONFIG." + number), &config, sizeof config);
            DoorDropRecord drop{};
            drop.handle.set(Text("Bench Caller " + number));
            drop.secondsLeft = 3600;
            drop.localMode = false;
            drop.statusLineOn = true;
            drop.graphics.set("ANS");
            drop.baudRate = 38400;
            DemoNode::write(root / "BBS" / ("NODE" + number) / ("SXDOOR." + number), &drop,
                            sizeof drop);
        }
        std::string wall;
        for (int i = 1; i <= 11; ++i) {
            wall += "@X07A wall line of some length, number " + std::to_string(i) + "\r\n";
        }
        for (int i = 1; i <= 11; ++i) {
            wall +=
                "  @X08Handle: @X07Bench Calle  @X08Location:@X07 Somewhere     "
                "@X08Date: @X0724/12/2026  @X08Time: @X0712:00\r\n";
        }
        DemoNode::write(doorFolder() / "kzd-dezi.dat", wall.data(), wall.size());
        DemoNode::write(doorFolder() / "kzd-dezi.cnf", "0\r\n", 3);
        DemoNode::write(doorFolder() / "kzd-dezi.log", "", 0);
    }
    ~SharedWallBbs() { fs::remove_all(root); }
    SharedWallBbs(const SharedWallBbs&) = delete;
    SharedWallBbs& operator=(const SharedWallBbs&) = delete;

    fs::path doorFolder() const { return root / "door"; }
};

// The door `program` on `node`, its caller the far end of `callerFd` (its
// fd 3).
pid_t spawnNode(const char* program, const SharedWallBbs& bbs, int node, int callerFd) {
    pid_t door = ::fork();
    if (door == 0) {
        ::dup2(callerFd, 3);
        ::close_range(4, ~0U, 0);
        if (::chdir(bbs.doorFolder().c_str()) != 0) {
            ::_exit(126);
        }
        std::string drive = "DOOR_DRIVE_C=" + bbs.root.string();
        char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"),
                        const_cast<char*>("DOOR_CONSOLE=none"), const_cast<char*>("DOOR_COM1=fd:3"),
                        nullptr};
        std::string number = std::to_string(node);
        char* argv[] = {const_cast<char*>(program), number.data(), nullptr};
        ::execve(program, argv, envp);
        ::_exit(127);
    }
    return door;
}

// Sends `keys` and reads until `text` has come.
bool step(int caller, const std::string& keys, const std::string& text) {
    if (!keys.empty() && ::send(caller, keys.data(), keys.size(), MSG_NOSIGNAL) < 0) {
        return false;
    }
    std::string got;
    return readUntil(caller, got, text);
}

// Until every caller has been sent its answer: the time from `sent[i]` to
// the moment `answer` came back on `callers[i]`, in microseconds.
bool collectAnswers(const std::vector<int>& callers,
                    const std::vector<BenchClock::time_point>& sent, const std::string& answer,
                    std::vector<double>& samples) {
    std::vector<std::string> got(callers.size());
    std::vector<bool> done(callers.size(), false);
    std::size_t left = callers.size();
    while (left > 0) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < callers.size(); ++i) {
            if (!done[i]) {
                fds.push_back({callers[i], POLLIN, 0});
                which.push_back(i);
            }
        }
        if (::poll(fds.data(), fds.size(), 20000) <= 0) {
            return false;
        }
        const auto now = BenchClock::now();
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const std::size_t i = which[k];
            char buffer[8192];
            ssize_t n = ::recv(callers[i], buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            got[i].append(buffer, static_cast<std::size_t>(n));
            if (got[i].find(answer) != std::string::npos) {
                done[i] = true;
                --left;
                samples.push_back(std::chrono::duration<double, std::micro>(now - sent[i]).count());
            }
        }
    }
    return true;
}

// One round of `nodes` doors of `program` on `bbs`: each caller brought to
// the last choice of its add, then every ENTER at once, each caller's time
// to its closing credit appended to `samples`. False when a door did not
// come to its credit.
bool doorRound(const char* program, const SharedWallBbs& bbs, int nodes, int round,
               std::vector<double>& samples) {
    std::vector<int> callers;
    std::vector<pid_t> doors;
    for (int node = 1; node <= nodes; ++node) {
        int line[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
        doors.push_back(spawnNode(program, bbs, node, line[1]));
        ::close(line[1]);
        callers.push_back(line[0]);
    }
    bool ready = true;
    for (std::size_t i = 0; i < callers.size() && ready; ++i) {
        const std::string text =
            "Node " + std::to_string(i + 1) + " saves in round " + std::to_string(round);
        ready = step(callers[i], "", menuBarEnd) && step(callers[i], "\r", addField) &&
                step(callers[i], text + "\r", saveChoice) && step(callers[i], "\r", signChoice);
    }
    if (ready) {
        std::vector<BenchClock::time_point> sent;
        for (int caller : callers) {
            sent.push_back(BenchClock::now());
            ::send(caller, "\r", 1, MSG_NOSIGNAL);
        }
        ready = collectAnswers(callers, sent, closingCredit, samples);
    }
    // The credits' pauses pass and the doors end.
    for (std::size_t i = 0; i < callers.size(); ++i) {
        if (!ready) {
            ::kill(doors[i], SIGKILL);
        }
        ::waitpid(doors[i], nullptr, 0);
        ::close(callers[i]);
    }
    return ready;
}

// One save as the door makes it, with a blocking flock: the wall locked
// (and found still to be the file at its name), read, its new content
// written to a temporary file beside it, flushed and renamed over it, the
// folder flushed, the log's record appended under the log's lock.
bool referenceSave(const fs::path& folder, int node, int round) {
    const fs::path wallPath = folder / "kzd-dezi.dat";
    int wall = -1;
    for (;;) {
        wall = ::open(wallPath.c_str(), O_RDWR | O_CLOEXEC);
        if (wall < 0 || ::flock(wall, LOCK_EX) != 0) {
            return false;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(wall, &opened) == 0 && ::stat(wallPath.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino) {
            break;
        }
        ::close(wall);
    }
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(wall, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string line =
        "Node " + std::to_string(node) + " saves in round " + std::to_string(round) + "\r\n";
    bytes = bytes.substr(bytes.find("\r\n") + 2) + line;
    const fs::path temporary = folder / (".kzd-dezi.dat." + std::to_string(node));
    int staged = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = staged >= 0 && ::flock(staged, LOCK_EX | LOCK_NB) == 0 &&
              ::write(staged, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(staged) == 0 && ::rename(temporary.c_str(), wallPath.c_str()) == 0;
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folderFd);
    ::close(folderFd);
    const fs::path logPath = folder / "kzd-dezi.log";
    int log = ::open(logPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    const std::string record = "Line Added: " + line;
    ok = ok && log >= 0 && ::flock(log, LOCK_EX) == 0 &&
         ::write(log, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(log);
    ::close(staged);
    ::close(wall);
    return ok;
}

// `nodes` plain processes that save as referenceSave does, each at a byte
// from its line, answering when done; kept for every round.
class ReferenceSavers {
public:
    ReferenceSavers(const SharedWallBbs& bbs, int nodes) {
        for (int node = 1; node <= nodes; ++node) {
            int line[2];
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
            pid_t saver = ::fork();
            if (saver == 0) {
                // The other savers' lines stay theirs: each ends at its own EOF.
                for (int other : callers_) {
                    ::close(other);
                }
                ::close(line[0]);
                char c;
                for (int round = 1; ::recv(line[1], &c, 1, 0) == 1; ++round) {
                    const char* answer =
                        referenceSave(bbs.doorFolder(), node, round) ? "saved" : "fail";
                    ::send(line[1], answer, std::strlen(answer), MSG_NOSIGNAL);
                }
                ::_exit(0);
            }
            ::close(line[1]);
            callers_.push_back(line[0]);
            savers_.push_back(saver);
        }
    }
    ~ReferenceSavers() {
        for (std::size_t i = 0; i < callers_.size(); ++i) {
            ::close(callers_[i]);
            ::waitpid(savers_[i], nullptr, 0);
        }
    }
    ReferenceSavers(const ReferenceSavers&) = delete;
    ReferenceSavers& operator=(const ReferenceSavers&) = delete;

    // Every saver's byte at once; their times to their answers.
    bool round(std::vector<double>& samples) {
        std::vector<BenchClock::time_point> sent;
        for (int caller : callers_) {
            sent.push_back(BenchClock::now());
            ::send(caller, "\r", 1, MSG_NOSIGNAL);
        }
        return collectAnswers(callers_, sent, "saved", samples);
    }

private:
    std::vector<int> callers_;
    std::vector<pid_t> savers_;
};

// The median and the 99th percentile of `samples`, in microseconds, as
// counters named `prefix`median_us and `prefix`p99_us.
void reportAs(benchmark::State& state, const std::string& prefix, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    const double median = samples.empty() ? 0 : samples[samples.size() / 2];
    const double p99 = samples.empty() ? 0 : samples[samples.size() * 99 / 100];
    state.counters[prefix + "median_us"] = median;
    state.counters[prefix + "p99_us"] = p99;
}

void BM_SaveAtOnce(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const char* baseline = std::getenv("KZD_BENCH_BASELINE_DOOR");
    if (baseline != nullptr && *baseline == '\0') {
        baseline = nullptr;
    }
    SharedWallBbs doorBbs(nodes);
    SharedWallBbs referenceBbs(nodes);
    SharedWallBbs baselineBbs(nodes);
    ReferenceSavers reference(referenceBbs, nodes);
    std::vector<double> doorSamples;
    std::vector<double> referenceSamples;
    std::vector<double> baselineSamples;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The two doors take the first turn by turns, so that neither always
        // follows the other's end.
        auto door = [&] { return doorRound(KZD_DOOR_PROGRAM, doorBbs, nodes, round, doorSamples); };
        auto base = [&] {
            return baseline == nullptr ||
                   doorRound(baseline, baselineBbs, nodes, round, baselineSamples);
        };
        const bool saved = round % 2 == 1 ? door() && reference.round(referenceSamples) && base()
                                          : base() && reference.round(referenceSamples) && door();
        if (!saved) {
            state.SkipWithError("a door did not come to its closing credit, or a save failed");
            return;
        }
    }
    reportAs(state, "", doorSamples);
    reportAs(state, "reference_", referenceSamples);
    if (baseline != nullptr) {
        reportAs(state, "baseline_", baselineSamples);
    }
    const double referenceMedian = state.counters["reference_median_us"];
    const double referenceP99 = state.counters["reference_p99_us"];
    if (referenceMedian > 0 && referenceP99 > 0) {
        state.counters["median_x_reference"] = state.counters["median_us"] / referenceMedian;
        state.counters["p99_x_reference"] = state.counters["p99_us"] / referenceP99;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int nodes : {1, 8}) {
        benchmark::RegisterBenchmark("BM_SaveAtOnce", BM_SaveAtOnce)
            ->ArgName("nodes")
            ->Arg(nodes)
            ->Iterations(roundsFor(nodes))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
