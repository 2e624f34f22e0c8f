// The wall door as a caller's terminal of today shows it: libvterm as it is,
// which (as xterm does) leaves the cursor where it stood on ESC[2J, started
// with the cursor on row 4 below a telnet client's banner.
#include <gtest/gtest.h>

#include <deque>

#include "tests/app/wall_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

const std::string enter = "\r";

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
    int cursorRow = 0;
    int cursorColumn = 0;

    const std::string& row(int r) const { return rows.at(static_cast<std::size_t>(r)); }
    // `count` characters of a row from a column (0-based), blanks included.
    std::string cells(int r, int column, int count) const {
        std::string text = row(r);
        text.resize(static_cast<std::size_t>(screenColumns), ' ');
        return text.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(count));
    }
};

CallerScreen look(const VtScreen& screen) {
    CallerScreen shown;
    for (int r = 0; r < screenRows; ++r) {
        std::string text;
        for (int c = 0; c < screenColumns; ++c) {
            const char32_t character = screen.cell(r, c).character;
            text += character < 0x80 ? static_cast<char>(character) : '?';
        }
        text.erase(text.find_last_not_of(' ') + 1);
        shown.rows.push_back(text);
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
        std::deque<std::string> left(steps.begin(), steps.end());
        atEachKeyWait([&] {
            const std::string got = callerGot();
            callerBytes += got;
            terminal.feed(got);
            screens.push_back(look(terminal));
            if (left.empty()) {
                return false;
            }
            callerTypes(left.front());
            left.pop_front();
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

}  // namespace
