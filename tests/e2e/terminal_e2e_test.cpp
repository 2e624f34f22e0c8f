// The door's terminal with the real binary: an ANSI caller on a socket pair
// whose screen is read through libvterm, and the sysop's pseudo-terminal.
#include <signal.h>

#include "tests/e2e/door_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DoorTerminal : public RemoteDoorProgram {
protected:
    DoorTerminal() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann", "--graphics=ANS", "--statusLineOn=true",
                   "--statusForeground=15", "--statusBackground=1"});
    }

    // The caller's screen: 80 by 24, as a telnet client shows it.
    std::vector<std::string> callerScreen() {
        VtScreen terminal(24, 80);
        terminal.feed(callerReads());
        std::vector<std::string> rows;
        for (int r = 0; r < 24; ++r) {
            std::string text = terminal.rowText(r);
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back(text);
        }
        return rows;
    }
};

// The add screen's field: what the caller types is echoed on the caller's
// screen (read through libvterm) and the sysop's, where the dots were.
TEST_F(DoorTerminal, TypedTextIsEchoedOnBothScreens) {
    DoorScript script({
        {.awaited = "QUIT", .keys = "\r", .shownOn = Side::sysop},  // ADD A LINE
        {"]", "hello, sysop"},
        {.awaited = "sysop", .action = [this](const DoorRun&) { callerHangsUp(); }},
    });
    DoorRun result = runRemote(following(script));
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    ASSERT_TRUE(script.done()) << script.whereItStopped() << "\n" << callerBytes;
    std::vector<std::string> caller = callerScreen();
    EXPECT_EQ(caller[10].substr(0, 14), "[hello, sysop.");
    // The sysop sees the same row two lower, under the status line.
    Screen sysop = screenOf(result);
    EXPECT_EQ(sysop.row(1).substr(0, 10), "Remote Ann");
    EXPECT_EQ(sysop.row(13).substr(0, 14), "[hello, sysop.");
    EXPECT_TRUE(dropOnDisk().carrierLost);
    EXPECT_EQ(dir.read("door/kzd-dezi.log"), "") << "nothing saved";
}

TEST_F(DoorTerminal, TheSysopsPgUpAndF10) {
    auto statusLine = [this](const DoorRun& soFar) { return screenOf(soFar).row(1); };
    DoorScript script(onTheSysopsTerminal({
        {.awaited = "QUIT",
         .keys = "\x1b[5~",  // PgUp
         .action =
             [&](const DoorRun& soFar) {
                 EXPECT_TRUE(contains(statusLine(soFar), "Left: 15")) << statusLine(soFar);
             }},
        {.keys = "\x1b[21~",  // F10
         .ready = [&](const DoorRun& soFar) { return contains(statusLine(soFar), "Left: 20"); }},
        {.keys = "\x1bh",  // Alt-H
         .ready = [&](const DoorRun& soFar) { return statusLine(soFar).empty(); }},
    }));
    DoorRun result = runRemote(following(script));
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(script.done()) << script.whereItStopped();
    DoorDropRecord drop = dropOnDisk();
    EXPECT_GE(std::int32_t(drop.secondsLeft), 1190) << "five minutes given";
    EXPECT_FALSE(drop.statusLineOn) << "F10's choice goes back to the BBS";
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_TRUE(callerReads().find("Left") == std::string::npos) << "the caller sees no status";
}

// Minutes pass in a moment: the door's monotonic clock steps on cue.
TEST_F(DoorTerminal, TheTwoMinuteWarningAndTheIdleEnd) {
    writeNode({"--secondsLeft=130"});
    std::filesystem::path cue = stepClocksOnCue(0, 15);
    // Once the main screen is up, the clocks step; the caller hangs up on
    // the warning.
    auto stepTheClocks = [&](const DoorRun&) { dir.write(cue.filename().string(), ""); };
    DoorScript warning({
        {.awaited = "QUIT", .shownOn = Side::sysop, .action = stepTheClocks},
        {.awaited = "minutes left", .action = [this](const DoorRun&) { callerHangsUp(); }},
    });
    DoorRun warned = runRemote(following(warning));
    EXPECT_TRUE(warning.done()) << warning.whereItStopped() << "\n" << callerBytes;
    EXPECT_EQ(warned.exitCode, 0) << warned.errorOutput;
    bool shown = false;
    for (const std::string& row : callerScreen()) {
        shown |= row == "Warning only 2 minutes left!!!";
    }
    EXPECT_TRUE(shown) << callerBytes;

    // Five minutes without a key: the caller is put out, the drop file
    // written back with the time left at that moment.
    writeNode({"--secondsLeft=900", "--carrierLost=false"});
    close(line[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    callerBytes.clear();
    cue = stepClocksOnCue(0, 301);
    DoorScript idling({{.awaited = "QUIT", .shownOn = Side::sysop, .action = stepTheClocks}});
    DoorRun idle = runRemote(following(idling));
    EXPECT_TRUE(idling.done()) << idling.whereItStopped();
    EXPECT_EQ(idle.exitCode, 0) << idle.errorOutput;
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_LE(std::int32_t(drop.secondsLeft), 900 - 301);
    EXPECT_GE(std::int32_t(drop.secondsLeft), 900 - 310);
}

// A local caller's door asked to end by the BBS ends as the sysop's Alt-H.
TEST_F(DoorProgram, ASignalEndsALocalVisitAsAltHDoes) {
    writeNode({"--localMode=true", "--secondsLeft=600", "--carrierLost=false"});
    bool sent = false;
    DoorOptions options;
    options.whileRunning = [&](int pid, const DoorRun& soFar) {
        if (!sent && contains(soFar.consoleBytes, "QUIT")) {
            sent = true;
            signalDoor(pid, SIGTERM);
        }
    };
    DoorRun result = run({"1"}, options);
    EXPECT_TRUE(sent);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_LT(result.msFromSignalToEnd, 2000);
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_GE(std::int32_t(drop.secondsLeft), 590) << "the drop file was written back";
    EXPECT_TRUE(result.consoleRestored);
}

}  // namespace
