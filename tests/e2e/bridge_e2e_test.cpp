// kzd-dezi-bridge started as a BBS starts a door: a DOOR32.SYS naming the
// caller's telnet socket, inherited as descriptor 3, and the real door
// behind the bridge. The BBS's own CONFIG.1 and SXDOOR.1 (for "Remote Ann")
// and its SYSTEM and DOOR_COM1 stay in the environment, so a door that read
// them instead of the bridge's would show another caller on a plain line.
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
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        fs::create_directories(dir / "temp1");
        dir.write("temp1/DOOR32.SYS", text);
    }

    // The bridge on node 1, named with the drop file in lower case as a
    // BBS's menu may name it; `callerFd` becomes its descriptor 3.
    DoorRun runBridge(int callerFd, std::function<void(int pid, const DoorRun&)> whileRunning) {
        DoorOptions options;
        options.callerFd = callerFd;
        options.whileRunning = std::move(whileRunning);
        return runInDoorFolder(builtProgram("tools/kzd-dezi-bridge"),
                               {"--door", builtProgram("app/kzd-dezi"), "--work-dir",
                                (dir / "work").string(), (dir / "temp1/door32.sys").string(), "1"},
                               options);
    }

    bool callerHasTheMenu() {
        return contains(callerReads(), "QUIT") && contains(callerBytes, "}");
    }
};

TEST_F(BridgeProgram, ACallerOnTheInheritedTelnetSocketAddsALine) {
    int step = 0;
    DoorRun result = runBridge(line[1], [&](int, const DoorRun&) {
        callerReads();
        if (step == 0 && callerHasTheMenu()) {
            // ADD A LINE, with ENTER as CR NUL
            callerSends(doSuppressGoAhead + std::string("\r\0", 2));
            step = 1;
        } else if (step == 1 && contains(callerBytes, "]")) {
            callerSends("hello over telnet\r\n");
            step = 2;
        } else if (step == 2 && contains(callerBytes, "SAVE")) {
            callerSends(std::string("\r\0", 2));
            step = 3;
        } else if (step == 3 && contains(callerBytes, "REAL HANDLE")) {
            callerSends("\r\n");
            step = 4;
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_EQ(step, 4);
    callerReads();
    EXPECT_TRUE(contains(callerBytes, willSuppressGoAhead)) << "the door speaks telnet";
    EXPECT_TRUE(contains(callerBytes, "Bye now!"));

    std::string wall = dir.read("door/kzd-dezi.dat");
    EXPECT_TRUE(contains(wall, "wall line 11\r\nhello over telnet\r\nwho 2\r\n")) << wall;
    EXPECT_TRUE(contains(wall, "@X07Telnet Tom")) << "the handle from the DOOR32.SYS";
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

}  // namespace
