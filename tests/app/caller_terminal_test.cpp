// The wall door as a caller's terminal of today shows it: libvterm as it is,
// which (as xterm does) leaves the cursor where it stood on ESC[2J, started
// with the cursor on row 4 below a telnet client's banner. Also what the
// caller's Backspace key (DEL) and a record's NUL-padded fields leave on the
// caller's line, the capture, the wall and the log.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "tests/app/wall_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

const std::string enter = "\r";
const std::string date = "24/12/2026";
const std::string clock = "04:09";
const std::string capture = "BBS/CAP/SXCAP3.CAP";

// What a telnet client prints before the door's first byte; the cursor is
// left on row 4.
constexpr const char* clientBanner =
    "Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n";

constexpr int screenRows = 25;
constexpr int screenColumns = 80;

std::vector<std::string> numberedWall() {
    std::vector<std::string> lines;
    for (int i = 1; i <= 11; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    for (int i = 1; i <= 11; ++i) {
        lines.push_back("who " + std::to_string(i));
    }
    return lines;
}

// The caller's screen at one moment: its rows (0-based), one byte a cell
// ("?" for a character beyond ASCII), trailing blanks cut, and the cursor.
struct CallerScreen {
    std::vector<std::string> rows;
    // Each cell's foreground, row by row (-1: the terminal's default).
    std::vector<std::vector<int>> foregrounds;
    int cursorRow = 0;
    int cursorColumn = 0;

    const std::string& row(int r) const { return rows.at(static_cast<std::size_t>(r)); }
    // `count` characters of a row from a column (0-based), blanks included.
    std::string cells(int r, int column, int count) const {
        std::string text = row(r);
        text.resize(static_cast<std::size_t>(screenColumns), ' ');
        return text.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(count));
    }
    int foreground(int r, int column) const {
        return foregrounds.at(static_cast<std::size_t>(r)).at(static_cast<std::size_t>(column));
    }
};

CallerScreen look(const VtScreen& screen) {
    CallerScreen shown;
    for (int r = 0; r < screenRows; ++r) {
        std::string text;
        std::vector<int> foregrounds;
        for (int c = 0; c < screenColumns; ++c) {
            const VtCell cell = screen.cell(r, c);
            text += cell.character < 0x80 ? static_cast<char>(cell.character) : '?';
            foregrounds.push_back(cell.foreground);
        }
        text.erase(text.find_last_not_of(' ') + 1);
        shown.rows.push_back(text);
        shown.foregrounds.push_back(foregrounds);
    }
    shown.cursorRow = screen.cursorRow();
    shown.cursorColumn = screen.cursorColumn();
    return shown;
}

class CallerTerminal : public WallDoorTest {
protected:
    // Runs the wall door with the caller's bytes going into a terminal that
    // showed the client's banner first. Each time the door waits for keys the
    // caller's screen is kept in `screens`, then the next step is typed; at
    // the wait after the last step the caller hangs up. Gives the exit code.
    int visit(std::vector<std::string> steps) {
        startSession();
        VtScreen terminal(screenRows, screenColumns);
        terminal.feed(clientBanner);
        screens.clear();
        callerBytes.clear();
        std::deque<std::string> stepsLeft(steps.begin(), steps.end());
        atEachKeyWait([&] {
            const std::string got = callerGot();
            callerBytes += got;
            terminal.feed(got);
            screens.push_back(look(terminal));
            if (stepsLeft.empty()) {
                return false;
            }
            callerTypes(stepsLeft.front());
            stepsLeft.pop_front();
            return true;
        });
        int code = door([] { runWallDoor(); });
        const std::string got = callerGot();
        callerBytes += got;
        terminal.feed(got);
        return code;
    }

    std::vector<CallerScreen> screens;
    std::string callerBytes;
};

// The main screen from the top left, whatever the terminal showed before.
void expectTheMainScreen(const CallerScreen& s) {
    EXPECT_EQ(s.cells(0, 73, 2), "__") << "the art's top row on row 1";
    EXPECT_EQ(s.cells(1, 9, 20), "Belvix System/X Wall");
    for (int i = 1; i <= 11; ++i) {
        EXPECT_EQ(s.row(i + 4), "      line " + std::to_string(i)) << "wall line " << i;
    }
    EXPECT_EQ(s.cells(19, 14, 10), "ADD A LINE");
    EXPECT_EQ(s.cells(19, 33, 3), "WHO");
    EXPECT_EQ(s.cells(19, 45, 6), "DELETE");
    EXPECT_EQ(s.cells(19, 60, 4), "QUIT");
    for (int r = 0; r < screenRows; ++r) {
        EXPECT_EQ(s.row(r).find("Connected"), std::string::npos) << "the banner is gone: " << r;
    }
}

// The main screen, the who view and the main screen again, each at its
// rows and columns, for an ANSI and a plain caller.
TEST_F(CallerTerminal, EveryScreenStartsAtTheTopLeft) {
    for (const char* graphics : {"ANS", "ASC"}) {
        SCOPED_TRACE(graphics);
        drop.graphics.set(graphics);
        writeWall(numberedWall());
        // The bar to WHO, ENTER, and the space that ends the pause.
        ASSERT_EQ(visit({right, enter, " "}), 0);
        ASSERT_EQ(screens.size(), 4u);
        {
            SCOPED_TRACE("the main screen");
            expectTheMainScreen(screens[0]);
        }
        {
            SCOPED_TRACE("the who view");
            const CallerScreen& who = screens[2];
            EXPECT_EQ(who.cells(1, 9, 20), "Belvix System/X Wall");
            for (int i = 1; i <= 11; ++i) {
                EXPECT_EQ(who.row(i + 4), "who " + std::to_string(i)) << "who line " << i;
            }
            EXPECT_EQ(who.row(19), "(Pause)...Space to Resume:");
            EXPECT_EQ(who.cursorRow, 19);
            EXPECT_EQ(who.cursorColumn, 27);
        }
        {
            SCOPED_TRACE("back at the main screen");
            expectTheMainScreen(screens[3]);
            EXPECT_EQ(screens[3].row(19).find("Pause"), std::string::npos);
        }
        // A clear is ESC[2J and ESC[H together, each time.
        std::size_t clears = 0;
        for (std::size_t at = callerBytes.find("\x1b[2J"); at != std::string::npos;
             at = callerBytes.find("\x1b[2J", at + 1)) {
            EXPECT_EQ(callerBytes.substr(at, 7), "\x1b[2J\x1b[H") << "at byte " << at;
            ++clears;
        }
        EXPECT_EQ(clears, 3u) << "the main screen, the who view and the main screen again";
    }
}

// A clear token in a stored wall line or who line is shown as the
// characters it is stored with, at their columns and in the colour in force
// there, on the main screen, the who view and the delete screen; the rest of
// the wall stays in view, and the only clears the caller gets are the door's
// own.
TEST_F(CallerTerminal, StoredClearTokensShowAsStored) {
    // Colours as the terminal's palette numbers them.
    constexpr int red = 1;
    constexpr int green = 2;
    // The colour the door writes a line in: grey for a wall line, cyan for
    // a who line.
    constexpr int linesOwn = -2;
    struct Case {
        const char* stored;  // wall line 6 and, after "who ", who line 6
        const char* shown;
        int tokenColumn;  // of the token's "@" in `shown`, or -1
        int tokenColour;
        int lastColour;  // of the last character shown
    };
    const Case cases[] = {
        {"@CLS@ after", "@CLS@ after", 0, linesOwn, linesOwn},
        {"@cls@ after", "@cls@ after", 0, linesOwn, linesOwn},
        {"@CLS:A5@", "@CLS:A5@", 0, linesOwn, linesOwn},
        {"@X04red@CLS@@X02green", "red@CLS@green", 3, red, green},
        {"@X04red@X02green", "redgreen", -1, red, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<std::string> lines = numberedWall();
        lines[5] = c.stored;
        lines[16] = std::string("who ") + c.stored;
        writeWall(lines);
        const std::string before = wallFile();
        // WHO, the pause's end, then DELETE, the bar down to line 6, ESC.
        ASSERT_EQ(visit({right, enter, " ", right, enter, down, down, down, down, down, escape}),
                  0);
        ASSERT_EQ(screens.size(), 12u);
        const std::string shown = c.shown;
        const int width = static_cast<int>(shown.size());
        // Line 6 of the wall or the who lines from a column (0-based).
        auto expectLine = [&](const CallerScreen& s, int column, int ownColour) {
            auto colour = [&](int expected) { return expected == linesOwn ? ownColour : expected; };
            EXPECT_EQ(s.cells(0, 73, 2), "__") << "the header stays";
            EXPECT_EQ(s.cells(10, column, width), shown);
            if (c.tokenColumn >= 0) {
                EXPECT_EQ(s.foreground(10, column + c.tokenColumn), colour(c.tokenColour));
            }
            EXPECT_EQ(s.foreground(10, column + width - 1), colour(c.lastColour));
        };
        constexpr int grey = 7;
        constexpr int cyan = 6;
        {
            SCOPED_TRACE("the main screen");
            const CallerScreen& main = screens[0];
            expectLine(main, 6, grey);
            for (int i : {1, 5, 7, 11}) {
                EXPECT_EQ(main.row(i + 4), "      line " + std::to_string(i)) << "wall line " << i;
            }
            EXPECT_EQ(main.cells(19, 60, 4), "QUIT");
        }
        {
            SCOPED_TRACE("the who view");
            const CallerScreen& who = screens[2];
            expectLine(who, 4, cyan);
            for (int i : {1, 5, 7, 11}) {
                EXPECT_EQ(who.row(i + 4), "who " + std::to_string(i)) << "who line " << i;
            }
            EXPECT_EQ(who.row(19), "(Pause)...Space to Resume:");
        }
        {
            SCOPED_TRACE("back at the main screen, the delete screen, the main screen");
            expectLine(screens[3], 6, grey);
            expectLine(screens[5], 6, grey);
            expectLine(screens[11], 6, grey);
            EXPECT_EQ(screens[5].row(9), "      line 5");
            // The bar shows the line's characters as stored, codes and all.
            EXPECT_EQ(screens[10].row(10), std::string("      ") + c.stored);
            EXPECT_EQ(screens[10].row(9), "      line 5");
        }
        std::size_t clears = 0;
        for (std::size_t at = callerBytes.find("\x1b[2J"); at != std::string::npos;
             at = callerBytes.find("\x1b[2J", at + 1)) {
            ++clears;
        }
        EXPECT_EQ(clears, 5u) << "the main screen, the who view, the main screen, the delete "
                                 "screen and the main screen";
        EXPECT_EQ(wallFile(), before) << "showing a line changes nothing stored";
    }
}

// A handle holding a clear token, stored in the who line of the line its
// caller adds and in the wall line its caller deletes, is shown as stored
// to the next callers.
TEST_F(CallerTerminal, AHandleHoldingAClearShowsAsStored) {
    drop.handle.set("@cls@Eve");
    fillAfterHandle("   ");
    writeWall(numberedWall());
    auto clearsSent = [&] {
        std::size_t clears = 0;
        for (std::size_t at = callerBytes.find("\x1b[2J"); at != std::string::npos;
             at = callerBytes.find("\x1b[2J", at + 1)) {
            ++clears;
        }
        return clears;
    };
    ASSERT_EQ(visit({enter, "hi", enter, enter, enter}), 0);
    EXPECT_TRUE(wallLine(22).starts_with("  @X08Handle: @X07@cls@Eve     @X08Location:"))
        << wallLine(22);

    ASSERT_EQ(visit({right, enter}), 0);  // the caller hangs up in the who view's pause
    ASSERT_GE(screens.size(), 2u);
    const CallerScreen& who = screens.back();
    EXPECT_EQ(who.row(15).substr(0, 34), "  Handle: @cls@Eve     Location: T");
    EXPECT_EQ(who.row(14), "who 11") << "the who line above stays";
    EXPECT_EQ(clearsSent(), 2u) << "the main screen and the who view";

    // The bar down to line 11, ENTER: the line deleted, the main screen again.
    ASSERT_EQ(visit({right, right, enter, down, down, down, down, down, down, down, down, down,
                     down, enter}),
              0);
    EXPECT_EQ(wallLine(11), "Line Deleted By @cls@Eve");
    const CallerScreen& main = screens.back();
    EXPECT_EQ(main.row(15), "      Line Deleted By @cls@Eve");
    EXPECT_EQ(main.row(14), "      line 11");
    EXPECT_EQ(main.cells(19, 60, 4), "QUIT");
    EXPECT_EQ(clearsSent(), 3u) << "the main screen, the delete screen and the main screen";
}

// The caller's Backspace key sends DEL: on the add screen it edits the line
// as BS does, and only the text left reaches the wall, the log and the
// capture.
TEST_F(CallerTerminal, TheCallersDelEditsTheNewLine) {
    drop.captureOn = true;
    writeWall(numberedWall());
    // Two DELs on the empty field, then "helo" less "lo", and so on.
    const std::string typed = "\x7F\x7Fhelo\x7F\x7Flp me\x7F\x7F\x7F me";
    EXPECT_EQ(visit({enter, typed, enter, enter, enter}), 0);
    EXPECT_EQ(wallLine(11), "help me");
    EXPECT_NE(logFile().find(" Line: help me\r\n"), std::string::npos) << logFile();
    EXPECT_EQ(wallFile().find('\x7F'), std::string::npos);
    EXPECT_EQ(logFile().find('\x7F'), std::string::npos);
    EXPECT_EQ(callerBytes.find('\x7F'), std::string::npos);
    EXPECT_EQ(dir.read(capture).find('\x7F'), std::string::npos);
    // The echo: each DEL that found a character erased it as BS does.
    const std::string erasedOne = "\b \b \b \b";
    EXPECT_NE(callerBytes.find("helo" + erasedOne + erasedOne + "lp me" + erasedOne + erasedOne +
                               erasedOne + " me"),
              std::string::npos);
}

// A record whose handle and location are followed by NULs, as many BBSes
// leave them: the wall and the log keep the NULs, the caller and the
// capture get blanks in their place, and the who line's columns hold.
TEST_F(CallerTerminal, NulPaddedFieldsReachTheCallerAsBlanks) {
    drop.handle.set("Ann");
    std::memset(drop.handle.chars + 3, 0, sizeof drop.handle.chars - 3);
    drop.location.set("Tartu");
    std::memset(drop.location.chars + 5, 0, sizeof drop.location.chars - 5);
    drop.captureOn = true;
    writeWall(numberedWall());
    ASSERT_EQ(visit({enter, "hi", enter, enter, enter}), 0);

    const std::string handleField = "Ann" + std::string(8, '\0');
    const std::string locationField = "Tartu" + std::string(8, '\0');
    const std::string storedWho = "  @X08Handle: @X07" + handleField + "  @X08Location:@X07 " +
                                  locationField + " @X08Date: @X07" + date + "  @X08Time: @X07" +
                                  clock;
    EXPECT_EQ(wallLine(11), "hi");
    EXPECT_EQ(wallLine(22), storedWho);
    const std::string wallAfterAdd = wallFile();
    const std::string logAfterAdd = logFile();
    EXPECT_EQ(logAfterAdd, "Line Added:  Handle: " + handleField + "  Location: " + locationField +
                               "\r\nDate: " + date + "  Time: " + clock + " Line: hi\r\n");

    ASSERT_EQ(visit({right, enter}), 0);  // the caller hangs up in the who view's pause
    ASSERT_GE(screens.size(), 2u);
    const CallerScreen& who = screens.back();
    EXPECT_EQ(who.row(15), "  Handle: Ann" + std::string(8, ' ') + "  Location: Tartu" +
                               std::string(8, ' ') + " Date: " + date + "  Time: " + clock);
    EXPECT_EQ(who.cells(15, 23, 9), "Location:") << "column 24, after the 11 of the handle";
    EXPECT_EQ(who.cells(15, 47, 5), "Date:") << "column 48, after the 13 of the location";
    EXPECT_EQ(callerBytes.find('\0'), std::string::npos);

    const std::string captured = dir.read(capture);
    EXPECT_EQ(captured.find('\0'), std::string::npos);
    EXPECT_NE(captured.find("Ann" + std::string(10, ' ') + "\x1b[1;30mLocation:"),
              std::string::npos);
    EXPECT_NE(captured.find("Tartu" + std::string(9, ' ') + "\x1b[1;30mDate:"), std::string::npos);
    // Showing them changed nothing stored.
    EXPECT_EQ(wallFile(), wallAfterAdd);
    EXPECT_EQ(logFile(), logAfterAdd);
    const DoorDropRecord written = dropOnDisk();
    EXPECT_EQ(std::string(written.handle.chars, 11), handleField) << "the drop file keeps them";
    EXPECT_EQ(std::string(written.location.chars, 13), locationField);
}

}  // namespace
