// The wall door's screens and files together, on the bench, with an ANSI
// caller on COM1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "app/add_line.h"
#include "app/button_bar.h"
#include "app/main_screen.h"
#include "app/screen_parts.h"
#include "app/wall_file.h"
#include "tests/app/wall_fixture.h"
#include "tests/support/child_process.h"

namespace {

const std::string enter = "\r";
const std::string date = "24/12/2026";
const std::string clock = "04:09";
const std::string signedWho = "  @X08Handle: @X07Ann Other    @X08Location:@X07 Tallinn, Esto" +
                              std::string(" @X08Date: @X07") + date + "  @X08Time: @X07" + clock;
const std::string anonymousWho =
    "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous     @X08Date: @X07" + date +
    "  @X08Time: @X07" + clock;

std::vector<std::string> numberedWall(int who = 0) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 11; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    for (int i = 1; i <= 11; ++i) {
        lines.push_back(who ? "who " + std::to_string(i) : "");
    }
    return lines;
}

TEST(WallDoorHelpers, TwoDigitsAndPositions) {
    EXPECT_EQ(twoDigits(7), "07");
    EXPECT_EQ(twoDigits(0), "00");
    EXPECT_EQ(twoDigits(12), "12");
    EXPECT_EQ(twoDigits(100), "100");
    EXPECT_EQ(twoDigits(1998), "1998");
    EXPECT_EQ(std::string_view(headerCredit).size(), 15u);
    EXPECT_EQ(std::string_view(programmerCredit).size(), 20u);
    EXPECT_EQ(std::string_view(closingCredit).size(), 49u);
}

class WallDoor : public WallDoorTest {};

// The configuration's first item, and what the door makes of it.
TEST_F(WallDoor, TheDeleteLevelFromTheConfigurationFile) {
    struct Case {
        const char* content;  // nullptr: no file
        int code;             // the door's end: -1 when it read a level
        int level;
    };
    const Case cases[] = {
        {"0", -1, 0},        {"", -1, 0},
        {"  \r\n\t", -1, 0}, {"255\r\n; who may delete\r\nnot read", -1, 255},
        {"300", -1, 44},     {"$FF", -1, 255},
        {"-1", -1, 255},     {"+$1F comment", -1, 31},
        {"sysops", 106, 0},  {"4294967296", 106, 0},
        {nullptr, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "missing");
        std::filesystem::remove(dir / "door" / "kzd-dezi.cnf");
        if (c.content) {
            dir.write("door/kzd-dezi.cnf", c.content);
        }
        std::uint8_t level = 0;
        int code = door([&] { level = readDeleteLevel(); });
        EXPECT_EQ(code, c.code);
        if (c.code < 0) {
            EXPECT_EQ(level, c.level);
        }
    }
}

TEST_F(WallDoor, TheMainScreen) {
    writeWall(numberedWall());
    drop.statusLineOn = true;
    EXPECT_EQ(play({}), 0);
    // The local screen, two rows lower under the status line.
    EXPECT_NE(row(4).find("Belvix System/X Wall"), std::string::npos);
    EXPECT_EQ(row(4).substr(9, 20), "Belvix System/X Wall");
    EXPECT_EQ(static_cast<unsigned char>(row(4)[31]), 0xB7);
    EXPECT_EQ(static_cast<unsigned char>(row(4)[48]), 0xB7);
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(row(i + 7), "      line " + std::to_string(i)) << i;
    }
    for (int r : {3, 4, 18, 19}) {
        EXPECT_EQ(row(r + 2).size(), 79u) << "row " << r << " of the art";
    }
    // The menu bar: the items in place, ADD A LINE highlighted.
    std::string bar = row(22);
    EXPECT_EQ(bar.substr(14, 10), "ADD A LINE");
    EXPECT_EQ(bar.substr(33, 3), "WHO");
    EXPECT_EQ(bar.substr(45, 6), "DELETE");
    EXPECT_EQ(bar.substr(60, 4), "QUIT");
    EXPECT_EQ(machine.attributeAt(15, 22), 0x1B);
    EXPECT_EQ(machine.attributeAt(34, 22), 0x03);
    EXPECT_EQ(machine.attributeAt(9, 22), 0x05) << "the left cap";
}

// Left and right along the menu, stopping at the ends; every bar 69
// columns with its item highlighted in 1B.
TEST_F(WallDoor, MenuMovesAndTheirEnds) {
    struct Case {
        std::vector<std::string> keys;
        int highlightedColumn;  // where the highlighted item starts
    };
    const Case cases[] = {
        {{left}, 15},
        {{right}, 34},
        {{right, right}, 46},
        {{right, right, right}, 61},
        {{right, right, right, right}, 61},
        {{right, left}, 15},
        {{right, up, down, escape, "x"}, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        EXPECT_EQ(play(c.keys), 0);
        std::string bar = row(20);
        EXPECT_EQ(bar.size(), 69u);
        EXPECT_EQ(machine.attributeAt(c.highlightedColumn, 20), 0x1B);
        for (int column : {15, 34, 46, 61}) {
            if (column != c.highlightedColumn) {
                EXPECT_EQ(machine.attributeAt(column, 20), 0x03) << column;
            }
        }
    }
}

TEST_F(WallDoor, EnterOnDeleteBelowTheLevelDoesNothing) {
    dir.write("door/kzd-dezi.cnf", "50");
    writeWall(numberedWall(1));
    std::string before = wallFile();
    EXPECT_EQ(play({right, right, enter, enter}), 0);
    EXPECT_EQ(wallFile(), before);
    EXPECT_EQ(sent().find("Press ENTER in the Line"), std::string::npos);
    EXPECT_EQ(machine.attributeAt(46, 20), 0x1B) << "the bar stays on DELETE";
}

TEST_F(WallDoor, AnEmptyWallShowsElevenEmptyRows) {
    EXPECT_EQ(play({}), 0);
    for (int r = 6; r <= 16; ++r) {
        EXPECT_EQ(row(r), "") << r;
    }
}

TEST_F(WallDoor, LongLines) {
    std::vector<std::string> lines = numberedWall();
    lines[0] = std::string(76, 'w');   // runs past column 80, not cut
    lines[1] = std::string(300, 'q');  // read as its first 255
    writeWall(lines);
    EXPECT_EQ(play({}), 0);
    EXPECT_EQ(row(6), "      " + std::string(74, 'w'));
    EXPECT_EQ(row(7).substr(0, 2), "ww") << "wrapped, then the next line's position";
    WallFile wall;
    door([&] { wall = readWallFile(); });
    EXPECT_EQ(wall.line(2).size(), 255u);
    EXPECT_EQ(wall.line(3), "line 3") << "the next line reads normally";
}

// Adding a line: the wall moves up by one, the who line and the log record
// byte for byte, signed or anonymous.
TEST_F(WallDoor, AddingALineSignedOrAnonymous) {
    for (bool anonymous : {false, true}) {
        SCOPED_TRACE(anonymous ? "anonymous" : "signed");
        writeWall(numberedWall(1));
        dir.write("door/kzd-dezi.log", "before\r\n");
        std::vector<std::string> keys = {enter, "hello @X0Ewall", enter, enter};
        if (anonymous) {
            keys.push_back(right);
        }
        keys.push_back(enter);
        EXPECT_EQ(play(keys), 0);
        for (int i = 1; i <= 10; ++i) {
            EXPECT_EQ(wallLine(i), "line " + std::to_string(i + 1));
            EXPECT_EQ(wallLine(11 + i), "who " + std::to_string(i + 1));
        }
        EXPECT_EQ(wallLine(11), "hello @X0Ewall");
        EXPECT_EQ(wallLine(22), anonymous ? anonymousWho : signedWho);
        EXPECT_EQ(wallFileLines(), 22);
        // The log names the caller, anonymous line or not.
        EXPECT_EQ(logFile(),
                  "before\r\nLine Added:  Handle: Ann Other    Location: Tallinn, Esto"
                  "\r\nDate: " +
                      date + "  Time: " + clock + " Line: hello @X0Ewall\r\n");
        EXPECT_NE(sent().find(closingCredit), std::string::npos) << "the door ended after it";
        EXPECT_FALSE(dropOnDisk().carrierLost);
    }
}

// The handle and location are fixed-width fields of the drop record: what
// follows a shorter value in it shows too, except the bytes that would split
// the wall file's lines, which show as blanks.
TEST_F(WallDoor, FixedWidthFieldsShowTheRecordsBytesButNeverALineEnd) {
    drop.handle.set("Ann Oth");
    fillAfterHandle("er\r\n");
    drop.location.set("Tartu");
    std::memcpy(drop.location.chars + 5,
                "\x1A"
                "burg",
                5);  // then "sto" of the old value
    writeWall(numberedWall(1));
    EXPECT_EQ(play({enter, "x", enter, enter, enter}), 0);
    std::string who = wallLine(22);
    EXPECT_NE(who.find("@X07Ann Other  "), std::string::npos) << who;
    EXPECT_NE(who.find("@X07 Tartu burgsto @X08Date"), std::string::npos) << who;
    EXPECT_EQ(wallFile().find('\x1A'), std::string::npos);
    const std::string log = logFile();
    EXPECT_NE(log.find("Handle: Ann Other    Location: Tartu burgsto\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "a two-line record";
}

TEST_F(WallDoor, AbortAndAnEmptyTextChangeNothing) {
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{enter, enter},                         // empty text
          std::vector<std::string>{enter, "never", enter, right, enter},  // ABORT
          std::vector<std::string>{enter, "never", enter, escape, right, enter}}) {
        writeWall(numberedWall(1));
        std::string before = wallFile();
        EXPECT_EQ(play(keys), 0);
        EXPECT_EQ(wallFile(), before);
        EXPECT_EQ(logFile(), "");
        EXPECT_EQ(machine.attributeAt(15, 20), 0x1B) << "back at the menu, ADD A LINE";
    }
}

TEST_F(WallDoor, AFullLineFillsTheFieldUpToItsBracket) {
    EXPECT_EQ(play({enter, std::string(80, 'z'), enter, right, enter}), 0);
    // Seen on the add screen before ABORT took the caller back: the menu is
    // drawn again, so look at what was sent.
    EXPECT_NE(sent().find(std::string(76, 'z')), std::string::npos);
    EXPECT_EQ(sent().find(std::string(77, 'z')), std::string::npos);
}

// The log is written after the wall on an add, before it on a delete: a
// missing log leaves the wall changed, or unchanged.
TEST_F(WallDoor, AMissingLog) {
    writeWall(numberedWall(1));
    std::filesystem::remove(dir / "door" / "kzd-dezi.log");
    EXPECT_EQ(play({enter, "new", enter, enter, enter}), 2);
    EXPECT_EQ(wallLine(11), "new");

    writeWall(numberedWall(1));
    std::string before = wallFile();
    EXPECT_EQ(play({right, right, enter, enter}), 2);
    EXPECT_EQ(wallFile(), before);
}

// A wall that cannot be rewritten (here past a file size limit the log is
// well under) ends the door with the disk's run-time error: the deletion's
// record, written first, is taken back, the addition's never written, and
// both files are left byte for byte as they were.
TEST_F(WallDoor, AWallThatCannotBeWrittenLeavesTheLogAsItWas) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"deleting a line", {right, right, enter, enter}},
        {"adding a line", {enter, "new", enter, enter, enter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeWall(numberedWall(1));
        dir.write("door/kzd-dezi.log", "before\r\n");
        const std::string wallBefore = wallFile();
        // The new wall, with a deleting handle or a signed who line, is
        // longer than the limit; the log with a record more is not. The
        // limit in a child: the test itself must not live with it.
        ASSERT_LT(wallBefore.size(), 200u);
        ChildProcess node([&](ChildReport&) {
            // Past the limit a write fails with EFBIG instead of the signal.
            ::signal(SIGXFSZ, SIG_IGN);
            onceStarted = [] {
                rlimit limited{200, 200};
                ::setrlimit(RLIMIT_FSIZE, &limited);
            };
            return play(c.keys);
        });
        EXPECT_EQ(node.wait(), 101);
        EXPECT_EQ(wallFile(), wallBefore);
        EXPECT_EQ(logFile(), "before\r\n");
    }
}

TEST_F(WallDoor, TheWhoViewOfAShortFile) {
    writeWall({"only", "two"});
    EXPECT_EQ(play({right, enter, " "}), 0);
    EXPECT_NE(sent().find("Space to Resume"), std::string::npos);
    for (int r = 6; r <= 16; ++r) {
        EXPECT_EQ(row(r), r == 6 ? "      only" : r == 7 ? "      two" : "") << r;
    }
    EXPECT_EQ(machine.attributeAt(34, 20), 0x1B) << "back with WHO highlighted";
}

TEST_F(WallDoor, TheWhoViewShowsTheWhoLines) {
    std::vector<std::string> lines = numberedWall();
    lines[11] = signedWho;
    writeWall(lines);
    // Looked at while the pause waits: the caller hangs up there.
    EXPECT_EQ(play({right, enter}), 0);
    EXPECT_EQ(row(6).substr(0, 30), "  Handle: Ann Other    Locatio");
    EXPECT_EQ(machine.attributeAt(3, 6), 0x08);
    EXPECT_EQ(machine.attributeAt(11, 6), 0x07);
}

TEST_F(WallDoor, TheMainScreenAfterTheWhoViewShowsTheWallAsItIsThen) {
    writeWall({"before the pause", "two"});
    // Another node adds a line while the caller reads the who lines.
    duringPlay = [this] { writeWall({"another node's line", "before the pause"}); };
    EXPECT_EQ(play({right, enter, duringPlayStep, " "}), 0);
    EXPECT_EQ(row(6), "      another node's line");
    EXPECT_EQ(row(7), "      before the pause");
    EXPECT_EQ(machine.attributeAt(34, 20), 0x1B) << "back with WHO highlighted";
}

struct DeleteCase {
    const char* what;
    std::vector<std::string> keys;  // after the menu's DELETE
    int deleted;                    // the wall line deleted, 0 for none
};

TEST_F(WallDoor, DeletingALine) {
    std::vector<std::string> toTheLast(10, down);
    toTheLast.push_back(down);  // past row 11: a remote down there leaves as ESC does
    std::vector<std::string> toLineEleven(10, down);
    toLineEleven.push_back(enter);
    const DeleteCase cases[] = {
        {"ENTER at once", {enter}, 1},
        {"ESC", {escape}, 0},
        {"down twice", {down, down, enter}, 3},
        {"down to row 11", toLineEleven, 11},
        {"a remote down on row 11 leaves", toTheLast, 0},
        {"a remote up on row 1 leaves", {up}, 0},
        {"a remote left leaves", {left}, 0},
        {"up again after down", {down, up, enter}, 1},
        // The sysop's own cursor keys move the bar and never leave.
        {"the sysop's up on row 1, left and right",
         {local(scanCode::up), local(scanCode::left), local(scanCode::right), enter},
         1},
        {"the sysop's down past row 11",
         {local(scanCode::down), local(scanCode::down), local(scanCode::down),
          local(scanCode::down), local(scanCode::down), local(scanCode::down),
          local(scanCode::down), local(scanCode::down), local(scanCode::down),
          local(scanCode::down), local(scanCode::down), enter},
         11},
        {"the sysop's ESC", {localEscape}, 0},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string>& keys = c.keys;
        const int deleted = c.deleted;
        std::vector<std::string> wall = numberedWall(1);
        writeWall(wall);
        dir.write("door/kzd-dezi.log", "");
        std::vector<std::string> all = {right, right, enter};
        all.insert(all.end(), keys.begin(), keys.end());
        EXPECT_EQ(play(all), 0);
        for (int i = 1; i <= 11; ++i) {
            if (i == deleted) {
                EXPECT_EQ(wallLine(i), "Line Deleted By Ann Other");
                EXPECT_EQ(wallLine(11 + i), anonymousWho);
            } else {
                EXPECT_EQ(wallLine(i), "line " + std::to_string(i));
                EXPECT_EQ(wallLine(11 + i), "who " + std::to_string(i));
            }
        }
        EXPECT_EQ(logFile(), deleted ? "Line Deleted By Ann Other:line " + std::to_string(deleted) +
                                           "\r\nDate: " + date + "  Time: " + clock + "\r\n"
                                     : "");
    }
}

TEST_F(WallDoor, TheDeleteBarAndItsMoves) {
    std::vector<std::string> lines = numberedWall(1);
    lines[1] = "@X0Ecolour";
    writeWall(lines);
    EXPECT_EQ(play({right, right, enter, down}), 0);
    // Row 6 left behind: six blanks and its text; row 7 under the bar, its
    // colour code shown as characters, blanks to column 79.
    EXPECT_EQ(row(6), "      line 1");
    EXPECT_EQ(machine.attributeAt(7, 6), 0x07);
    EXPECT_EQ(row(7), "      @X0Ecolour");
    EXPECT_EQ(machine.attributeAt(7, 7), 0x70);
    EXPECT_EQ(machine.attributeAt(79, 7), 0x70) << "the bar keeps its width";
    EXPECT_NE(row(20).find("Press ENTER in the Line to delete, or Press ESC to QUIT"),
              std::string::npos);
}

// A handle with a line end in it would split the wall file's lines: the
// deleted line and the log record show it as a blank.
TEST_F(WallDoor, ADeletingHandleNeverSplitsALine) {
    drop.handle.set("Ann\rOther\x1A");
    writeWall(numberedWall(1));
    EXPECT_EQ(play({right, right, enter, enter}), 0);
    EXPECT_EQ(wallLine(1), "Line Deleted By Ann Other ");
    EXPECT_EQ(wallFileLines(), 22);
    EXPECT_EQ(logFile(),
              "Line Deleted By Ann Other :line 1\r\nDate: " + date + "  Time: " + clock + "\r\n");
}

TEST_F(WallDoor, DeletingAnEmptyLineOrADeletedOne) {
    std::vector<std::string> lines = numberedWall(1);
    lines[0] = "";
    writeWall(lines);
    EXPECT_EQ(play({right, right, enter, enter}), 0);
    EXPECT_EQ(wallLine(1), "Line Deleted By Ann Other");
    EXPECT_EQ(logFile().substr(0, 27), "Line Deleted By Ann Other:\r");
    EXPECT_EQ(play({right, right, enter, enter}), 0);
    EXPECT_NE(logFile().find("Ann Other:Line Deleted By Ann Other\r\n"), std::string::npos);
}

TEST_F(WallDoor, QuitEndsWithTheClosingCredit) {
    EXPECT_EQ(play({right, right, right, enter}), 0);
    EXPECT_NE(sent().find(std::string("\x1b[32m") + closingCredit), std::string::npos);
    EXPECT_NE(sent().find(std::string("\x1b[1;30m") + closingCredit), std::string::npos);
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

// Two nodes adding at the same moment: both lines reach the wall, in some
// order, and the file keeps its 22 lines.
TEST_F(WallDoor, TwoProcessesAddingAtOnceBothGetTheirLine) {
    writeWall(numberedWall(1));
    constexpr int adds = 40;
    auto node = [&](char name) {
        for (int i = 0; i < adds; ++i) {
            door([&] {
                changeWall([&](WallFile& wall) {
                    for (int l = 1; l < wallLineCount; ++l) {
                        wall.line(l) = wall.line(l + 1);
                    }
                    wall.line(wallLineCount) = Text(std::string(1, name) + std::to_string(i));
                });
            });
        }
    };
    pid_t child = fork();
    if (child == 0) {
        node('b');
        _exit(0);
    }
    node('a');
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The last eleven adds of both are on the wall, each node's in its own
    // order, and the file is whole.
    int a = 0, b = 0;
    for (int l = 1; l <= 11; ++l) {
        std::string line = wallLine(l);
        ASSERT_FALSE(line.empty()) << l;
        (line[0] == 'a' ? a : b) += 1;
    }
    EXPECT_EQ(a + b, 11);
    EXPECT_EQ(wallFileLines(), 22);
    EXPECT_TRUE(wallLine(11) == "a39" || wallLine(11) == "b39") << wallLine(11);
}

}  // namespace
