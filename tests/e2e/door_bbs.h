// A BBS whose door is a point of its FTN system, driven by real callers:
// the real kzd-dezi on nodes 1 to 8 of a System/X BBS folder, each visit a
// caller on a socket who follows a table of steps (what to wait for, what
// to type), the caller's screen read through libvterm.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/door_process.h"
#include "tests/e2e/ftn_system.h"
#include "tests/support/vterm_screen.h"

// A whole file's bytes; none when it is not there.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a caller waits to see, and then types.
struct CallerStep {
    std::vector<std::string> waitFor;  // every one of these, after the last step's
    std::string send;
};

// The caller's steps to add a line, signed or anonymous.
inline std::vector<CallerStep> addingSteps(const std::string& text, bool anonymous) {
    return {
        {{"QUIT", "}"}, "\r"},  // ADD A LINE, highlighted when the menu comes
        {{"]"}, text + "\r"},
        {{"SAVE"}, "\r"},
        {{"REAL HANDLE"}, anonymous ? "\x1b[C\r" : "\r"},  // right to ANONYMOUS
    };
}
// The caller's steps to look at the wall and the who lines, then hang up.
inline const std::vector<CallerStep> lookingSteps = {
    {{"QUIT", "}"}, "\x1b[C\r"},  // right to WHO
    {{"Space to Resume"}, ""},
};

// The caller's screen as libvterm draws it, row by row (0-based), without
// trailing blanks.
inline std::vector<std::string> screenRows(const std::string& bytes) {
    VtScreen screen(25, 80);
    screen.feed(bytes);
    std::vector<std::string> rows;
    for (int r = 0; r < 25; ++r) {
        std::string text = screen.rowText(r);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    return rows;
}
inline std::string screenText(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// What a caller saw on one visit.
struct Visit {
    DoorRun run;
    std::string callerBytes;
    std::size_t stepsTaken = 0;
    // The bytes the caller had when each step's wait was met.
    std::vector<std::string> seenAtStep;
    std::vector<std::int64_t> msAtStep;  // on the monotonic clock
    std::int64_t startedMs = 0;
};

// A BBS with the door on nodes 1 to 8, a point of the BBS's FTN system.
class DoorBbs {
public:
    explicit DoorBbs(FtnSystem& system) : system_(system) {
        std::filesystem::create_directories(system_.doorDir());
        write(system_.doorDir() / "kzd-dezi.cnf", "0\r\n");
        write(system_.doorDir() / "kzd-dezi.dat", "");
        write(system_.doorDir() / "kzd-dezi.log", "");
        for (int node = 1; node <= 8; ++node) {
            std::filesystem::create_directories(bbsDir() / ("NODE" + std::to_string(node)));
        }
    }

    std::filesystem::path bbsDir() const { return system_.root() / "BBS"; }
    std::filesystem::path doorDir() const { return system_.doorDir(); }
    FtnSystem& system() { return system_; }

    // The door's network settings, with `extraLines` after them.
    void joinTheNetwork(const std::vector<std::string>& extraLines = {}) {
        write(doorDir() / "kzd-dezi-net.cnf", system_.doorNetSettings(extraLines));
    }

    // A remote caller on `node` with `handle` and `location`.
    void callerOn(int node, const std::string& handle, const std::string& location) {
        std::string command = "DOOR_DRIVE_C='" + system_.root().string() + "' '" +
                              builtProgram("tools/kzd-dezi-node") + "' write '" +
                              bbsDir().string() + "' " + std::to_string(node) +
                              " '--dropFileDir=C:\\BBS\\NODE" + std::to_string(node) +
                              "' --localMode=false --comPort=1 --baudRate=19200 "
                              "--secondsLeft=900 --carrierLost=false --graphics=ANS "
                              "--securityLevel=10 '--handle=" +
                              handle + "' '--location=" + location + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The caller on `node` follows `steps`; then, with `hangUp`, the line is
    // closed, as a caller hangs up, unless the door ended first; without,
    // the door is left to end by itself (after a saved line). Closing the
    // line at once would race the door for the last key. `beforeLastStep`,
    // when set, is called once before the last step is sent.
    // The caller's terminal: one of code page 437, or one of UTF-8 (which
    // the door's line translates for).
    enum class AfterSteps : std::uint8_t { hangUp, doorEnds };
    enum class Terminal : std::uint8_t { codePage437, utf8 };
    Visit visit(int node, const std::vector<CallerStep>& steps, AfterSteps after,
                const std::function<void()>& beforeLastStep = {},
                Terminal terminal = Terminal::codePage437) {
        int line[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        Visit visit;
        visit.startedMs = monotonicMs();
        std::size_t mark = 0;
        DoorOptions options;
        options.env = {{"DOOR_DRIVE_C", system_.root().string()},
                       {"SYSTEM", "C:\\BBS"},
                       {"DOOR_COM1", terminal == Terminal::utf8 ? "fd:3,utf8" : "fd:3"}};
        options.workDir = doorDir().string();
        options.callerFd = line[1];
        options.whileRunning = [&](int, const DoorRun&) {
            char buffer[4096];
            ssize_t n;
            while (line[0] >= 0 && (n = recv(line[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                visit.callerBytes.append(buffer, static_cast<std::size_t>(n));
            }
            if (line[0] < 0) {
                return;
            }
            if (visit.stepsTaken == steps.size()) {
                if (after == AfterSteps::doorEnds) {
                    return;  // the door ends by itself
                }
                close(line[0]);  // the caller hangs up
                line[0] = -1;
                return;
            }
            const CallerStep& step = steps[visit.stepsTaken];
            for (const std::string& text : step.waitFor) {
                if (visit.callerBytes.find(text, mark) == std::string::npos) {
                    return;
                }
            }
            visit.seenAtStep.push_back(visit.callerBytes);
            visit.msAtStep.push_back(monotonicMs());
            if (visit.stepsTaken + 1 == steps.size() && beforeLastStep) {
                beforeLastStep();
            }
            mark = visit.callerBytes.size();
            send(line[0], step.send.data(), step.send.size(), MSG_NOSIGNAL);
            ++visit.stepsTaken;
        };
        visit.run = runDoor(builtProgram("app/kzd-dezi"), {std::to_string(node)}, options);
        for (int fd : line) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return visit;
    }

    // A caller on `node` adds `text`; the door ends after the save.
    Visit add(int node, const std::string& text, bool anonymous,
              const std::function<void()>& beforeSaving = {}) {
        Visit done = visit(node, addingSteps(text, anonymous), AfterSteps::doorEnds, beforeSaving);
        EXPECT_EQ(done.stepsTaken, 4u) << screenText(screenRows(done.callerBytes));
        EXPECT_EQ(done.run.exitCode, 0) << done.run.errorOutput;
        return done;
    }

    // A caller's look at the wall: the main screen and the who view.
    struct Look {
        std::vector<std::string> wall;
        std::vector<std::string> who;
        std::string errorOutput;
        std::int64_t startedMs = 0;    // when the door was started
        std::int64_t wallShownMs = 0;  // when the main screen had come
    };
    // The look of a caller on `node` who neither adds nor deletes, on a
    // UTF-8 terminal, which shows the code page's characters as they are.
    Look look(int node = 1) {
        if (!onlookers_.contains(node)) {
            callerOn(node, "Onlooker", "Nearby");
            onlookers_.insert(node);
        }
        Visit done = visit(node, lookingSteps, AfterSteps::hangUp, {}, Terminal::utf8);
        EXPECT_EQ(done.stepsTaken, 2u)
            << screenText(screenRows(done.callerBytes)) << done.run.errorOutput;
        Look seen;
        if (done.seenAtStep.size() == 2) {
            seen.wall = screenRows(done.seenAtStep[0]);
            seen.who = screenRows(done.seenAtStep[1]);
            seen.wallShownMs = done.msAtStep[0];
            seen.startedMs = done.startedMs;
        }
        seen.errorOutput = done.run.errorOutput;
        return seen;
    }

    std::string wallFile() const { return readFile(doorDir() / "kzd-dezi.dat"); }
    std::string logFile() const { return readFile(doorDir() / "kzd-dezi.log"); }

private:
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    FtnSystem& system_;
    std::set<int> onlookers_;  // nodes whose caller is the onlooker
};
