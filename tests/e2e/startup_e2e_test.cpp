// The real kzd-dezi as a BBS starts it, watched on a pseudo-terminal.
#include <algorithm>
#include <filesystem>

#include "tests/e2e/door_fixture.h"

namespace {

TEST_F(DoorProgram, NoNodeNumberShowsTheUsage) {
    DoorRun result = run({});
    EXPECT_EQ(result.exitCode, 0);
    Screen screen = screenOf(result);
    EXPECT_EQ(screen.row(1), "KZD-DEZI Door Kit 0.1 - Belvix System/X Wall Door");
    EXPECT_EQ(screen.row(2), rule);
    EXPECT_EQ(screen.row(3), "Usage  : DOORNAME <Node Number>");
}

TEST_F(DoorProgram, MissingConfigurationIsNamed) {
    env["SYSTEM"] = "c:\\bbs";
    DoorRun result = run({"1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(screenOf(result).row(3), square + "File Not Found: C:\\BBS\\CONFIG.1");
}

TEST_F(DoorProgram, HeadlessFailureGoesToStandardError) {
    env["DOOR_CONSOLE"] = "none";
    DoorRun result = run({"0"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.consoleBytes.empty());
    EXPECT_NE(result.errorOutput.find("Invalid Node Number!"), std::string::npos)
        << result.errorOutput;
}

TEST_F(DoorProgram, LocalSessionStartsAndWritesTheDropFileBack) {
    writeNode({"--handle=Ann Other", "--location=Tallinn", "--securityLevel=30",
               "--secondsLeft=1200", "--localMode=true", "--statusLineOn=true", "--graphics=ANS",
               "--statusForeground=15", "--statusBackground=1"});
    // Bytes no field names come back as they were.
    std::filesystem::path dropPath = dir / "BBS" / "NODE1" / "SXDOOR.1";
    std::string before = dir.read("BBS/NODE1/SXDOOR.1");
    before[1000] = '\x5A';
    before += std::string(100, '\x77');  // longer than the record
    dir.write("BBS/NODE1/SXDOOR.1", before);

    // The sysop at the BBS machine is the caller; Alt-X ends the visit.
    DoorOptions options;
    bool pressed = false;
    options.whileRunning = [&](int, const DoorRun& soFar) {
        if (!pressed && soFar.consoleBytes.find("QUIT") != std::string::npos) {
            pressed = true;
            ASSERT_EQ(write(soFar.consoleFd, "\x1bx", 2), 2);
        }
    };
    DoorRun result = run({"1"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    Screen screen = screenOf(result);
    EXPECT_EQ(screen.row(1).substr(0, 9), "Ann Other");
    EXPECT_NE(screen.row(1).find("SecLvl:[30 ]"), std::string::npos) << screen.row(1);
    EXPECT_NE(screen.row(1).find("Flags:[Ascqf-]"), std::string::npos) << screen.row(1);
    EXPECT_EQ(screen.row(2).substr(0, 7), "Tallinn");
    bool shownSession = false;
    for (int r = 3; r <= 25; ++r) {
        shownSession |= screen.row(r).find("Belvix System/X Wall") != std::string::npos;
    }
    EXPECT_TRUE(shownSession);

    std::string after = dir.read("BBS/NODE1/SXDOOR.1");
    ASSERT_EQ(after.size(), 1453u);
    DoorDropRecord record;
    std::memcpy(&record, after.data(), sizeof record);
    EXPECT_LE(std::int32_t(record.secondsLeft), 1200);
    EXPECT_GE(std::int32_t(record.secondsLeft), 1190);
    std::string expected = before.substr(0, 1453);
    std::memcpy(expected.data() + 368, after.data() + 368, 4);
    EXPECT_EQ(after, expected);
}

TEST_F(DoorProgram, ADropFileThatCannotBeWrittenStaysAsTheBbsWroteIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime writes a file of its own before main, which "
                    "the file size limit forbids";
#endif
    // One second left: the visit ends when it is up, with the record's time
    // left changed to 0, which must then be written back (a record the visit
    // left as it was is not written at all).
    writeNode({"--handle=Ann Other", "--secondsLeft=1", "--localMode=true"});
    std::filesystem::permissions(dir / "BBS" / "NODE1" / "SXDOOR.1", std::filesystem::perms(0640));
    const std::string before = dir.read("BBS/NODE1/SXDOOR.1");
    const std::string report = "Runtime error 101: Disk write error: C:\\BBS\\NODE1\\SXDOOR.1";
    // Room for part of the record, or for none of it; the report on the
    // sysop's screen, or on stderr when there is none (a console socket with
    // no console attached).
    struct Case {
        std::uint64_t fileSizeLimit;
        bool headless;
    } cases[] = {{1024, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSizeLimit);
        dir.write("BBS/NODE1/SXDOOR.1", before);
        DoorOptions options;
        options.fileSizeLimit = c.fileSizeLimit;
        if (c.headless) {
            options.env["DOOR_CONSOLE"] = "socket:" + (dir / "node1.console").string();
        }
        DoorRun result = run({"1"}, options);
        EXPECT_EQ(result.exitCode, 101) << result.errorOutput;
        if (c.headless) {
            EXPECT_NE(result.errorOutput.find(report), std::string::npos) << result.errorOutput;
        } else {
            Screen screen = screenOf(result);
            EXPECT_NE(std::find(screen.rows.begin(), screen.rows.end(), report), screen.rows.end());
        }
        EXPECT_TRUE(dir.read("BBS/NODE1/SXDOOR.1") == before)
            << "SXDOOR.1 is now " << dir.read("BBS/NODE1/SXDOOR.1").size() << " bytes";
        EXPECT_EQ(std::filesystem::status(dir / "BBS" / "NODE1" / "SXDOOR.1").permissions(),
                  std::filesystem::perms(0640));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "BBS" / "NODE1")) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"SXDOOR.1"});
    }
}

TEST_F(DoorProgram, RemoteCallerWithoutAWireFailsToOpenThePort) {
    writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200"});
    std::string before = dir.read("BBS/NODE1/SXDOOR.1");
    DoorRun result = run({"1"});
    EXPECT_EQ(result.exitCode, 0);
    Screen screen = screenOf(result);
    bool shown = false;
    for (int r = 1; r <= 26; ++r) {
        shown |= screen.row(r) == square + "Failed to open port: 8906";
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), before);
}

TEST_F(RemoteDoorProgram, CarrierLossEndsTheVisitWithTheDropFileWritten) {
    DoorRun result = runRemote([&](int, const DoorRun& soFar) {
        if (line[0] >= 0 && waiting(soFar)) {
            close(line[0]);  // the caller hangs up
            line[0] = -1;
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(waiting(result)) << "start-up opened COM1 through the driver";
    DoorDropRecord record = dropOnDisk();
    EXPECT_TRUE(record.carrierLost);
    EXPECT_GE(std::int32_t(record.secondsLeft), 890);
}

TEST_F(RemoteDoorProgram, SysopAltXEndsTheVisitWithTheCallerStillOn) {
    bool pressed = false;
    DoorRun result = runRemote([&](int, const DoorRun& soFar) {
        if (!pressed && waiting(soFar)) {
            pressed = true;
            ASSERT_EQ(write(soFar.consoleFd, "\x1bx", 2), 2);  // Alt-X on the sysop's terminal
        }
    });
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

}  // namespace
