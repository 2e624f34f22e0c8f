// kzd-dezi-bridge started as a BBS starts a door: a DOOR32.SYS naming the
// caller's telnet socket, inherited as descriptor 3, and the real door
// behind the bridge. The BBS's own CONFIG.1 and SXDOOR.1 (for "Remote Ann")
// and its SYSTEM and DOOR_COM1 stay in the environment, so a door that read
// them instead of the bridge's would show another caller on a plain line.
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

#include "tests/e2e/door_fixture.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Telnet, RFC 854 and 858: the caller asks the door to suppress go-ahead,
// and a door that speaks telnet agrees.
const std::string doSuppressGoAhead = "\xFF\xFD\x03";
const std::string willSuppressGoAhead = "\xFF\xFB\x03";

class BridgeProgram : public RemoteDoorProgram {
protected:
    BridgeProgram() {
        dir.write("door/kzd-dezi.dat", numberedWall());
        writeDoor32({});
    }

    // A DOOR32.SYS for a telnet caller on descriptor 3, as Mystic writes it,
    // with some of its lines (numbered from 1) replaced.
    void writeDoor32(const std::map<int, std::string>& changes) {
        std::vector<std::string> lines = {"2",  "3",          "38400",      "Test BBS 1.0",
                                          "7",  "Tom Telnet", "Telnet Tom", "10",
                                          "15", "1",          "1"};
        for (const auto& [number, text] : changes) {
            lines[static_cast<std::size_t>(number - 1)] = text;
        }
        std::string text;
        for (const std::string& wallLine : lines) {
            text += wallLine + "\r\n";
        }
        fs::create_directories(dir / "temp1");
        dir.write("temp1/DOOR32.SYS", text);
    }

    // The bridge on node 1, named with the drop file in lower case as a
    // BBS's menu may name it; `callerFd` becomes its descriptor 3. `extra`
    // options come before the drop file.
    DoorRun runBridge(int callerFd, std::function<void(int pid, const DoorRun&)> whileRunning,
                      const std::vector<std::string>& extra = {}, DoorOptions options = {}) {
        options.callerFd = callerFd;
        options.whileRunning = std::move(whileRunning);
        std::vector<std::string> arguments = {"--door", builtProgram("app/kzd-dezi"), "--work-dir",
                                              (dir / "work").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), {(dir / "temp1/door32.sys").string(), "1"});
        return runInDoorFolder(builtProgram("tools/kzd-dezi-bridge"), arguments, options);
    }
};

TEST_F(BridgeProgram, ACallerOnTheInheritedTelnetSocketAddsALine) {
    const std::string crNul("\r\0", 2);
    DoorScript script({
        atTheMenu(doSuppressGoAhead + crNul),  // ADD A LINE, with ENTER as CR NUL
        {"]", "hello over telnet\r\n"},
        {"SAVE", crNul},
        {"REAL HANDLE", "\r\n"},
    });
    DoorRun result = runBridge(line[1], following(script));
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(script.done()) << script.whereItStopped() << "\n" << callerBytes;
    callerReads();
    EXPECT_TRUE(contains(callerBytes, willSuppressGoAhead)) << "the door speaks telnet";
    EXPECT_TRUE(contains(callerBytes, "Bye now!"));

    std::string wall = dir.read("door/kzd-dezi.dat");
    EXPECT_TRUE(contains(wall, "wall line 11\r\nhello over telnet\r\nwho 2\r\n")) << wall;
    // The handle from the DOOR32.SYS in its field of 11, and the location
    // that neither file gives: blanks after each, no NUL.
    EXPECT_TRUE(contains(
        wall, "@X07Telnet Tom   @X08Location:@X07 " + std::string(12, ' ') + "  @X08Date: "))
        << wall;
    EXPECT_EQ(wall.find('\0'), std::string::npos) << wall;
    EXPECT_TRUE(contains(dir.read("door/kzd-dezi.log"), " Line: hello over telnet\r\n"));

    // The door wrote its drop record back into the bridge's work folder.
    std::string bytes = dir.read("work/SXDOOR.1");
    ASSERT_EQ(bytes.size(), sizeof(DoorDropRecord));
    DoorDropRecord drop{};
    std::memcpy(&drop, bytes.data(), sizeof drop);
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_GT(std::int32_t(drop.secondsLeft), 15 * 60 - 60);
    EXPECT_LE(std::int32_t(drop.secondsLeft), 15 * 60);
    EXPECT_EQ(dropOnDisk().handle.text(), "Remote Ann") << "the BBS's own record is left alone";
}

TEST_F(BridgeProgram, ADropFileOrSocketItCannotUseStartsNoDoor) {
    struct Row {
        std::string what;
        std::map<int, std::string> changes;
        bool socketGiven;
        std::string message;
    };
    const Row rows[] = {
        {"the socket was not handed on",
         {},
         false,
         "DOOR32.SYS line 2 (comm or socket handle): descriptor 3 is not open"},
        {"a comm type it does not know",
         {{1, "9"}},
         true,
         "DOOR32.SYS line 1 (comm type): \"9\" is no comm type"},
        {"minutes left in words", {{9, "lots"}}, true, "DOOR32.SYS line 9 (minutes left)"},
    };
    for (const Row& row : rows) {
        writeDoor32(row.changes);
        DoorRun result = runBridge(row.socketGiven ? line[1] : -1, {});
        EXPECT_EQ(result.exitCode, 1) << row.what;
        EXPECT_TRUE(contains(result.errorOutput,
                             "kzd-dezi-bridge: " + (dir / "temp1/DOOR32.SYS").string() + " ") &&
                    contains(result.errorOutput, row.message))
            << row.what << ":\n"
            << result.errorOutput;
        EXPECT_EQ(result.consoleBytes, "") << row.what << ": the door never drew its screen";
        EXPECT_FALSE(fs::exists(dir / "work/CONFIG.1")) << row.what;
        EXPECT_FALSE(fs::exists(dir / "work/SXDOOR.1")) << row.what;
    }
}

TEST_F(BridgeProgram, ADoor32WithNoSocketHandleIsTakenWithTheCallerOnStdio) {
    for (const std::string handle : {"-1", "0"}) {
        SCOPED_TRACE(handle);
        dir.write("door/kzd-dezi.dat", numberedWall());
        writeDoor32({{2, handle}});
        callerBytes.clear();
        // The BBS runs the door with the caller's connection as its stdin
        // and stdout, and passes no descriptor 3.
        DoorOptions options;
        options.stdinFd = line[1];
        options.stdoutFd = line[1];
        DoorScript script(addingALine("hello on stdio " + handle));
        DoorRun result = runBridge(-1, following(script), {"--stdio"}, options);
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_TRUE(script.done()) << script.whereItStopped() << "\n" << callerBytes;
        callerReads();
        EXPECT_TRUE(contains(callerBytes, "Bye now!"));
        EXPECT_FALSE(contains(callerBytes, willSuppressGoAhead)) << "no telnet without --telnet";
        EXPECT_TRUE(
            contains(dir.read("door/kzd-dezi.dat"), "\r\nhello on stdio " + handle + "\r\n"));
    }
}

// A loopback port nobody listens on.
std::uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0)
        << std::strerror(errno);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The lines of a log file, each checked to be "DATE TIME node N PROGRAM: ..."
// and given without the date and time.
std::vector<std::string> logLines(const std::string& text) {
    static const std::regex record(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (node [0-9?]+ [a-z-]+: .*)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, record)) {
            lines.push_back(match[1].str());
        } else {
            ADD_FAILURE() << "not a record of the log: " << line;
        }
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last record is ended";
    return lines;
}

TEST_F(BridgeProgram, TheBridgesAndTheDoorsFailuresReachTheLogWhenStderrIsDropped) {
    dir.write("bbs.log", "");
    struct Row {
        std::string what;
        std::map<int, std::string> changes;
        std::vector<std::string> options;
        std::vector<std::string> logged;  // after the date and time
    };
    const std::string port = std::to_string(closedPort());
    const Row rows[] = {
        {"the bridge: a socket handle of -1 and no option that says where the caller is",
         {{2, "-1"}},
         {},
         {"node 1 kzd-dezi-bridge: the DOOR32.SYS's line 2 (comm or socket handle) is -1, no "
          "line the BBS passes: start the bridge with --stdio when the BBS has the caller on "
          "stdin and stdout, or with --connect HOST:PORT when it serves the caller's line on a "
          "TCP port"}},
        {"the bridge: a drop file it cannot read",
         {{8, "lots"}},
         {"--stdio"},
         {"node 1 kzd-dezi-bridge: " + (dir / "temp1/DOOR32.SYS").string() +
          " line 8 (security level): \"lots\" is not a whole number of 0 or more"}},
        {"the door: its connect-back line refused, and the port it cannot open",
         {},
         {"--connect", "127.0.0.1:" + port},
         {"node 1 kzd-dezi: DOOR_COM1: 127.0.0.1:" + port + ": Connection refused",
          "node 1 kzd-dezi: \xE2\x96\xA0 Failed to open port: 8906"}},
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeDoor32(row.changes);
        std::vector<std::string> options = row.options;
        // Named from the folder the bridge starts in (the door's), for a
        // door that would look for it there too.
        options.insert(options.begin(), "--log=../bbs.log");
        DoorOptions dropped;
        dropped.stderrUnread = true;
        runBridge(-1, {}, options, dropped);
        expected.insert(expected.end(), row.logged.begin(), row.logged.end());
        std::vector<std::string> logged = logLines(dir.read("bbs.log"));
        ASSERT_EQ(logged.size(), expected.size()) << dir.read("bbs.log");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(logged[i].starts_with(expected[i]))
                << logged[i] << "\nexpected " << expected[i];
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "bbs.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(BridgeProgram, AWrongCommandLineIsLoggedWithTheNodeItNames) {
    DoorRun result = runInDoorFolder(builtProgram("tools/kzd-dezi-bridge"),
                                     {"--log", (dir / "bbs.log").string(), "--utf8=on", "--stdio",
                                      (dir / "temp1/door32.sys").string(), "7"},
                                     {});
    EXPECT_EQ(result.exitCode, 64);
    const std::string fault =
        "--utf8 takes no value or \"auto\", not \"on\": --utf8 for a caller whose terminal uses "
        "UTF-8, --utf8=auto for the door to ask the caller's terminal";
    EXPECT_EQ(result.errorOutput,
              "kzd-dezi-bridge: " + fault + "\nTry 'kzd-dezi-bridge --help'.\n");
    EXPECT_EQ(logLines(dir.read("bbs.log")),
              std::vector<std::string>{"node 7 kzd-dezi-bridge: " + fault});

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    DoorOptions version;
    version.stdoutFd = out[1];
    result = runInDoorFolder(builtProgram("tools/kzd-dezi-bridge"),
                             {"--log=" + (dir / "bbs.log").string(), "--version"}, version);
    ::close(out[1]);
    char text[64] = {};
    ssize_t n = ::read(out[0], text, sizeof text - 1);
    ::close(out[0]);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), "kzd-dezi-bridge 1.0\n");
}

// The door on its own, with DOOR_LOG set as a BBS's door line would set it.
class DoorLog : public RemoteDoorProgram {
protected:
    DoorLog() {
        env["DOOR_LOG"] = (dir / "door.log").string();
        env["DOOR_CONSOLE"] = "none";
    }
};

TEST_F(DoorLog, StartUpFailuresRunTimeErrorsAndPortProblemsAreAppended) {
    dir.write("door.log", "2026-12-25 23:00:00 node 3 kzd-dezi: an earlier visit's\n");
    struct Row {
        std::string what;
        std::vector<std::string> args;
        std::function<void()> setUp;
        int exitCode;
        std::vector<std::string> logged;
    };
    const Row rows[] = {
        {"no node", {}, [] {}, 0, {"node ? kzd-dezi: Usage  : DOORNAME <Node Number>"}},
        {"a node out of range",
         {"256"},
         [] {},
         0,
         {"node ? kzd-dezi: \xE2\x96\xA0 Invalid Node Number!"}},
        {"a caller's descriptor the BBS did not pass",
         {"1"},
         [this] {
             freshVisit();
             env["DOOR_COM1"] = "fd:9";
         },
         0,
         {"node 1 kzd-dezi: DOOR_COM1: descriptor 9",
          "node 1 kzd-dezi: \xE2\x96\xA0 Failed to open port: 8906"}},
        {"a spoilt drop record",
         {"1"},
         [this] { dir.write("BBS/NODE1/SXDOOR.1", std::string(10, '\0')); },
         100,
         {"node 1 kzd-dezi: Runtime error 100: Disk read error: C:\\BBS\\NODE1\\SXDOOR.1"}},
    };
    std::vector<std::string> expected = {"node 3 kzd-dezi: an earlier visit's"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.setUp();
        DoorOptions options;
        options.stderrUnread = true;
        DoorRun result = run(row.args, options);
        EXPECT_EQ(result.exitCode, row.exitCode);
        expected.insert(expected.end(), row.logged.begin(), row.logged.end());
        std::vector<std::string> logged = logLines(dir.read("door.log"));
        ASSERT_EQ(logged.size(), expected.size()) << dir.read("door.log");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(logged[i].starts_with(expected[i]))
                << logged[i] << "\nexpected " << expected[i];
        }
    }
}

TEST_F(DoorLog, ALogThatCannotBeOpenedIsSaidOnStderrAndTheDoorRunsOn) {
    std::filesystem::create_directory(dir / "folder.log");
    env["DOOR_LOG"] = (dir / "folder.log").string();
    env["DOOR_COM1"] = "fd:9";
    DoorRun result = run({"1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.errorOutput, "kzd-dezi: DOOR_LOG " + (dir / "folder.log").string() +
                                                 " cannot be opened to append to: Is a "
                                                 "directory; reports go to stderr alone\n"))
        << result.errorOutput;
    EXPECT_TRUE(contains(result.errorOutput, "kzd-dezi: DOOR_COM1: descriptor 9"))
        << "the door ran on to its port: " << result.errorOutput;
}

}  // namespace
