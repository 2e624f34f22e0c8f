// The wall door on the bench: a running session with an ANSI caller on
// COM1, the door's own folder as the current folder with its three files,
// and the caller's keys sent one step at a time whenever the door waits.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "tests/doorkit/terminal/terminal_fixture.h"

class WallDoorTest : public TerminalTest {
protected:
    WallDoorTest() {
        std::filesystem::create_directories(dir / "door");
        dir.write("door/kzd-dezi.cnf", "0\r\n");
        dir.write("door/kzd-dezi.dat", "");
        dir.write("door/kzd-dezi.log", "");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir / "door");
        // A BBS that pads the handle's field with blanks.
        drop.handle.set("Ann Other");
        fillAfterHandle("  ");
        drop.location.set("Tallinn, Estonia");
        drop.securityLevel = 20;
        // 24/12/2026 04:09:07, a Thursday.
        machine.wiring.now = {2026, 12, 24, 4, 4, 9, 7, 0};
    }
    ~WallDoorTest() override { std::filesystem::current_path(previous_); }

    // The wall file from 22 lines (fewer leave the rest out).
    void writeWall(const std::vector<std::string>& lines) {
        std::string bytes;
        for (const std::string& line : lines) {
            bytes += line + "\r\n";
        }
        dir.write("door/kzd-dezi.dat", bytes);
    }
    std::string wallFile() const { return dir.read("door/kzd-dezi.dat"); }
    int wallFileLines() const {
        std::string bytes = wallFile();
        return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
    std::string logFile() const { return dir.read("door/kzd-dezi.log"); }
    // Line n (1-based) of the wall file, or of another copy of it, without
    // its CR LF.
    std::string wallLine(int n, std::string_view file = "door/kzd-dezi.dat") const {
        std::string bytes = dir.read(file);
        std::size_t start = 0;
        for (int i = 1; i < n; ++i) {
            start = bytes.find("\r\n", start) + 2;
        }
        return bytes.substr(start, bytes.find("\r\n", start) - start);
    }

    // Runs the wall door on a fresh session. Each time the door sleeps
    // waiting for keys, the caller sends the next step; at the next such
    // sleep after the last, the caller hangs up. Gives the door's exit code.
    int play(std::vector<std::string> steps) {
        startSession();
        onceStarted();
        std::deque<std::string> stepsLeft(steps.begin(), steps.end());
        atEachKeyWait([this, stepsLeft]() mutable {
            if (stepsLeft.empty()) {
                return false;
            }
            const std::string& step = stepsLeft.front();
            if (step == duringPlayStep) {
                duringPlay();
            } else if (step.size() == 2 && step[0] == localKeyMark) {
                machine.pressExtended(static_cast<std::uint8_t>(step[1]));
            } else if (step == localEscape) {
                machine.type("\x1b");
            } else {
                callerTypes(step);
            }
            stepsLeft.pop_front();
            return true;
        });
        int code = door([] { runWallDoor(); });
        sent_ += callerGot();
        return code;
    }
    // Run by play once the session has started, before the door: the bench's
    // files are written by then.
    std::function<void()> onceStarted = [] {};
    // A step that sends no key but runs duringPlay while the door waits, as
    // another node would act meanwhile.
    static constexpr const char* duringPlayStep = "\xFF\xFE";
    std::function<void()> duringPlay = [] {};

    // Everything the caller was sent by the last play.
    const std::string& sent() const { return sent_; }

    // The drop record's bytes after the handle's and location's values, as a
    // BBS may leave them there.
    void fillAfterHandle(std::string_view bytes) {
        std::memcpy(drop.handle.chars + drop.handle.length, bytes.data(), bytes.size());
    }

    // A step that is the sysop's extended key with this scan code on the
    // local keyboard, or the local ESC.
    static constexpr char localKeyMark = '\xFF';
    static std::string local(std::uint8_t scan) { return {localKeyMark, static_cast<char>(scan)}; }
    static constexpr const char* localEscape = "\xFF\x1b\x1b";

    static constexpr const char* right = "\x1b[C";
    static constexpr const char* left = "\x1b[D";
    static constexpr const char* up = "\x1b[A";
    static constexpr const char* down = "\x1b[B";
    // ESC as the caller sends it alone: the door takes two more bytes with
    // it, here two that make no cursor key.
    static constexpr const char* escape = "\x1b[Z";

private:
    std::filesystem::path previous_;
    std::string sent_;
};
