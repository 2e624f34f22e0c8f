// The real door with its caller on a terminal line: a pseudo-terminal as
// stdin and stdout (a BBS that runs doors under a pty, telnetd), as an
// inherited fd:3, and as a serial: device. The caller's side types as a
// terminal does (cursor keys as ESC [ C, ENTER as CR); the line is raw while
// the door runs and has its modes back exactly at every end.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <filesystem>

#include "tests/e2e/door_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

enum class LineKind { stdio, descriptor, serial };

struct LineCase {
    const char* what;
    LineKind kind;
};

std::string lineName(const ::testing::TestParamInfo<LineCase>& info) { return info.param.what; }
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.what; }

// A remote caller whose line is a pseudo-terminal in the modes a terminal
// line starts in (echo, line editing, CR turned into LF).
class TtyCallerDoor : public DoorProgram {
protected:
    TtyCallerDoor() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Tty Tom", "--graphics=ANS", "--securityLevel=60"});
        dir.write("door/kzd-dezi.dat", numberedWall());
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        tcgetattr(slave, &before);
    }
    ~TtyCallerDoor() override {
        close(master);
        close(slave);
    }

    // The door's options for the caller on the pseudo-terminal as `kind`.
    DoorOptions on(LineKind kind) {
        DoorOptions options;
        switch (kind) {
            case LineKind::stdio:
                env["DOOR_COM1"] = "stdio";
                options.stdinFd = slave;
                options.stdoutFd = slave;
                break;
            case LineKind::descriptor:
                env["DOOR_COM1"] = "fd:3";
                options.callerFd = slave;
                break;
            case LineKind::serial:
                env["DOOR_COM1"] = std::string("serial:") + ttyname(slave);
                break;
        }
        return options;
    }

    // What the caller's terminal has been sent so far.
    const std::string& callerReads() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen;
    }
    void callerTypes(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    bool lineIsRaw() {
        termios now{};
        tcgetattr(slave, &now);
        return !(now.c_lflag & (ICANON | ECHO | ISIG)) && !(now.c_iflag & ICRNL) &&
               !(now.c_oflag & OPOST);
    }

    int master = -1;
    int slave = -1;
    termios before{};
    std::string seen;
};

class TtyCallerLine : public TtyCallerDoor, public ::testing::WithParamInterface<LineCase> {};

// The caller moves the menu bar with the cursor keys, looks at the who view,
// and adds a line with ENTER, after which the door says goodbye.
TEST_P(TtyCallerLine, CursorKeysAndEnterWorkAndTheLineIsPutBack) {
    const std::string right = "\x1b[C";
    const std::string left = "\x1b[D";
    std::vector<Step> steps = {
        {"QUIT", right + "\r"},                                 // the bar on WHO
        {"Space to Resume", " "},       {"QUIT", left + "\r"},  // back on ADD
        {"]", "typed on a terminal\r"}, {"SAVE", "\r"},
        {"REAL HANDLE", "\r"},          {"Thanks for writing", ""},
    };
    bool rawWhileRunning = true;
    for (Step& step : steps) {
        step.action = [&](const DoorRun&) { rawWhileRunning = rawWhileRunning && lineIsRaw(); };
    }
    DoorScript script(steps);
    const CallerEnd caller = {[this]() -> const std::string& { return callerReads(); },
                              [this](const std::string& keys) { callerTypes(keys); }};
    DoorOptions options = on(GetParam().kind);
    options.whileRunning = [&](int, const DoorRun& soFar) { script.advance(soFar, caller); };
    DoorRun run = this->run({"1"}, options);
    callerReads();
    EXPECT_TRUE(script.done()) << script.whereItStopped() << "\n" << seen;
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_TRUE(rawWhileRunning);
    // Nothing the caller typed came back as the terminal's echo.
    EXPECT_FALSE(contains(seen, "^[[C"));
    EXPECT_FALSE(contains(seen, "typed on a terminal\r\n"));
    const std::string wall = dir.read("door/kzd-dezi.dat");
    EXPECT_TRUE(contains(wall, "typed on a terminal\r\n")) << wall;
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_TRUE(sameModes(after, before));
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

// The visit ended at the menu by the BBS's signals, by a run-time error, and
// by a signal that ends the program: the line has its modes back each time.
TEST_P(TtyCallerLine, PutBackAtEveryEndOfTheDoor) {
    struct Ending {
        const char* what;
        int signal;  // 0: a run-time error ends the door
        int exitCode;
        bool carrierLost;
    };
    const Ending endings[] = {
        {"SIGTERM", SIGTERM, 0, true},
        {"SIGHUP", SIGHUP, 0, true},
        {"SIGINT", SIGINT, 0, true},
        {"SIGQUIT", SIGQUIT, 0, true},
        {"SIGUSR1", SIGUSR1, 128 + SIGUSR1, false},
        {"a run-time error", 0, 2, false},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--carrierLost=false", "--graphics=ANS"});
        seen.clear();
        std::filesystem::path wall = dir / "door" / "kzd-dezi.dat";
        if (ending.signal == 0) {
            // The wall file gone once the line is open: the door's first
            // look at it fails.
            std::filesystem::remove(wall);
        }
        bool sent = false;
        bool rawWhileRunning = false;
        DoorOptions options = on(GetParam().kind);
        options.whileRunning = [&](int pid, const DoorRun&) {
            if (!sent && ending.signal != 0 && contains(callerReads(), "QUIT")) {
                rawWhileRunning = lineIsRaw();
                sent = true;
                signalDoor(pid, ending.signal);
            }
        };
        DoorRun run = this->run({"1"}, options);
        EXPECT_EQ(run.exitCode, ending.exitCode) << run.errorOutput;
        if (ending.signal != 0) {
            EXPECT_TRUE(sent);
            EXPECT_TRUE(rawWhileRunning);
        } else {
            EXPECT_TRUE(contains(run.errorOutput, "Runtime error 2")) << run.errorOutput;
            dir.write("door/kzd-dezi.dat", numberedWall());
        }
        termios after{};
        tcgetattr(slave, &after);
        EXPECT_TRUE(sameModes(after, before));
        EXPECT_EQ(bool(dropOnDisk().carrierLost), ending.carrierLost);
    }
}

INSTANTIATE_TEST_SUITE_P(TtyLines, TtyCallerLine,
                         ::testing::Values(LineCase{"Stdio", LineKind::stdio},
                                           LineCase{"Descriptor", LineKind::descriptor},
                                           LineCase{"Serial", LineKind::serial}),
                         lineName);

}  // namespace
