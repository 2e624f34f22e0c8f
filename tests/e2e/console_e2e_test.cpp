// A door started headless, its caller on a socket and its console on a
// console socket, looked in on with kzd-dezi-console: the caller's screen
// with the status rows, a chat typed from both ends, detaching and attaching
// again while the caller goes on, and Alt-H from the console. Who may
// attach: a console too many and one of another user are turned away and
// say so; root looks in on a door of another user; a console attaches to no
// listener of another user, and prints nothing of a door's but what it draws.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>

#include "tests/e2e/console_process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/support/child_process.h"

namespace {

// The user a test run as root runs a door, or a listener, as; and another.
constexpr unsigned nobody = 65534;
constexpr unsigned someoneElse = 65533;

// A frame of the console stream: its type, the payload's length in 16 bits
// little-endian, the payload.
std::string frame(char type, std::string_view payload) {
    std::string bytes{type, static_cast<char>(payload.size() & 0xFF),
                      static_cast<char>(payload.size() >> 8)};
    return bytes.append(payload);
}
// A door's first frames: the hello for 25 rows, "HELLO" in the top row.
const std::string helloAndAScreen = frame('H', {"\x01\x19", 2}) + frame('C', {"\x00\x00\x05"
                                                                              "H\x07"
                                                                              "E\x07"
                                                                              "L\x07"
                                                                              "L\x07"
                                                                              "O\x07",
                                                                              13});

// What the console wrote on its terminal once it had left its alternate
// screen (all it wrote, when it never entered it).
std::string afterTheAlternateScreen(const std::string& bytes) {
    const std::size_t leave = bytes.rfind("\x1b[?1049l");
    return leave == std::string::npos ? bytes : bytes.substr(leave + 8);
}

// A listener at a console socket's path that says what it likes: run as
// `user` (the test's own when none), it takes one connection, sends `bytes`,
// then reads until the other end closes (at most 3 s) and reports how many
// bytes came.
class Listener {
public:
    Listener(const std::filesystem::path& path, const std::string& bytes,
             std::optional<unsigned> user)
        : child_([path, bytes, user](ChildReport& report) {
              if (user &&
                  (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
                  return 1;
              }
              sockaddr_un address{};
              address.sun_family = AF_UNIX;
              std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
              int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
              if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                  ::chmod(path.c_str(), 0666) != 0 || ::listen(listening, 1) != 0) {
                  return 2;
              }
              report.say("listening\n");
              pollfd waiting{listening, POLLIN, 0};
              if (::poll(&waiting, 1, 10000) != 1) {
                  return 3;
              }
              int fd = ::accept(listening, nullptr, nullptr);
              ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
              std::size_t received = 0;
              char buffer[4096];
              pollfd reading{fd, POLLIN, 0};
              while (::poll(&reading, 1, 3000) == 1) {
                  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                  if (n <= 0) {
                      break;
                  }
                  received += static_cast<std::size_t>(n);
              }
              report.say("received " + std::to_string(received) + "\n");
              ::close(fd);
              ::unlink(path.c_str());
              return 0;
          }) {
        EXPECT_TRUE(child_.waitForReport("listening\n")) << child_.report();
    }
    // Waits for the listener to end; what it reported.
    std::string report() {
        EXPECT_EQ(child_.wait(), 0);
        return child_.report();
    }

private:
    ChildProcess child_;
};

// A folder that `user` owns, beneath folders anyone may pass through.
std::filesystem::path folderOf(TempDir& dir, unsigned user) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::path folder = dir / "run";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), user, user), 0);
    return folder;
}

class ConsoleProgram : public RemoteDoorProgram {
protected:
    ConsoleProgram() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann", "--statusLineOn=yes"});
        env["DOOR_CONSOLE"] = "socket:" + socketPath.string();
    }

    // Reads the caller's line until it holds `text` after `from`, at most
    // `timeoutMs`.
    bool callerSees(std::string_view text, std::size_t from = 0, int timeoutMs = 5000) {
        for (int waited = 0;; waited += 10) {
            if (callerReads().find(text, from) != std::string::npos) {
                return true;
            }
            if (waited >= timeoutMs) {
                return false;
            }
            usleep(10000);
        }
    }

    static std::function<bool(const VtScreen&)> showing(const std::string& text) {
        return [text](const VtScreen& screen) {
            for (int row = 0; row < 25; ++row) {
                if (screen.rowText(row).find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
    }

    std::filesystem::path socketPath = dir / "node1.console";
};

TEST_F(ConsoleProgram, TheSysopLooksInChatsLeavesComesBackAndEndsTheVisit) {
    bool done = false;
    DoorRun result = runRemote([&](int, const DoorRun&) {
        if (done || !callerSees("QUIT", 0, 0)) {
            return;
        }
        done = true;
        struct stat st {};
        ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The whole screen at once: the status rows over what the caller sees.
        auto console = std::make_unique<AttachedConsole>(socketPath.string());
        ASSERT_TRUE(console->waitFor(showing("QUIT"))) << console->bytes();
        EXPECT_EQ(console->screen().rowText(0).substr(0, 10), "Remote Ann");
        EXPECT_FALSE(console->shows("This terminal is")) << "one of the screen's size";

        // F1 breaks in; each side's typing reaches the other.
        std::size_t mark = callerReads().size();
        console->type("\x1bOP");
        ASSERT_TRUE(callerSees("This is Sysop, How can I help you?", mark));
        ASSERT_TRUE(console->waitFor(showing("This is Sysop, How can I help you?")));
        callerSends("hello sysop");
        EXPECT_TRUE(console->waitFor(showing("hello sysop")));
        mark = callerReads().size();
        console->type("hi caller");
        EXPECT_TRUE(callerSees("hi caller", mark));
        EXPECT_TRUE(console->waitFor(showing("hi caller")));
        mark = callerReads().size();
        console->type("\x1bOP");
        EXPECT_TRUE(callerSees("Ending Chat.", mark));
        EXPECT_TRUE(console->waitFor(showing("Ending Chat.")));

        // Ctrl-] detaches; the door goes on with its caller.
        console->type("\x1d");
        EXPECT_EQ(console->wait(), 0);
        EXPECT_NE(console->bytes().find("Detached; the door goes on."), std::string::npos);
        console.reset();
        mark = callerReads().size();
        callerSends("\x1b[C");  // the bar moves on
        EXPECT_TRUE(callerSees("\x1b", mark)) << "the door answered its caller";

        // A terminal of another size: told so, the screen at its top left.
        console = std::make_unique<AttachedConsole>(socketPath.string(), 30, 100);
        EXPECT_TRUE(console->waitFor(showing("QUIT")));
        EXPECT_TRUE(console->waitFor([](const VtScreen& screen) {
            return screen.rowText(25).starts_with("This terminal is 100x30");
        })) << console->screen().rowText(25);
        EXPECT_EQ(console->screen().rowText(0).substr(0, 10), "Remote Ann");

        // Alt-H from the console ends the visit; the console ends with it.
        console->type("\x1bh");
        EXPECT_EQ(console->wait(), 0);
        EXPECT_NE(console->bytes().find("The door has ended."), std::string::npos);
    });
    EXPECT_TRUE(done) << "the caller never saw the main screen";
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    DoorDropRecord record = dropOnDisk();
    EXPECT_FALSE(record.carrierLost);
    EXPECT_TRUE(record.sysopChatted);
    EXPECT_GE(std::int32_t(record.secondsLeft), 800);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)))
        << "the socket is gone after the door";
}

// Served beside the door's own terminal: both show the node, keys from
// either are the sysop's.
TEST_F(ConsoleProgram, ATerminalAndASocketTogether) {
    env.erase("DOOR_CONSOLE");
    DoorOptions options;
    options.callerFd = line[1];
    options.consoleSocket = socketPath.string();
    std::unique_ptr<AttachedConsole> console;
    bool pressed = false;
    options.whileRunning = [&](int, const DoorRun& soFar) {
        if (pressed || !callerSees("QUIT", 0, 0) || !waiting(soFar)) {
            return;
        }
        pressed = true;
        console = std::make_unique<AttachedConsole>(socketPath.string());
        ASSERT_TRUE(console->waitFor(showing("QUIT")));
        std::size_t mark = callerReads().size();
        console->type("\x1bOP");
        EXPECT_TRUE(callerSees("This is Sysop", mark));
        // The chat ends with ESC on the door's own terminal, the visit with
        // Alt-X there.
        ASSERT_EQ(write(soFar.consoleFd, "\x1b", 1), 1);
        EXPECT_TRUE(callerSees("Ending Chat.", mark));
        EXPECT_TRUE(console->waitFor(showing("Ending Chat.")));
        ASSERT_EQ(write(soFar.consoleFd, "\x1bx", 2), 2);
    };
    DoorRun result = run({"1"}, options);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_GT(screenOf(result).rowStarting("Ending Chat."), 0) << "on the door's own terminal too";
    ASSERT_TRUE(console);
    EXPECT_EQ(console->wait(), 0);
    EXPECT_NE(console->bytes().find("The door has ended."), std::string::npos);
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

// A console end that does what it likes.
int connectRaw(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Consoles that send garbage, come and go a thousand times, or stop reading
// stall neither the door nor its caller, nor a console that behaves.
TEST_F(ConsoleProgram, MisbehavingConsolesStallNobody) {
    bool done = false;
    DoorRun result = runRemote([&](int, const DoorRun&) {
        if (done || !callerSees("QUIT", 0, 0)) {
            return;
        }
        done = true;
        AttachedConsole watching(socketPath.string());
        ASSERT_TRUE(watching.waitFor(showing("QUIT")));
        // One that never reads what it is sent, and stays.
        int stalled = connectRaw(socketPath);
        ASSERT_GE(stalled, 0);
        callerSends("\r");  // ADD A LINE: every key is echoed from here on
        ASSERT_TRUE(callerSees("]"));
        for (int round = 0; round < 1000; ++round) {
            int fd = connectRaw(socketPath);
            ASSERT_GE(fd, 0) << "round " << round;
            if (round % 10 == 0) {
                // A frame of no kind a console sends, then a cut-off one.
                const char garbage[] = "\x7fzz\x01\x00K\xff\xff";
                send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
            }
            close(fd);
            if (round % 100 == 0) {
                // The caller types on all the while and is answered.
                const std::string key(1, static_cast<char>('a' + round / 100));
                const std::size_t mark = callerReads().size();
                callerSends(key);
                EXPECT_TRUE(callerSees(key, mark)) << "round " << round;
            }
        }
        EXPECT_TRUE(watching.waitFor(showing("abcdefghij"))) << "the console that behaves";
        close(stalled);
        watching.type("\x1bh");  // Alt-H
        EXPECT_EQ(watching.wait(), 0);
        EXPECT_NE(watching.bytes().find("The door has ended."), std::string::npos);
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

TEST_F(ConsoleProgram, ALiveSocketIsNotTakenAndAStaleOneIsReplaced) {
    // A stale socket of a door that was killed; the next door replaces it.
    {
        DoorRun first = runRemote([&](int pid, const DoorRun&) {
            if (callerSees("QUIT", 0, 0)) {
                kill(pid, SIGKILL);
            }
        });
        EXPECT_EQ(first.exitCode, 128 + SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)))
            << "nothing removes the socket of a door killed outright";
    }
    callerBytes.clear();
    bool attached = false;
    DoorRun second = runRemote([&](int pid, const DoorRun&) {
        if (attached || !callerSees("QUIT", 0, 0)) {
            return;
        }
        attached = true;
        AttachedConsole console(socketPath.string());
        EXPECT_TRUE(console.waitFor(showing("QUIT")));
        // A second door on the same socket path is told it is taken, and the
        // first keeps serving.
        std::string command =
            "cd '" + (dir / "door").string() + "' && DOOR_DRIVE_C='" + dir.path().string() +
            "' SYSTEM='C:\\BBS' DOOR_CONSOLE='socket:" + socketPath.string() + "' timeout 10 '" +
            builtProgram("app/kzd-dezi") + "' 1 </dev/null 2>&1";
        FILE* other = popen(command.c_str(), "r");
        ASSERT_NE(other, nullptr);
        std::string said;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, other)) {
            said += buffer;
        }
        pclose(other);
        EXPECT_NE(said.find("console socket " + socketPath.string() +
                            ": another door serves its console there"),
                  std::string::npos)
            << said;
        console.type("\x1bOP");
        EXPECT_TRUE(console.waitFor(showing("This is Sysop")));
        // A signal that ends the door outright, as a crash does: the socket
        // goes all the same, and the console ends with the door.
        kill(pid, SIGUSR1);
        EXPECT_EQ(console.wait(), 0);
        EXPECT_NE(console.bytes().find("The door has ended."), std::string::npos);
    });
    EXPECT_TRUE(attached);
    EXPECT_EQ(second.exitCode, 128 + SIGUSR1) << second.errorOutput;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)));
}

// A ninth console is turned away: it says so with the door's words and ends
// with exit code 1, and the door and its consoles go on.
TEST_F(ConsoleProgram, AConsoleTooManyIsTurnedAwayAndSaysSo) {
    bool done = false;
    DoorRun result = runRemote([&](int, const DoorRun&) {
        if (done || !callerSees("QUIT", 0, 0)) {
            return;
        }
        done = true;
        // Eight attached, each sent its screen.
        std::vector<int> attached;
        for (int i = 0; i < 8; ++i) {
            int fd = connectRaw(socketPath);
            ASSERT_GE(fd, 0);
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "console " << i << " got no screen";
            attached.push_back(fd);
        }
        AttachedConsole ninth(socketPath.string());
        EXPECT_EQ(ninth.wait(), 1);
        EXPECT_EQ(afterTheAlternateScreen(ninth.bytes()),
                  "kzd-dezi-console: " + socketPath.string() +
                      ": the door turned this console away: Too many consoles are attached to "
                      "this node already.\r\n");
        for (int fd : attached) {
            close(fd);
        }
        // Room again: the next one attaches and ends the visit.
        AttachedConsole next(socketPath.string());
        ASSERT_TRUE(next.waitFor(showing("QUIT"))) << next.bytes();
        next.type("\x1bh");
        EXPECT_EQ(next.wait(), 0);
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
}

// Root looks in on a door that runs as another user, as a sysop does on a
// BBS whose doors run as the BBS's own user.
TEST_F(ConsoleProgram, RootAttachesToADoorOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running the door as another user needs root";
    }
    if (const std::string why = whyUserCannotRun(nobody, nobody, builtProgram("app/kzd-dezi"));
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    socketPath = folderOf(dir, nobody) / "node1.console";
    env["DOOR_CONSOLE"] = "socket:" + socketPath.string();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        ASSERT_EQ(chown(entry.path().c_str(), nobody, nobody), 0);
    }
    DoorOptions options;
    options.callerFd = line[1];
    options.user = {{nobody, nobody}};
    bool done = false;
    options.whileRunning = [&](int, const DoorRun&) {
        if (done || !callerSees("QUIT", 0, 0)) {
            return;
        }
        done = true;
        struct stat st {};
        ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        AttachedConsole console(socketPath.string());
        ASSERT_TRUE(console.waitFor(showing("QUIT"))) << console.bytes();
        EXPECT_EQ(console.screen().rowText(0).substr(0, 10), "Remote Ann");
        console.type("\x1bh");  // Alt-H
        EXPECT_EQ(console.wait(), 0);
        EXPECT_EQ(afterTheAlternateScreen(console.bytes()),
                  "kzd-dezi-console: The door has ended.\r\n");
    };
    DoorRun result = run({"1"}, options);
    EXPECT_TRUE(done) << result.errorOutput;
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

// A console asks who listens at the path before it sends a key: a listener
// of another user than its own or root's is left at once, sent nothing,
// however door-like it looks.
TEST_F(DoorProgram, AConsoleSendsNoKeyToAListenerOfAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    if (const std::string why =
            whyUserCannotRun(someoneElse, someoneElse, builtProgram("tools/kzd-dezi-console"));
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::filesystem::path path = folderOf(dir, nobody) / "node1.console";
    Listener listener(path, helloAndAScreen, nobody);
    AttachedConsole console(path.string(), 25, 80, someoneElse);
    console.type("keys for the door\x1bOP");
    EXPECT_EQ(console.wait(), 1);
    const std::string said = "kzd-dezi-console: " + path.string() +
                             ": it is served by nobody (uid 65534), neither this user nor root; "
                             "no key is sent to it\r\n";
    EXPECT_TRUE(console.bytes().ends_with(said)) << console.bytes();
    EXPECT_EQ(console.bytes().find("\x1b[?1049h"), std::string::npos)
        << "the terminal was never taken over";
    EXPECT_EQ(listener.report(), "listening\nreceived 0\n");
}

// What a door says at its end, or when it turns a console away, reaches the
// console's terminal as printable characters alone: no escape sequence, no
// control byte of the door's is written there.
TEST_F(DoorProgram, ADoorsLastWordIsPrintedCleaned) {
    const std::string nasty =
        "\x1b[2J\x1b]0;owned\aBye\x1b[31m now\a\b\r\n\x1b]52;c;ZWNobyBvd25lZA==\a!\2336n"
        "\x1bP1$qm\x1b\\";
    struct Case {
        const char* what;
        char frameType;
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {"a goodbye", 'E', 0, "kzd-dezi-console: Bye now !\r\n"},
        {"a refusal", 'R', 1, "the door turned this console away: Bye now !\r\n"},
    };
    const std::filesystem::path path = dir / "node1.console";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener door(path, (c.frameType == 'E' ? helloAndAScreen : "") + frame(c.frameType, nasty),
                      std::nullopt);
        AttachedConsole console(path.string());
        EXPECT_EQ(console.wait(), c.exitCode);
        const std::string said = afterTheAlternateScreen(console.bytes());
        if (c.frameType == 'E') {
            EXPECT_NE(console.bytes().find("HELLO"), std::string::npos)
                << "the door's screen was drawn before its last word: " << console.bytes();
        }
        EXPECT_TRUE(said.ends_with(c.said)) << said;
        EXPECT_EQ(said.find_first_of("\x1b\x07\x08\x9b"), std::string::npos) << said;
        door.report();
    }
}

// A local visit shown nowhere could only sit out the idle limit: it ends at
// once, saying why on stderr, the drop file as the BBS wrote it. With a
// console socket it runs, waiting for a sysop to attach.
TEST_F(DoorProgram, ALocalVisitNeedsAConsoleToShowItOn) {
    writeNode({"--localMode=true", "--secondsLeft=900", "--handle=Ann"});
    const std::string before = dir.read("BBS/NODE1/SXDOOR.1");
    for (const char* console : {"none", "/nonexistent/tty"}) {
        SCOPED_TRACE(console);
        DoorOptions options;
        options.env["DOOR_CONSOLE"] = console;
        options.timeoutMs = 10000;
        DoorRun result = run({"1"}, options);
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_NE(result.errorOutput.find("kzd-dezi: \u25A0 A local visit needs the sysop's "
                                          "console: no terminal or socket to show it on"),
                  std::string::npos)
            << result.errorOutput;
        EXPECT_TRUE(dir.read("BBS/NODE1/SXDOOR.1") == before) << "the drop file as it was";
    }

    const std::filesystem::path socketPath = dir / "node1.console";
    DoorOptions options;
    options.env["DOOR_CONSOLE"] = "socket:" + socketPath.string();
    bool attached = false;
    options.whileRunning = [&](int, const DoorRun&) {
        if (attached || !std::filesystem::exists(std::filesystem::symlink_status(socketPath))) {
            return;
        }
        attached = true;
        AttachedConsole console(socketPath.string());
        ASSERT_TRUE(console.waitFor([](const VtScreen& screen) {
            for (int row = 0; row < 25; ++row) {
                if (screen.rowText(row).find("QUIT") != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << console.bytes();
        console.type("\x1bx");  // Alt-X
        EXPECT_EQ(console.wait(), 0);
    };
    DoorRun result = run({"1"}, options);
    EXPECT_TRUE(attached);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_GE(std::int32_t(dropOnDisk().secondsLeft), 890) << "the visit ran and was written back";
}

}  // namespace
