// The real kzd-dezi as a BBS starts it, watched on a pseudo-terminal: a BBS
// folder that is drive C:, a node written with the sysop tool, the door's
// own folder, and the sysop's screen read back through libvterm.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doorkit/session/bbs_records.h"
#include "tests/e2e/door_process.h"
#include "tests/e2e/door_script.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

inline const std::string square = "\u25A0 ";  // the byte FEh as code page 437 shows it
inline const std::string rule(75, '-');

// A wall file of "wall line 1" to "wall line 11", and as their who lines
// `whoPrefix` followed by the line's number.
inline std::string numberedWall(const std::string& whoPrefix = "who ") {
    std::string wall;
    for (int i = 1; i <= 11; ++i) {
        wall += "wall line " + std::to_string(i) + "\r\n";
    }
    for (int i = 1; i <= 11; ++i) {
        wall += whoPrefix + std::to_string(i) + "\r\n";
    }
    return wall;
}

class DoorProgram : public ::testing::Test {
protected:
    DoorProgram() {
        std::filesystem::create_directories(dir / "BBS" / "NODE1");
        std::filesystem::create_directories(dir / "door");
        // The door's own files: anyone may delete, an empty wall, a log.
        dir.write("door/kzd-dezi.cnf", "0\r\n");
        dir.write("door/kzd-dezi.dat", "");
        dir.write("door/kzd-dezi.log", "");
        env = {{"DOOR_DRIVE_C", dir.path().string()}, {"SYSTEM", "C:\\BBS"}};
    }

    // Writes CONFIG.1 and SXDOOR.1 with the sysop tool.
    void writeNode(const std::vector<std::string>& fields) {
        std::string command = "DOOR_DRIVE_C='" + dir.path().string() + "' '" +
                              builtProgram("tools/kzd-dezi-node") + "' write '" +
                              (dir / "BBS").string() + "' 1 --dropFileDir='C:\\BBS\\NODE1'";
        for (const std::string& f : fields) {
            command += " '" + f + "'";
        }
        command += " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    DoorRun run(const std::vector<std::string>& args, DoorOptions options = {}) {
        return runInDoorFolder(builtProgram("app/kzd-dezi"), args, std::move(options));
    }

    // Any program of the tree, started in the door's folder with `env`.
    DoorRun runInDoorFolder(const std::string& program, const std::vector<std::string>& args,
                            DoorOptions options) {
        for (const auto& [name, value] : env) {
            options.env.emplace(name, value);
        }
        options.workDir = (dir / "door").string();
        return runDoor(program, args, options);
    }

    DoorDropRecord dropOnDisk() {
        std::string bytes = dir.read("BBS/NODE1/SXDOOR.1");
        DoorDropRecord record{};
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        return record;
    }

    struct Screen {
        std::vector<std::string> rows;
        std::string row(int r) const { return rows[r - 1]; }
        // The row that starts with `text`, 1-based; 0 when none does.
        int rowStarting(const std::string& text) const {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (rows[r].rfind(text, 0) == 0) {
                    return static_cast<int>(r + 1);
                }
            }
            return 0;
        }
        // The row that starts with `text` as the terminal shows a line too
        // long for a row: its first 80 characters, the rest on the rows
        // below, 1-based; 0 when none does.
        int rowShowing(const std::string& text) const {
            constexpr std::size_t columns = 80;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                std::size_t shown = 0;
                for (std::size_t below = r; below < rows.size() && shown < text.size(); ++below) {
                    const std::string part = text.substr(shown, columns);
                    // A row is kept without its trailing blanks.
                    std::string row = rows[below];
                    row.resize(std::max(row.size(), part.size()), ' ');
                    if (part.size() == columns ? row != part : row.rfind(part, 0) != 0) {
                        break;
                    }
                    shown += part.size();
                }
                if (shown == text.size()) {
                    return static_cast<int>(r + 1);
                }
            }
            return 0;
        }
    };
    static Screen rowsOf(std::string_view bytes, int rows) {
        VtScreen terminal(rows, 80);
        terminal.feed(bytes);
        Screen screen;
        for (int r = 1; r <= rows; ++r) {
            std::string text = terminal.rowText(r - 1);
            text.erase(text.find_last_not_of(' ') + 1);
            screen.rows.push_back(text);
        }
        return screen;
    }

    // The sysop's screen as the door last drew it, before it left the
    // terminal's alternate screen, as rows without trailing blanks.
    Screen screenOf(const DoorRun& run, int rows = 26) {
        const std::size_t leave = run.consoleBytes.rfind(leaveAlternateScreen);
        return rowsOf(run.consoleBytes.substr(0, leave), rows);
    }
    // The sysop's terminal once the door has ended, when it showed `before`
    // when the door started.
    Screen terminalAfter(const DoorRun& run, const std::string& before, int rows = 26) {
        return rowsOf(before + run.consoleBytes, rows);
    }
    static constexpr std::string_view leaveAlternateScreen = "\x1b[?1049l";

    // Preloads the clock shim: once the file it answers exists, the door's
    // wall clock reads `wallSeconds` off and its monotonic clock
    // `monotonicSeconds` on.
    std::filesystem::path stepClocksOnCue(long wallSeconds, long monotonicSeconds) {
        std::filesystem::path flag = dir / "clocks-stepped";
        std::filesystem::remove(flag);
        env["LD_PRELOAD"] = builtProgram("tests/e2e/libkzd_clock_step_shim.so");
        env["KZD_TEST_CLOCK_STEP_FILE"] = flag.string();
        env["KZD_TEST_CLOCK_STEP_SECONDS"] = std::to_string(wallSeconds);
        env["KZD_TEST_MONOTONIC_STEP_SECONDS"] = std::to_string(monotonicSeconds);
        // The sanitizers' runtime need not come first with a library preloaded.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        return flag;
    }

    TempDir dir;
    std::map<std::string, std::string> env;
};

// A caller on a socket the BBS hands over as descriptor 3.
class RemoteDoorProgram : public DoorProgram {
protected:
    RemoteDoorProgram() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann"});
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        env["DOOR_COM1"] = "fd:3";
    }
    ~RemoteDoorProgram() override {
        for (int fd : line) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // The node as a remote caller on COM1 with `fields` on top, the flag of
    // a lost carrier cleared, and a fresh line for the caller.
    void freshVisit(const std::vector<std::string>& fields = {}) {
        std::map<std::string, std::string> values = {
            {"--localMode", "false"}, {"--comPort", "1"},         {"--baudRate", "19200"},
            {"--secondsLeft", "900"}, {"--carrierLost", "false"}, {"--portIrq", "0"},
            {"--portVectorText", ""}, {"--portBaseText", ""},
        };
        for (const std::string& field : fields) {
            std::size_t equals = field.find('=');
            values[field.substr(0, equals)] = field.substr(equals + 1);
        }
        std::vector<std::string> all;
        for (const auto& [name, value] : values) {
            all.push_back(name + "=" + value);
        }
        writeNode(all);
        for (int& fd : line) {
            if (fd >= 0) {
                close(fd);
            }
        }
        callerBytes.clear();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    }

    // Starts the door on the line; `whileRunning` acts as the caller.
    DoorRun runRemote(std::function<void(int pid, const DoorRun&)> whileRunning) {
        DoorOptions options;
        options.callerFd = line[1];
        options.whileRunning = std::move(whileRunning);
        return run({"1"}, options);
    }
    // What the caller has been sent so far, read off the line.
    const std::string& callerReads() {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(line[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            callerBytes.append(buffer, static_cast<std::size_t>(n));
        }
        return callerBytes;
    }
    void callerSends(std::string_view bytes) {
        ASSERT_EQ(send(line[0], bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The main screen is up: the menu waits for the caller.
    static bool waiting(const DoorRun& soFar) {
        return soFar.consoleBytes.find("QUIT") != std::string::npos;
    }

    // The caller hangs up, once.
    void callerHangsUp() {
        if (line[0] >= 0) {
            close(line[0]);
            line[0] = -1;
        }
    }

    CallerEnd callerEnd() {
        return {[this]() -> const std::string& { return callerReads(); },
                [this](const std::string& keys) { callerSends(keys); }};
    }
    // The door's caller and its sysop following `script`; once it is done,
    // the caller goes on reading, and `afterwards` runs at every look, when
    // given.
    std::function<void(int pid, const DoorRun&)> following(
        DoorScript& script, const std::function<void(int pid, const DoorRun&)>& afterwards = {}) {
        return [this, &script, afterwards](int pid, const DoorRun& soFar) {
            if (!script.advance(soFar, callerEnd())) {
                return;
            }
            callerReads();
            if (afterwards) {
                afterwards(pid, soFar);
            }
        };
    }
    // A step that waits for the main screen's menu bar to have come to the
    // caller in full, to its closing brace, and then types `keys`.
    Step atTheMenu(std::string keys) {
        return {.awaited = "QUIT", .keys = std::move(keys), .ready = [this](const DoorRun&) {
                    return callerBytes.find('}') != std::string::npos;
                }};
    }

    // The caller adds `text` to the wall from the main screen, signed with
    // the real handle, each ENTER as `enter`.
    std::vector<Step> addingALine(const std::string& text, const std::string& enter = "\r") {
        return {atTheMenu(enter), {"]", text + enter}, {"SAVE", enter}, {"REAL HANDLE", enter}};
    }

    int line[2] = {-1, -1};
    std::string callerBytes;
};
