// The wall door with the real binary and a remote caller on a socket pair,
// the caller's screen read through libvterm.
#include <regex>

#include "tests/e2e/door_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// `count` cells of a row from a column (0-based), one character each.
std::string cells(const VtScreen& screen, int row, int column, int count) {
    std::string text;
    for (int c = column; c < column + count; ++c) {
        text += utf8(screen.cell(row, c).character);
    }
    return text;
}

class WallProgram : public RemoteDoorProgram {
protected:
    WallProgram() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann", "--location=Tartu", "--graphics=ANS",
                   "--securityLevel=10"});
        dir.write("door/kzd-dezi.dat", numberedWall());
    }

    // The caller hangs up once the main screen has come in full.
    DoorRun hangingUpAtTheMenu() {
        DoorScript script({atTheMenu("")});
        DoorRun result =
            runRemote(following(script, [this](int, const DoorRun&) { callerHangsUp(); }));
        EXPECT_TRUE(script.done()) << script.whereItStopped() << "\n" << callerBytes;
        return result;
    }
};

TEST_F(WallProgram, TheMainScreenAsTheCallerSeesIt) {
    DoorRun result = hangingUpAtTheMenu();
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    VtScreen caller(25, 80);
    caller.feed(callerBytes);
    EXPECT_EQ(cells(caller, 1, 9, 20), "Belvix System/X Wall");
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(cells(caller, i + 4, 0, 18),
                  "      wall line " + std::to_string(i) + (i < 10 ? " " : ""))
            << "wall line " << i << " on row " << i + 5 << " from column 7";
    }
    // The menu items in their columns, ADD A LINE highlighted in 1B: bright
    // cyan on blue; the others in 03, cyan.
    EXPECT_EQ(cells(caller, 19, 14, 10), "ADD A LINE");
    EXPECT_EQ(cells(caller, 19, 33, 3), "WHO");
    EXPECT_EQ(cells(caller, 19, 45, 6), "DELETE");
    EXPECT_EQ(cells(caller, 19, 60, 4), "QUIT");
    VtCell highlighted = caller.cell(19, 14);
    EXPECT_EQ(highlighted.background, 4);
    EXPECT_EQ(highlighted.foreground % 8, 6);
    EXPECT_TRUE(highlighted.bold || highlighted.foreground == 14);
    VtCell who = caller.cell(19, 33);
    EXPECT_EQ(who.foreground, 6);
    EXPECT_FALSE(who.bold);
    EXPECT_NE(who.background, 4);
}

TEST_F(WallProgram, AFullAddEndsTheVisitWithTheClosingCredit) {
    DoorScript script(addingALine("hello from the caller"));
    DoorRun result = runRemote(following(script));
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(script.done()) << script.whereItStopped() << "\n" << callerBytes;
    callerReads();
    EXPECT_TRUE(contains(callerBytes, "Bye now!")) << "the closing credit";
    std::string wall = dir.read("door/kzd-dezi.dat");
    EXPECT_TRUE(contains(wall, "wall line 11\r\nhello from the caller\r\nwho 2\r\n")) << wall;
    EXPECT_FALSE(contains(wall, "wall line 1\r\n")) << "the oldest line left the wall";
    // The handle's field of 11 bytes: the value, then the NUL the record
    // holds after it.
    const char who[] = "@X07Remote Ann\0  @X08Location:@X07 Tartu";
    EXPECT_TRUE(contains(wall, std::string(who, sizeof who - 1)));
    EXPECT_EQ(std::count(wall.begin(), wall.end(), '\n'), 22);
    std::string log = dir.read("door/kzd-dezi.log");
    EXPECT_EQ(log.substr(0, 31), "Line Added:  Handle: Remote Ann");
    EXPECT_TRUE(contains(log, " Line: hello from the caller\r\n"));
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_GE(std::int32_t(drop.secondsLeft), 890) << "the drop file was written back";
}

// A caller on a UTF-8 terminal over telnet (`utf8`), whose client ends a
// line with a lone LF: the header's art arrives as its Unicode characters,
// and what the caller types is stored in the code page.
TEST_F(WallProgram, AUtf8CallerSeesTheArtAndWritesInTheCodePage) {
    env["DOOR_COM1"] = "fd:3,telnet,utf8";
    std::string screenBytes;
    std::vector<Step> steps = addingALine("Café ─ naïve €", "\n");
    steps.front().action = [&](const DoorRun&) { screenBytes = callerBytes; };
    DoorScript script(steps);
    DoorRun result = runRemote(following(script));
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_TRUE(script.done()) << "every lone LF was an ENTER: " << script.whereItStopped();
    VtScreen caller(25, 80);
    caller.feed(screenBytes);
    EXPECT_EQ(cells(caller, 1, 9, 23), "Belvix System/X Wall  \u2556") << "B7h, the dot";
    const std::string menu = cells(caller, 19, 0, 80);
    EXPECT_TRUE(contains(menu, "\u00BD")) << menu;  // ABh before the highlighted item
    EXPECT_TRUE(contains(menu, "\u2557")) << menu;  // BBh after it
    std::string wall = dir.read("door/kzd-dezi.dat");
    EXPECT_TRUE(contains(wall, "wall line 11\r\nCaf\x82 \xC4 na\x8Bve ?\r\n")) << wall;
}

// A caller without ANSI gets plain text: the only escape sequences are the
// clear screen with its cursor home, and the cursor positions.
TEST_F(WallProgram, APlainCallerGetsNoColourSequences) {
    writeNode({"--graphics=ASC"});
    DoorRun result = hangingUpAtTheMenu();
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    const std::regex allowed("\x1b\\[(2J\x1b\\[H|[0-9]+;[0-9]+H)");
    std::size_t escapes = 0;
    for (std::size_t at = callerBytes.find('\x1b'); at != std::string::npos;
         at = callerBytes.find('\x1b', at + 1)) {
        ++escapes;
        std::smatch match;
        std::string rest = callerBytes.substr(at, 12);
        EXPECT_TRUE(std::regex_search(rest, match, allowed) && match.position(0) == 0)
            << "at byte " << at << ": " << rest.substr(1);
        if (!match.empty() && match.position(0) == 0) {
            at += static_cast<std::size_t>(match.length(0)) - 1;  // the home of a clear
        }
    }
    EXPECT_GT(escapes, 10u);
    EXPECT_TRUE(contains(callerBytes, "Belvix System/X Wall"));
    EXPECT_TRUE(contains(callerBytes, "ADD A LINE"));
}

}  // namespace
