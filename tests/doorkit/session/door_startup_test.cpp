// Start-up from the command line and the BBS's files, and the door's exit.
#include <gtest/gtest.h>

#include <random>

#include "doorkit/session/capture.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/colour_output.h"
#include "tests/doorkit/session/session_fixture.h"

namespace {

const std::string rule(75, '-');

std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

class DoorStartup : public SessionTest {
protected:
    // The failure screen: banner, rule, then the message's lines.
    void expectFailureScreen(const std::vector<std::string>& message) {
        EXPECT_EQ(trimmed(machine.screenRow(1)), doorKitBanner);
        EXPECT_LE(std::string(doorKitBanner).size(), 75u);
        EXPECT_EQ(trimmed(machine.screenRow(2)), rule);
        for (std::size_t i = 0; i < message.size(); ++i) {
            EXPECT_EQ(trimmed(machine.screenRow(3 + static_cast<int>(i))), message[i]);
        }
        EXPECT_EQ(trimmed(machine.screenRow(3 + static_cast<int>(message.size()))), "");
    }
};

TEST_F(DoorStartup, FailuresShowTheirMessageAndEndWithZero) {
    const std::string sq = "\xFE ";
    const struct {
        std::vector<std::string> params;
        const char* system;
        bool configPresent;
        bool dropPresent;
        std::vector<std::string> message;
    } cases[] = {
        // The usage message comes first, even with SYSTEM unset.
        {{}, "", false, false, {"Usage  : DOORNAME <Node Number>"}},
        {{"0"}, "C:\\BBS", true, true, {sq + "Invalid Node Number!"}},
        {{"256"}, "C:\\BBS", true, true, {sq + "Invalid Node Number!"}},
        {{"-1"}, "C:\\BBS", true, true, {sq + "Invalid Node Number!"}},
        {{"3x"}, "", true, true, {sq + "Invalid Node Number!"}},
        {{"3"},
         "",
         true,
         true,
         {sq + "You Must have enviroment SYSTEM set to point to your bbs path!",
          sq + "Example: SET SYSTEM=C:\\BBS\\"}},
        {{"3"}, "c:\\bbs", false, true, {sq + "File Not Found: C:\\BBS\\CONFIG.3"}},
        {{"3"}, "c:\\bbs\\", false, false, {sq + "File Not Found: C:\\BBS\\CONFIG.3"}},
        {{"3"}, "C:\\BBS", true, false, {sq + "File Not Found: C:\\BBS\\TEMP\\SXDOOR.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message[0]);
        TempDir fresh;
        machine.pc.video.fill(blankCell);
        machine.wiring.env["DOOR_DRIVE_C"] = fresh.path().string();
        machine.wiring.params = c.params;
        machine.wiring.env["SYSTEM"] = c.system;
        config.dropFileDir.set("c:\\bbs\\temp");
        std::filesystem::create_directories(fresh / "BBS" / "TEMP");
        if (c.configPresent) {
            fresh.write("BBS/CONFIG.3", bytesOf(&config, sizeof config));
        }
        if (c.dropPresent) {
            fresh.write("BBS/TEMP/SXDOOR.3", bytesOf(&drop, sizeof drop));
        }
        resetDoorKit();
        EXPECT_EQ(start(), 0);
        expectFailureScreen(c.message);
        if (c.dropPresent) {
            EXPECT_EQ(fresh.read("BBS/TEMP/SXDOOR.3"), bytesOf(&drop, sizeof drop))
                << "a failed start leaves the drop file as the BBS wrote it";
        }
    }
}

TEST_F(DoorStartup, NodeNumbersAndTheirFileNames) {
    const struct {
        const char* param;
        int node;
    } cases[] = {{"255", 255}, {"$0A", 10}, {"1", 1}, {"  12", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        resetDoorKit();
        machine.wiring.params = {c.param};
        std::string name = std::to_string(c.node);
        writeConfig("BBS/CONFIG." + name);
        writeDrop("BBS/TEMP/SXDOOR." + name);
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(session.node, c.node);
        EXPECT_EQ(session.dropFilePath, "C:\\BBS\\TEMP\\SXDOOR." + name);
    }
}

TEST_F(DoorStartup, SystemWithAndWithoutTrailingBackslash) {
    writeFiles();
    for (const char* system : {"C:\\BBS", "C:\\BBS\\"}) {
        SCOPED_TRACE(system);
        resetDoorKit();
        machine.wiring.env["SYSTEM"] = system;
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(session.systemDir, "C:\\BBS\\");
    }
}

// SYSTEM holds 80 characters; past them, backslashes only are cut, and
// anything else would name another folder.
TEST_F(DoorStartup, SystemIsEightyCharactersAtMost) {
    const std::string eighty = "C:\\" + std::string(77, 'D');
    const struct {
        std::string system;
        bool refused;
    } cases[] = {
        {eighty, false},      {eighty + "\\", false}, {eighty + std::string(200, '\\'), false},
        {eighty + "D", true}, {eighty + "\\D", true}, {eighty + std::string(220, 'D'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system.size());
        resetDoorKit();
        machine.pc.video.fill(blankCell);
        machine.wiring.env["SYSTEM"] = c.system;
        if (c.refused) {
            EXPECT_EQ(start(), 0);
            expectFailureScreen({"\xFE SYSTEM is " + std::to_string(c.system.size()) +
                                 " characters long; the door takes 80 at most"});
        } else {
            start();
            EXPECT_EQ(session.systemDir, eighty) << "no room is left for a backslash";
        }
    }
}

TEST_F(DoorStartup, DropFileComesBackAsExactly1453BytesWithUnnamedBytesKept) {
    std::mt19937 random(7);
    std::string bytes(1600, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random());
    }
    DoorDropRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    record.localMode.raw = 2;  // any non-zero byte is true, and stays as it was
    record.captureOn = false;
    record.statusLineOn = false;
    record.secondsLeft = 900;
    std::memcpy(bytes.data(), &record, sizeof record);
    dir.write("BBS/TEMP/SXDOOR.3", bytes);
    writeConfig();

    machine.wiring.setTicks(1000);
    EXPECT_EQ(machine.run([&] {
        startDoorKit();
        machine.wiring.advanceMs(70000);
        doorExit();
        programEnd(0);
    }),
              0);

    std::string after = dropFile();
    ASSERT_EQ(after.size(), 1453u);
    DoorDropRecord expected = record;
    expected.secondsLeft = 830;
    EXPECT_EQ(after, bytesOf(&expected, sizeof expected));
}

TEST_F(DoorStartup, DoorExitStoresTheTimeLeftAfterSysopChanges) {
    writeFiles();
    machine.wiring.setTicks(5000);
    EXPECT_EQ(machine.run([&] {
        startDoorKit();
        adjustTimeLeft(300);
        adjustTimeLeft(300);
        adjustTimeLeft(-300);
        machine.wiring.advanceMs(30000);
        doorExit();
        programEnd(0);
    }),
              0);
    EXPECT_EQ(dropOnDisk().secondsLeft, 600 + 300 - 30);
}

TEST_F(DoorStartup, ShortRecordsEndWithReadErrorAndLongConfigIsAccepted) {
    std::string configBytes = bytesOf(&config, sizeof config);
    std::string dropBytes = bytesOf(&drop, sizeof drop);

    dir.write("BBS/CONFIG.3", configBytes.substr(0, 9999));
    dir.write("BBS/TEMP/SXDOOR.3", dropBytes);
    EXPECT_EQ(start(), 100);
    EXPECT_EQ(dropFile(), dropBytes);

    resetDoorKit();
    dir.write("BBS/CONFIG.3", configBytes + std::string(2000, 'x'));
    dir.write("BBS/TEMP/SXDOOR.3", dropBytes.substr(0, 1452));
    EXPECT_EQ(start(), 100);

    resetDoorKit();
    dir.write("BBS/TEMP/SXDOOR.3", dropBytes);
    EXPECT_EQ(start(), -1);
}

TEST_F(DoorStartup, GraphicsModeIsAnsiOnlyForExactlyAns) {
    const struct {
        const char* graphics;
        const char* mode;
    } cases[] = {{"ANS", "ANS"}, {"ans", "ASC"}, {"ASC", "ASC"}, {"", "ASC"}, {"AN", "ASC"}};
    writeConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graphics);
        resetDoorKit();
        drop.graphics.set(c.graphics);
        writeDrop();
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(session.graphicsMode, c.mode);
    }
}

TEST_F(DoorStartup, CursorKeepsItsScreenPosition) {
    const struct {
        bool statusLine;
        int column, row;
        int windowTop, screenColumn, screenRow;
        int trackedColumn, trackedRow;  // where the door's output goes on
    } cases[] = {
        {true, 5, 10, 3, 5, 10, 5, 10},
        {false, 5, 10, 1, 1, 10, 5, 10},  // a line break leaves it at column 1 of its row
        // Rows 1 and 2 lie outside the window: output starts at its top left.
        {true, 7, 1, 3, 1, 3, 1, 3},
        {true, 9, 2, 3, 1, 3, 1, 3},
        {false, 7, 1, 1, 1, 2, 7, 1},
    };
    writeConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.statusLine << " " << c.column << "," << c.row);
        resetDoorKit();
        drop.statusLineOn = c.statusLine;
        writeDrop();
        consoleSetWindow(1, 1, 80, 25);
        consoleMoveTo(c.column, c.row);
        EXPECT_EQ(start(), -1);
        EXPECT_EQ(machine.pc.console.windowTop(), c.windowTop);
        EXPECT_EQ(machine.pc.console.windowBottom(), 25);
        EXPECT_EQ(machine.pc.video.cursorColumn() + 1, c.screenColumn);
        EXPECT_EQ(machine.pc.video.cursorRow() + 1, c.screenRow);
        EXPECT_EQ(session.cursorColumn, c.trackedColumn);
        EXPECT_EQ(session.cursorRow, c.trackedRow);
        EXPECT_EQ(session.screenRows, 25);
    }
}

// A BBS that leaves its cursor at the top of the screen: the first text
// goes below the status line, never over it.
TEST_F(DoorStartup, TheFirstTextAfterACursorOnTheStatusRowsStaysBelowThem) {
    drop.statusLineOn = true;
    writeFiles();
    consoleMoveTo(7, 2);
    ASSERT_EQ(start(), -1);
    const std::string statusRows = machine.screenRow(1) + machine.screenRow(2);
    EXPECT_EQ(machine.run([] { writeColour("first"); }), -1);
    EXPECT_EQ(machine.screenRow(1) + machine.screenRow(2), statusRows);
    EXPECT_EQ(machine.screenRow(3).substr(0, 5), "first");
    EXPECT_EQ(machine.pc.video.cursorRow() + 1, 3);
    EXPECT_EQ(machine.pc.video.cursorColumn() + 1, 6);
}

TEST_F(DoorStartup, StatusLineIsDrawnAtStart) {
    drop.statusLineOn = true;
    writeFiles();
    EXPECT_EQ(start(), -1);
    std::string row1 = machine.screenRow(1);
    EXPECT_EQ(row1.substr(0, 28), "Ann Other" + std::string(19, ' '));
    EXPECT_EQ(row1.substr(29, 12), "SecLvl:[20 ]");
    EXPECT_EQ(row1.substr(42, 17), "Left: 10         ");
    EXPECT_EQ(row1.substr(60, 14), "Flags:[Ascqf-]");
    EXPECT_EQ(machine.screenRow(2).substr(29, 12), "CnfAxs:[ABC]");
    EXPECT_EQ(machine.attributeAt(1, 1), 0x1F);
    EXPECT_EQ(machine.attributeAt(80, 2), 0x1F);
}

TEST_F(DoorStartup, TicksAreTakenAtStart) {
    writeFiles();
    machine.wiring.setTicks(4321);
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(session.sessionStartTick, 4321);
    EXPECT_EQ(session.lastActivityTick, 4321);
    EXPECT_EQ(session.statusRefreshTick, 4321);
    EXPECT_FALSE(session.twoMinuteWarned);
}

// Counts every call that reaches the serial layer's table.
int serialCalls = 0;

void countSerialCalls() {
    portOps.openPort = [](ComPort*&, std::uint8_t, std::uint16_t, std::uint16_t) {
        ++serialCalls;
        portStatus = statusNotSupported;
    };
    portOps.setPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
        ++serialCalls;
    };
    portOps.closePort = [](ComPort*&) { ++serialCalls; };
    portOps.setLine = [](ComPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
        ++serialCalls;
    };
}

TEST_F(DoorStartup, LocalCallerNeverTouchesTheSerialLayer) {
    writeFiles();
    serialCalls = 0;
    countSerialCalls();
    EXPECT_EQ(startAndExit(), 0);
    EXPECT_EQ(serialCalls, 0);
}

TEST_F(DoorStartup, RemoteCallerWithoutADriverFailsToOpenThePort) {
    portOpsInit();  // the table's defaults alone: no UART driver behind them
    drop.localMode = false;
    writeFiles();
    consoleWrite("BBS screen");
    consoleLineEnd();
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(trimmed(machine.screenRow(1)), "BBS screen") << "the screen is not cleared";
    EXPECT_EQ(trimmed(machine.screenRow(2)), "\xFE Failed to open port: 8905");
    EXPECT_EQ(session.portOpenResult, statusNotSupported);
    EXPECT_EQ(session.port, nullptr);
    EXPECT_EQ(dropFile(), bytesOf(&drop, sizeof drop));
}

TEST_F(DoorStartup, PortNumberOutsideOneToEightIsReportedWithoutTheSerialLayer) {
    drop.localMode = false;
    writeDrop();
    for (std::uint8_t comPort : {0, 9, 255}) {
        SCOPED_TRACE(comPort);
        resetDoorKit();
        config.comPort = comPort;
        writeConfig();
        serialCalls = 0;
        countSerialCalls();
        machine.pc.video.fill(blankCell);
        consoleSetWindow(1, 1, 80, 25);
        EXPECT_EQ(start(), 0);
        EXPECT_EQ(trimmed(machine.screenRow(1)), "\xFE Failed to open port: 8906");
        EXPECT_EQ(serialCalls, 0);
    }
}

TEST_F(DoorStartup, PortSetUpFollowsTheConfiguration) {
    // A stand-in driver that records what start-up asks of it.
    static std::vector<std::string> calls;
    static ComPort port;
    calls.clear();
    portOps.setPortResources = [](std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                                  std::uint8_t vector) {
        calls.push_back("resources " + std::to_string(index) + " " + std::to_string(base) + " " +
                        std::to_string(irq) + " " + std::to_string(vector));
    };
    portOps.openPort = [](ComPort*& p, std::uint8_t index, std::uint16_t in, std::uint16_t out) {
        portStatus = statusOk;
        p = &port;
        port.options = defaultOptions | secondPic;
        calls.push_back("open " + std::to_string(index) + " " + std::to_string(in) + " " +
                        std::to_string(out));
    };
    portOps.setLine = [](ComPort*, std::int32_t baud, std::uint8_t parity, std::uint8_t data,
                         std::uint8_t stop) {
        calls.push_back("line " + std::to_string(baud) + " " + std::to_string(parity) + " " +
                        std::to_string(data) + " " + std::to_string(stop));
    };
    portOps.setModemLines = [](ComPort* p, bool dtr, bool rts) {
        p->mcrShadow = static_cast<std::uint8_t>((dtr ? mcrDataTerminalReady : 0) |
                                                 (rts ? mcrRequestToSend : 0) | 0x08);
        calls.push_back(std::string("lines ") + (dtr ? "DTR" : "dtr") + " " +
                        (rts ? "RTS" : "rts"));
    };
    portOps.setHardwareFlow = [](ComPort*, bool enable, std::uint16_t stopAt,
                                 std::uint16_t resumeAt, std::uint16_t lineOptions) {
        calls.push_back(std::string("flow ") + (enable ? "on " : "off ") + std::to_string(stopAt) +
                        " " + std::to_string(resumeAt) + " " + std::to_string(lineOptions));
    };

    drop.localMode = false;
    config.comPort = 2;
    config.portBaseText.set("$2F8");
    config.portIrq = 5;
    config.portVectorText.set("269");  // 10Dh: the low byte is taken
    writeFiles();
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(calls, (std::vector<std::string>{"resources 1 760 5 13", "open 1 1000 1000",
                                               "line 19200 0 8 1", "lines DTR rts", "lines DTR RTS",
                                               // The caller held with RTS alone, at three
                                               // quarters of the receive buffer.
                                               "flow on 750 250 2"}));
    EXPECT_EQ(port.options, 0x0047 | secondPic) << "close neither restores nor drops the lines";
    EXPECT_EQ(session.portIndex, 1);

    calls.clear();
    resetDoorKit();
    config.portBaseText.set("2F8");  // no dollar sign: no number, the default stays
    config.portVectorText.set("x");
    writeConfig();
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(calls[0], "resources 1 0 5 0");
}

// A local visit with the local screen shown nowhere could only wait out the
// idle limit: it is turned away at once, with nothing opened and the drop
// file as the BBS wrote it. A remote caller needs no local console.
TEST_F(DoorStartup, ALocalVisitWithNoConsoleEndsAtOnce) {
    machine.wiring.consolePresent = false;
    drop.captureOn = true;
    writeFiles();
    EXPECT_EQ(start(), 0);
    expectFailureScreen({std::string("\xFE ") + noConsoleForALocalVisit});
    ASSERT_EQ(machine.wiring.reports.size(), 1u);
    EXPECT_EQ(machine.wiring.reports[0], std::string("\xFE ") + noConsoleForALocalVisit);
    EXPECT_EQ(dropFile(), bytesOf(&drop, sizeof drop));
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "CAP" / "SXCAP3.CAP"))
        << "no capture file is opened";

    resetDoorKit();
    machine.wiring.reports.clear();
    drop.localMode = false;
    drop.captureOn = false;
    writeDrop();
    EXPECT_EQ(start(), 0) << "the bench has no UART on COM1";
    EXPECT_EQ(machine.wiring.reports, std::vector<std::string>{"\xFE Failed to open port: 8906"})
        << "past the check, to the caller's port";
}

TEST_F(DoorStartup, CaptureFileOpensAtStartAndClosesAtExit) {
    drop.captureOn = true;
    writeFiles();
    std::string earlier = "earlier visit\r\n";
    dir.write("BBS/CAP/SXCAP3.CAP", earlier + "\x1A");
    EXPECT_EQ(machine.run([] {
        startDoorKit();
        captureText("new text");
        doorExit();
        programEnd(0);
    }),
              0);
    EXPECT_EQ(dir.read("BBS/CAP/SXCAP3.CAP"), earlier + "new text");
    EXPECT_TRUE(dropOnDisk().captureOn);
}

TEST_F(DoorStartup, CaptureToggledTwiceKeepsTextFromBeforeAndAfter) {
    drop.captureOn = true;
    writeFiles();
    EXPECT_EQ(machine.run([] {
        startDoorKit();
        captureText("one ");
        toggleCapture();
        captureText("lost ");
        toggleCapture();
        captureText("two");
        doorExit();
        programEnd(0);
    }),
              0);
    EXPECT_EQ(dir.read("BBS/CAP/SXCAP3.CAP"), "one two");
}

TEST_F(DoorStartup, CaptureOffLeavesNoFile) {
    writeFiles();
    EXPECT_EQ(startAndExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "CAP" / "SXCAP3.CAP"));
}

TEST_F(DoorStartup, CaptureFolderMissingIsARuntimeErrorAndTheDropFileStays) {
    drop.captureOn = true;
    config.captureDir.set("C:\\NOWHERE");
    writeFiles();
    EXPECT_EQ(startAndExit(), 3);
    EXPECT_EQ(dropFile(), bytesOf(&drop, sizeof drop));
}

}  // namespace
