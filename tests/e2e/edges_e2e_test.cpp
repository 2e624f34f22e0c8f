// The door at the edges of a visit, as a BBS, a careless sysop and a
// departing caller meet them: signals, misconfigured ports, descriptors that
// are not a caller, network wires, a clock that is set during a visit.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/e2e/door_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A socket listening on a free loopback port, with room for `backlog`
// callers not yet taken; `address` gets its address.
int loopbackListener(int backlog, sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback listener";
    }
    return fd;
}

class EdgesOfAVisit : public RemoteDoorProgram {
protected:
    // Runs the visit and sends `signal` once the door waits for its caller.
    DoorRun signalledVisit(int signal) {
        bool sent = false;
        return runRemote([&](int pid, const DoorRun& soFar) {
            if (!sent && waiting(soFar)) {
                sent = true;
                signalDoor(pid, signal);
            }
        });
    }
};

TEST_F(EdgesOfAVisit, EveryHangUpSignalEndsTheVisitAsALostCarrier) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        freshVisit();
        DoorRun result = signalledVisit(signal);
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_TRUE(dropOnDisk().carrierLost);
        EXPECT_GE(std::int32_t(dropOnDisk().secondsLeft), 890);
        EXPECT_LT(result.msFromSignalToEnd, 2000);
        EXPECT_TRUE(result.consoleRestored);
    }
}

// A caller who types on and never reads: the door's output stands still in
// its buffers, and a signal still ends the visit at once, the lines being
// hung up and nothing left to wait for.
TEST_F(EdgesOfAVisit, AHangUpSignalDoesNotWaitForOutputNobodyReads) {
    freshVisit();
    // Small socket buffers, so that they fill soon.
    int small = 4096;
    for (int fd : line) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    int rounds = 0;
    bool signalled = false;
    DoorRun result = runRemote([&](int pid, const DoorRun& soFar) {
        if (!waiting(soFar) || signalled) {
            return;
        }
        // WHO, then ENTER and space again and again: every round draws the
        // main screen anew, far more than the socket holds, all of it now
        // waiting in the door for a caller who will never read it.
        std::string keys = rounds == 0 ? "\x1b[C" : "\r \r \r ";
        send(line[0], keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (++rounds == 50) {
            signalDoor(pid, SIGTERM);
            signalled = true;
        }
    });
    EXPECT_TRUE(signalled);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(dropOnDisk().carrierLost);
    EXPECT_LT(result.msFromSignalToEnd, 1000);
}

// A CONFIG whose port resources differ from where the UART is: the door is
// told at once, and a hang-up signal still ends the visit in order.
TEST_F(EdgesOfAVisit, APortWhoseInterruptNeverComesIsToldAndSignalsStillEndTheVisit) {
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        const char* why;
        int signal;
    };
    const Case cases[] = {
        {"on IRQ 5", {"--portIrq=5"}, "IRQ 4, which is masked", SIGTERM},
        {"on vector 0Bh",
         {"--portVectorText=$0B"},
         "IRQ 4, whose vector 0Ch leads to no handler",
         SIGHUP},
        {"on IRQ 5 by its vector only",
         {"--portVectorText=$0D"},
         "IRQ 4, whose vector 0Ch leads to no handler",
         SIGTERM},
        {"COM2 at 3F8h", {"--comPort=2", "--portBaseText=$3F8"}, "IRQ 4, which is masked", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshVisit(c.fields);
        DoorRun result = signalledVisit(c.signal);
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_TRUE(dropOnDisk().carrierLost);
        EXPECT_LT(result.msFromSignalToEnd, 2000);
        std::string told = "DOOR_COM1: the door will not hear its caller: the UART at 3F8h raises ";
        EXPECT_TRUE(contains(result.errorOutput, told + c.why)) << result.errorOutput;
        EXPECT_TRUE(contains(result.errorOutput, "DOOR_COM1's base= and irq= options"));
        // The door's first screen clears it away, but the sysop saw it drawn.
        EXPECT_TRUE(contains(result.consoleBytes, "DOOR_COM1: the door will not hear"));
    }

    // Placed where the configuration has it, the UART is heard: nothing is
    // told, and the caller's hang-up ends the visit.
    freshVisit({"--portIrq=5", "--portVectorText=$0D"});
    env["DOOR_COM1"] = "fd:3,irq=5";
    DoorRun result = runRemote([&](int, const DoorRun& soFar) {
        if (line[0] >= 0 && waiting(soFar)) {
            close(line[0]);
            line[0] = -1;
        }
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(contains(result.errorOutput, "will not hear")) << result.errorOutput;
    EXPECT_TRUE(dropOnDisk().carrierLost);
}

// Signals the door does not handle still end it, with the sysop's terminal
// put back as it was.
TEST_F(EdgesOfAVisit, OtherEndingSignalsPutTheSysopsTerminalBack) {
    for (int signal : {SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal));
        freshVisit();
        DoorRun result = signalledVisit(signal);
        EXPECT_EQ(result.exitCode, 128 + signal);
        EXPECT_TRUE(result.consoleRestored);
    }
}

TEST_F(DoorProgram, AClosedStandardErrorDoesNotKillTheDoor) {
    env["DOOR_CONSOLE"] = "none";
    DoorOptions options;
    options.stderrUnread = true;
    EXPECT_EQ(run({"0"}, options).exitCode, 0);
}

// What DOOR_COM1 names is not a caller's line: the door says so and fails
// to open the port, instead of taking a descriptor of its own for the caller.
TEST_F(EdgesOfAVisit, ADescriptorThatIsNotACallerIsRefused) {
    freshVisit();
    dir.write("door/notes", "a file");
    int file = open((dir / "door" / "notes").c_str(), O_RDWR | O_CLOEXEC);
    sockaddr_in address{};
    int listening = loopbackListener(1, address);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int devZero = open("/dev/zero", O_RDWR | O_CLOEXEC);
    const std::string notAWire =
        ", a device that is neither a terminal nor a socket, not a caller's line";
    struct Case {
        const char* wire;
        int inherited;  // the door's descriptor 3, or -1 for none
        bool closeStdin;
        std::string says;
        int stdinFd = -1;  // /dev/null when -1
    };
    const Case cases[] = {
        {"fd:3", -1, false, "descriptor 3 is not open"},
        {"fd:4", -1, false, "descriptor 4 is not open"},
        {"fd:5", -1, false, "descriptor 5 is not open"},
        {"fd:3", file, false, "descriptor 3 is a file"},
        {"fd:3", listening, false, "descriptor 3 is a listening socket"},
        {"stdio", -1, true, "descriptor 0 is not open"},
        {"fd:3", devNull, false, "descriptor 3 is /dev/null" + notAWire},
        {"fd:3", devZero, false, "descriptor 3 is /dev/zero" + notAWire},
        {"stdio", -1, false, "descriptor 0 is /dev/null" + notAWire},
        {"stdio", -1, false, "descriptor 0 is /dev/zero" + notAWire, devZero},
        {"stdiox", -1, false, "unknown wire \"stdiox\""},
        {"stdio,uart=bogus", -1, false, "unknown UART \"bogus\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        env["DOOR_COM1"] = c.wire;
        DoorOptions options;
        options.callerFd = c.inherited;
        options.closeStdin = c.closeStdin;
        options.stdinFd = c.stdinFd;
        options.timeoutMs = 10000;
        DoorRun result = run({"1"}, options);
        EXPECT_EQ(result.exitCode, 0);
        Screen screen = screenOf(result);
        int told = screen.rowShowing(std::string("DOOR_COM1: ") + c.says);
        EXPECT_GT(told, 0) << result.consoleBytes;
        EXPECT_GT(screen.rowStarting(square + "Failed to open port: 8906"), told);
        EXPECT_TRUE(contains(result.errorOutput, std::string("kzd-dezi: DOOR_COM1: ") + c.says))
            << result.errorOutput;
        EXPECT_TRUE(contains(result.errorOutput, "Failed to open port: 8906"));
    }
    close(file);
    close(listening);
    close(devNull);
    close(devZero);
}

// A network wire is opened only when the door opens its port: a start-up
// that fails, or a local caller, waits for no connection.
TEST_F(DoorProgram, NetworkWiresWaitForNothingBeforeThePortOpens) {
    // A local caller with no time left: the visit ends at its first poll.
    writeNode({"--localMode=true", "--secondsLeft=0"});
    for (const char* wire : {"listen:127.0.0.1:0", "tcp:192.0.2.1:23"}) {
        SCOPED_TRACE(wire);
        env["DOOR_COM1"] = wire;
        DoorOptions options;
        options.timeoutMs = 10000;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"0"},
              std::vector<std::string>{"1"}}) {
            DoorRun result = run(args, options);
            EXPECT_EQ(result.exitCode, 0) << (args.empty() ? "no node" : args[0]);
            EXPECT_FALSE(contains(result.errorOutput, "waiting for a caller"));
        }
    }
}

// Asked to end while it waits for its caller to connect, the door stops
// waiting and ends, its drop file as the BBS wrote it.
TEST_F(EdgesOfAVisit, AListeningDoorAskedToEndStopsWaiting) {
    freshVisit();
    std::string before = dir.read("BBS/NODE1/SXDOOR.1");
    env["DOOR_COM1"] = "listen:127.0.0.1:0";
    bool sent = false;
    DoorOptions options;
    options.timeoutMs = 10000;
    options.whileRunning = [&](int pid, const DoorRun& soFar) {
        if (!sent && contains(soFar.errorOutput, "waiting for a caller on")) {
            sent = true;
            signalDoor(pid, SIGTERM);
        }
    };
    DoorRun result = run({"1"}, options);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_LT(result.msFromSignalToEnd, 2000);
    EXPECT_TRUE(contains(result.errorOutput, "Failed to open port: 8906")) << result.errorOutput;
    EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), before);
}

// A caller's end whose queue of connections is full never answers: the
// door gives up on it and says so.
TEST_F(EdgesOfAVisit, AConnectionThatIsNeverAnsweredIsGivenUp) {
    freshVisit();
    sockaddr_in address{};
    int listening = loopbackListener(0, address);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << std::strerror(errno);
        queued.push_back(fd);
    }
    std::string port = std::to_string(ntohs(address.sin_port));
    env["DOOR_COM1"] = "tcp:127.0.0.1:" + port;
    DoorOptions options;
    options.timeoutMs = 30000;
    DoorRun result = run({"1"}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.errorOutput, "DOOR_COM1: 127.0.0.1:" + port + ": "))
        << result.errorOutput;
    EXPECT_TRUE(contains(result.errorOutput, "Failed to open port: 8906"));
    for (int fd : queued) {
        close(fd);
    }
    close(listening);
}

// With the caller on stdin and stdout, stderr still carries the door's
// reports to the BBS's log, and the caller sees none of them.
TEST_F(DoorProgram, AStdioCallersDoorStillReports) {
    struct Case {
        const char* what;
        std::string drop;  // SXDOOR.1's content, or absent when empty
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"no drop file", "", 0, "File Not Found: C:\\BBS\\NODE1\\SXDOOR.1"},
        {"a drop file of 10 bytes", std::string(10, '\0'), 100, "Runtime error 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeNode({"--localMode=false", "--comPort=1"});
        if (c.drop.empty()) {
            std::filesystem::remove(dir / "BBS" / "NODE1" / "SXDOOR.1");
        } else {
            dir.write("BBS/NODE1/SXDOOR.1", c.drop);
        }
        int caller[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
        env["DOOR_COM1"] = "stdio";
        env["DOOR_CONSOLE"] = "none";
        DoorOptions options;
        options.stdinFd = caller[1];
        options.stdoutFd = caller[1];
        DoorRun result = run({"1"}, options);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(contains(result.errorOutput, c.says)) << result.errorOutput;
        char byte = 0;
        EXPECT_EQ(recv(caller[0], &byte, 1, MSG_DONTWAIT), -1) << "the caller got a byte";
        close(caller[0]);
        close(caller[1]);
    }
}

// On a terminal as tall as the door's screen, what the door showed last is
// still there when it has ended.
// The door draws on the terminal's alternate screen: when it ends, the
// terminal shows what it showed before, and below it only the door's last
// message, if any.
TEST_F(DoorProgram, TheSysopsTerminalIsLeftAsFoundWithTheLastMessageBelow) {
    const std::string before = "$ ls\r\nnotes.txt\r\n$ kzd-dezi 1\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> node;  // fields of the node's files
        std::vector<std::string> arguments;
        bool withoutConfiguration;  // kzd-dezi.cnf taken away
        int exitCode;
        std::string message;  // "" for none
        // A console socket that cannot be made, stderr on the terminal.
        bool withSocketWarning = false;
    };
    const std::string socketWarning =
        "kzd-dezi: console socket " + (dir / "none" / "node1").string() + ": ";
    const Case cases[] = {
        {"a port problem",
         {"--localMode=false", "--comPort=1"},
         {"1"},
         false,
         0,
         "kzd-dezi: " + square + "Failed to open port: 8906"},
        {"a start-up failure", {}, {}, false, 0, "kzd-dezi: Usage  : DOORNAME <Node Number>"},
        {"a run-time error",
         {"--localMode=true", "--handle=Ann"},
         {"1"},
         true,
         2,
         "kzd-dezi: Runtime error 2: File not found: kzd-dezi.cnf"},
        {"an orderly end",
         {"--localMode=true", "--handle=Ann", "--secondsLeft=0"},
         {"1"},
         false,
         0,
         ""},
        {"a warning before the screen, stderr on the terminal",
         {"--localMode=true", "--handle=Ann", "--secondsLeft=0"},
         {"1"},
         false,
         0,
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.node.empty()) {
            writeNode(c.node);
        }
        if (c.withoutConfiguration) {
            std::filesystem::remove(dir / "door" / "kzd-dezi.cnf");
        } else {
            dir.write("door/kzd-dezi.cnf", "0\r\n");
        }
        DoorOptions options;
        options.consoleRows = 25;
        if (c.withSocketWarning) {
            options.consoleSocket = (dir / "none" / "node1").string();
            options.stderrOnConsole = true;
        }
        DoorRun result = run(c.arguments, options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errorOutput;
        const Screen drawn = screenOf(result, 25);
        EXPECT_TRUE(std::any_of(drawn.rows.begin(), drawn.rows.end(), [](const std::string& row) {
            return !row.empty();
        })) << "the door drew its screen";
        const Screen after = terminalAfter(result, before, 25);
        EXPECT_EQ(after.row(1), "$ ls");
        EXPECT_EQ(after.row(2), "notes.txt");
        EXPECT_EQ(after.row(3), "$ kzd-dezi 1");
        int next = 4;
        if (c.withSocketWarning) {
            // Said before the door's own screen, so it stays on the terminal's
            // (wrapped over the rows a long path takes).
            std::string warning;
            while (next <= 25 && warning.find("running without it") == std::string::npos) {
                warning += after.row(next++);
            }
            EXPECT_EQ(warning.substr(0, socketWarning.size()), socketWarning);
            EXPECT_TRUE(warning.ends_with("; running without it")) << warning;
        }
        EXPECT_EQ(after.row(next), c.message);
        for (int r = next + 1; r <= 25; ++r) {
            EXPECT_EQ(after.row(r), "") << "row " << r;
        }
    }
}

// The wall clock set back or forward by an hour during a visit: the caller
// is charged for the seconds spent, not for the step.
TEST_F(EdgesOfAVisit, AClockStepDuringTheVisitChargesNothing) {
    for (int step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        freshVisit();
        std::filesystem::path flag = stepClocksOnCue(step, 0);
        int polls = 0;
        DoorRun result = runRemote([&](int, const DoorRun& soFar) {
            if (line[0] < 0 || !waiting(soFar)) {
                return;
            }
            if (polls == 0) {
                dir.write(flag.filename().string(), "");
            }
            if (++polls == 10) {  // some 200 ms later
                close(line[0]);
                line[0] = -1;
            }
        });
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        DoorDropRecord drop = dropOnDisk();
        EXPECT_TRUE(drop.carrierLost);
        EXPECT_LE(std::int32_t(drop.secondsLeft), 900);
        EXPECT_GE(std::int32_t(drop.secondsLeft), 890);
    }
}

}  // namespace
