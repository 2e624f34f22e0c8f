#include "platform/host/screen_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "tests/support/vterm_screen.h"

namespace {

// The ANSI palette index of each PC colour: the PC's colour bits are blue,
// green, red from bit 0; the ANSI ones red, green, blue. Bright colours are
// palette entries 8-15.
constexpr int ansiOfPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

std::uint16_t cellOf(std::uint8_t character, std::uint8_t attribute) {
    return static_cast<std::uint16_t>(character | (attribute << 8));
}

void writeText(VideoMemory& video, int row, int column, std::string_view text,
               std::uint8_t attribute = 0x07) {
    for (char c : text) {
        video.setCell(row, column++, cellOf(static_cast<std::uint8_t>(c), attribute));
    }
}

// Bytes the terminal would act on other than escape sequences: the renderer
// moves only by CR and sequences, and never sends a line feed that could scroll.
std::string strayControls(const std::string& bytes) {
    std::string stray;
    for (unsigned char c : bytes) {
        if ((c < 0x20 && c != 0x1B && c != '\r') || c == 0x7F) {
            stray += std::to_string(c) + ' ';
        }
    }
    return stray;
}

// Characters on screen for some code page 437 bytes, for video memory that
// uses only these.
struct Glyph {
    std::uint8_t byte;
    char32_t character;
};
constexpr Glyph someGlyphs[] = {
    {'A', U'A'},  {'z', U'z'},  {'#', U'#'},  {' ', U' '},  {0x00, U' '},
    {0xFF, U' '}, {0x01, U'☺'}, {0x1B, U'←'}, {0x0A, U'◙'}, {0x82, U'é'},
    {0xB0, U'░'}, {0xC4, U'─'}, {0xDB, U'█'}, {0xE1, U'ß'},
};

char32_t expectedCharacter(std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        return byte;
    }
    for (const Glyph& g : someGlyphs) {
        if (g.byte == byte) {
            return g.character;
        }
    }
    ADD_FAILURE() << "no expected glyph for byte " << int(byte);
    return 0;
}

// Every cell of the terminal shows the cell of video memory, and the cursor
// is the BIOS cursor.
void expectScreenShows(const VtScreen& vt, const VideoMemory& video, const std::string& when) {
    int wrong = 0;
    for (int row = 0; row < video.rows() && wrong < 5; ++row) {
        for (int column = 0; column < screenColumns && wrong < 5; ++column) {
            VtCell cell = vt.cell(row, column);
            std::uint8_t attribute = video.attribute(row, column);
            bool right = cell.character == expectedCharacter(video.character(row, column)) &&
                         cell.foreground == ansiOfPc[attribute & 0x0F] &&
                         cell.background == ansiOfPc[(attribute >> 4) & 7] &&
                         cell.blink == ((attribute & 0x80) != 0) && !cell.bold;
            if (!right) {
                ++wrong;
                ADD_FAILURE() << when << ": cell " << row << "," << column << " shows U+"
                              << std::hex << std::uint32_t(cell.character) << " fg " << std::dec
                              << cell.foreground << " bg " << cell.background << " blink "
                              << cell.blink << " for byte " << std::hex
                              << int(video.character(row, column)) << " attribute "
                              << int(attribute);
            }
        }
    }
    EXPECT_EQ(vt.cursorVisible(), video.cursorVisible()) << when;
    if (video.cursorVisible()) {
        EXPECT_EQ(vt.cursorRow(), video.cursorRow()) << when;
        EXPECT_EQ(vt.cursorColumn(), video.cursorColumn()) << when;
    }
}

TEST(ScreenRenderer, DrawsEveryCodePage437ByteAsItsGlyph) {
    VideoMemory video;
    for (int byte = 0; byte < 256; ++byte) {
        video.setCell(byte / screenColumns, byte % screenColumns,
                      cellOf(static_cast<std::uint8_t>(byte), 0x07));
    }
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    std::string bytes = renderer.frame(video);
    vt.feed(bytes);
    EXPECT_EQ(strayControls(bytes), "");

    struct {
        std::uint8_t byte;
        char32_t character;
    } const known[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x08, U'◘'}, {0x0A, U'◙'}, {0x0D, U'♪'},
        {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'},
        {0x80, U'Ç'}, {0x9B, U'¢'}, {0x9E, U'₧'}, {0xA8, U'¿'}, {0xB0, U'░'}, {0xB3, U'│'},
        {0xC4, U'─'}, {0xC9, U'╔'}, {0xCE, U'╬'}, {0xDB, U'█'}, {0xDF, U'▀'}, {0xE1, U'ß'},
        {0xE3, U'π'}, {0xEA, U'Ω'}, {0xF8, U'°'}, {0xFB, U'√'}, {0xFE, U'■'}, {0xFF, U' '},
    };
    for (const auto& k : known) {
        EXPECT_EQ(vt.cell(k.byte / screenColumns, k.byte % screenColumns).character, k.character)
            << "byte " << std::hex << int(k.byte);
    }

    // Each byte took exactly one cell, and only the three blanks look alike.
    std::set<char32_t> shown;
    for (int byte = 0; byte < 256; ++byte) {
        char32_t c = vt.cell(byte / screenColumns, byte % screenColumns).character;
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << "byte " << byte;
        shown.insert(c);
    }
    EXPECT_EQ(shown.size(), 254u);
    EXPECT_EQ(vt.cell(256 / screenColumns, 256 % screenColumns).character, U' ');
    EXPECT_EQ(vt.cursorRow(), 0);
    EXPECT_EQ(vt.cursorColumn(), 0);
}

TEST(ScreenRenderer, DrawsEveryAttributeInAnsiColours) {
    VideoMemory video;
    for (int attribute = 0; attribute < 256; ++attribute) {
        video.setCell(attribute / screenColumns, attribute % screenColumns,
                      cellOf('A', static_cast<std::uint8_t>(attribute)));
    }
    // A run of cells in one attribute after a blinking one, so the pen also
    // has to turn blinking off.
    writeText(video, 5, 0, "zz", 0x8C);
    writeText(video, 5, 2, "AA", 0x0C);
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    vt.feed(renderer.frame(video));
    expectScreenShows(vt, video, "all attributes");
}

TEST(ScreenRenderer, ChangedFramesLeaveTheNewScreen) {
    VideoMemory video;
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    std::mt19937 random(20261222);
    auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    auto randomCell = [&] {
        const Glyph& g = someGlyphs[pick(std::size(someGlyphs))];
        return cellOf(g.byte, static_cast<std::uint8_t>(pick(256)));
    };
    for (int frame = 0; frame < 300; ++frame) {
        int edits = pick(4);
        for (int i = 0; i < edits; ++i) {
            switch (pick(5)) {
                case 0:  // scattered cells
                    for (int n = pick(40); n > 0; --n) {
                        video.setCell(pick(25), pick(80), randomCell());
                    }
                    break;
                case 1: {  // a line of text in one attribute, as the door writes
                    int row = pick(25);
                    int column = pick(80);
                    std::uint8_t attribute = static_cast<std::uint8_t>(pick(256));
                    for (int n = pick(30); n > 0 && column < 80; --n) {
                        video.setCell(row, column++, cellOf('A' + pick(26), attribute));
                    }
                    break;
                }
                case 2:  // the last column, where the terminal's cursor waits to wrap
                    video.setCell(pick(2) ? 24 : pick(25), 79, randomCell());
                    break;
                case 3: video.setCursor(pick(25), pick(80)); break;
                case 4: video.setCursorShape(pick(4) == 0 ? 0x20 : 6, 7); break;
            }
        }
        std::string bytes = renderer.frame(video);
        vt.feed(bytes);
        std::string when = "frame " + std::to_string(frame);
        ASSERT_EQ(strayControls(bytes), "") << when;
        expectScreenShows(vt, video, when);
        ASSERT_FALSE(HasFailure()) << when;
        EXPECT_EQ(renderer.frame(video), "") << "nothing changed after " << when;
    }
    EXPECT_EQ(vt.scrolledLines(), 0);
}

TEST(ScreenRenderer, OneChangedCellCostsFewBytes) {
    VideoMemory video;
    for (int row = 0; row < video.rows(); ++row) {
        writeText(video, row, 0, std::string(80, static_cast<char>('a' + row % 26)),
                  row % 2 ? 0x1F : 0x07);
    }
    video.setCursor(3, 3);
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    std::string first = renderer.frame(video);
    vt.feed(first);
    EXPECT_GT(first.size(), 2000u);

    video.setCell(12, 40, cellOf('#', 0x07));
    std::string sameColours = renderer.frame(video);
    vt.feed(sameColours);
    EXPECT_LE(sameColours.size(), 16u) << sameColours;

    video.setCell(12, 41, cellOf('#', 0x4E));
    std::string newColours = renderer.frame(video);
    vt.feed(newColours);
    EXPECT_LE(newColours.size(), 24u) << newColours;

    video.setCursor(3, 4);
    std::string cursorOnly = renderer.frame(video);
    vt.feed(cursorOnly);
    EXPECT_LE(cursorOnly.size(), 4u) << cursorOnly;

    expectScreenShows(vt, video, "after small changes");
}

TEST(ScreenRenderer, BottomRightCellDoesNotScroll) {
    VideoMemory video;
    writeText(video, 0, 0, "first row");
    writeText(video, 24, 70, "last row #", 0x70);
    video.setCursor(10, 10);
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    vt.feed(renderer.frame(video));
    writeText(video, 24, 79, "!", 0x4F);
    writeText(video, 23, 79, "?", 0x2F);
    std::string bytes = renderer.frame(video);
    vt.feed(bytes);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(vt.scrolledLines(), 0);
    EXPECT_EQ(vt.rowText(0).substr(0, 9), "first row");
    expectScreenShows(vt, video, "bottom-right written");
}

TEST(ScreenRenderer, ChangeOfRowCountRedrawsEverything) {
    VtScreen vt(50, 80);
    ScreenRenderer renderer;
    VideoMemory fifty(50);
    fifty.fill(cellOf('x', 0x1E));
    vt.feed(renderer.frame(fifty));
    EXPECT_EQ(vt.cell(49, 79).character, U'x');

    VideoMemory twentyFive(25);
    twentyFive.fill(cellOf('y', 0x07));
    vt.feed(renderer.frame(twentyFive));
    expectScreenShows(vt, twentyFive, "25 rows after 50");
    for (int row = 25; row < 50; ++row) {
        EXPECT_EQ(vt.rowText(row), std::string(80, ' ')) << "row " << row;
    }

    VideoMemory fortyThree(43);
    fortyThree.fill(cellOf('z', 0x07));
    vt.feed(renderer.frame(fortyThree));
    expectScreenShows(vt, fortyThree, "43 rows after 25");
    EXPECT_EQ(vt.rowText(43), std::string(80, ' '));
}

TEST(ScreenRenderer, InvalidateRedrawsOverForeignOutput) {
    VideoMemory video;
    writeText(video, 2, 5, "the wall", 0x0B);
    writeText(video, 3, 5, "#", 0xCE);
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    vt.feed(renderer.frame(video));

    // Something else wrote to the terminal: the renderer cannot know.
    vt.feed("\x1b[2J\x1b[3;1Hoverwritten\x1b[41m\x1b[?25l");
    EXPECT_EQ(renderer.frame(video), "");
    renderer.invalidate();
    vt.feed(renderer.frame(video));
    expectScreenShows(vt, video, "after invalidate");
}

TEST(ScreenRenderer, CursorFollowsTheBiosCursorAndShape) {
    VideoMemory video;
    VtScreen vt(25, 80);
    ScreenRenderer renderer;
    video.setCursor(10, 20);
    vt.feed(renderer.frame(video));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.cursorRow(), 10);
    EXPECT_EQ(vt.cursorColumn(), 20);

    video.setCursorShape(0x20, 0);
    vt.feed(renderer.frame(video));
    EXPECT_FALSE(vt.cursorVisible());

    video.setCursorShape(6, 7);
    video.setCursor(24, 79);
    vt.feed(renderer.frame(video));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.cursorRow(), 24);
    EXPECT_EQ(vt.cursorColumn(), 79);
}

// A terminal of another size shows the screen at its top left: a smaller
// one the part that fits, never wrapped or scrolled; the notice goes below
// the screen, or on a small terminal's last row.
TEST(ScreenRenderer, ATerminalOfAnotherSizeShowsTheTopLeftAndTheNotice) {
    struct Case {
        const char* what;
        int rows, columns;
        int noticeRow;  // -1: no notice
        int shownRows, shownColumns;
    };
    const Case cases[] = {
        {"bigger", 30, 100, 25, 25, 80},
        {"smaller", 20, 60, 19, 19, 60},
        {"80x24", 24, 80, 23, 23, 80},
        {"the same, no notice", 25, 80, -1, 25, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoMemory video;
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < screenColumns; ++column) {
                video.setCell(row, column, cellOf('a' + (row + column) % 26, 0x1E));
            }
        }
        video.setCursor(24, 79);
        VtScreen vt(c.rows, c.columns);
        ScreenRenderer renderer;
        renderer.setTerminalSize(c.rows, c.columns);
        renderer.setNotice(c.noticeRow >= 0 ? "NOTICE of the size" : "");
        std::string bytes = renderer.frame(video);
        vt.feed(bytes);
        EXPECT_EQ(vt.scrolledLines(), 0);
        EXPECT_EQ(strayControls(bytes), "");
        for (int row = 0; row < c.rows; ++row) {
            for (int column = 0; column < c.columns; ++column) {
                const bool screen = row < c.shownRows && column < c.shownColumns;
                const char32_t expected = screen ? U'a' + (row + column) % 26 : U' ';
                if (row == c.noticeRow) {
                    continue;
                }
                ASSERT_EQ(vt.cell(row, column).character, expected) << row << "," << column;
            }
        }
        if (c.noticeRow >= 0) {
            EXPECT_EQ(vt.rowText(c.noticeRow).substr(0, 18), "NOTICE of the size");
        }
        // The BIOS cursor in the bottom right corner is off a smaller
        // terminal: hidden, not put somewhere else.
        EXPECT_EQ(vt.cursorVisible(), c.shownRows == 25);

        // Changes draw only what fits, and the notice stays.
        video.setCell(0, 0, cellOf('#', 0x1E));
        video.setCell(c.rows - 1, 0, cellOf('#', 0x1E));
        video.setCursor(0, 1);
        vt.feed(renderer.frame(video));
        EXPECT_EQ(vt.cell(0, 0).character, U'#');
        EXPECT_EQ(vt.scrolledLines(), 0);
        if (c.noticeRow >= 0) {
            EXPECT_EQ(vt.rowText(c.noticeRow).substr(0, 18), "NOTICE of the size");
        }
        EXPECT_TRUE(vt.cursorVisible());
        EXPECT_EQ(vt.cursorColumn(), 1);
    }
}

std::string resetBytes(int leaveRow, int terminalRows) {
    char bytes[ScreenRenderer::resetBytesMax];
    return {bytes, ScreenRenderer::writeReset(bytes, leaveRow, terminalRows)};
}

// The reset as a terminal without an alternate screen takes it: the
// sequence that leaves one does nothing there.
std::string resetWithoutAlternateScreen(int leaveRow, int terminalRows) {
    std::string bytes = resetBytes(leaveRow, terminalRows);
    const std::string leave = "\x1b[?1049l";
    EXPECT_TRUE(bytes.ends_with(leave));
    return bytes.substr(0, bytes.size() - leave.size());
}

TEST(ScreenRenderer, ResetGivesBackWhatTheTerminalShowedBefore) {
    VideoMemory video;
    video.fill(cellOf(0xDB, 0x9C));
    video.setCursorShape(0x20, 0);
    VtScreen vt(30, 80);
    vt.feed("$ ls\r\nnotes.txt\r\n$ kzd-dezi 1\r\n");
    vt.feed(ScreenRenderer::enterAlternateScreen);
    ScreenRenderer renderer;
    vt.feed(renderer.frame(video));
    ASSERT_EQ(vt.cell(24, 79).character, U'█');
    ASSERT_FALSE(vt.cursorVisible());

    vt.feed(resetBytes(ScreenRenderer::rowAfterOutput(video), 30));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.rowText(0).substr(0, 5), "$ ls ");
    EXPECT_EQ(vt.rowText(1).substr(0, 10), "notes.txt ");
    EXPECT_EQ(vt.rowText(2).substr(0, 13), "$ kzd-dezi 1 ");
    for (int row = 3; row < 30; ++row) {
        EXPECT_EQ(vt.rowText(row), std::string(80, ' ')) << "row " << row;
    }
    EXPECT_EQ(vt.cursorRow(), 3);
    EXPECT_EQ(vt.cursorColumn(), 0);
    EXPECT_EQ(vt.scrolledLines(), 0);
    vt.feed("$");
    VtCell prompt = vt.cell(3, 0);
    EXPECT_EQ(prompt.character, U'$');
    EXPECT_EQ(prompt.foreground, -1);
    EXPECT_EQ(prompt.background, -1);
    EXPECT_FALSE(prompt.blink);
}

// A terminal without an alternate screen keeps the door's screen: the
// reset leaves the cursor for the shell below it.
TEST(ScreenRenderer, ResetWithoutAnAlternateScreenLeavesTheCursorBelowTheScreen) {
    VideoMemory video;
    video.fill(cellOf(0xDB, 0x9C));
    video.setCursorShape(0x20, 0);
    VtScreen vt(30, 80);
    ScreenRenderer renderer;
    vt.feed(renderer.frame(video));
    ASSERT_EQ(ScreenRenderer::rowAfterOutput(video), 25);
    vt.feed(resetWithoutAlternateScreen(25, 30));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.cursorRow(), 25);
    EXPECT_EQ(vt.cursorColumn(), 0);
    vt.feed("$");
    VtCell prompt = vt.cell(25, 0);
    EXPECT_EQ(prompt.character, U'$');
    EXPECT_EQ(prompt.foreground, -1);
    EXPECT_EQ(prompt.background, -1);
    EXPECT_FALSE(prompt.blink);
    EXPECT_EQ(vt.cell(24, 79).character, U'█');
}

// On a terminal without an alternate screen a short last output stays on
// screen: the shell's prompt comes on the line below it, not below the
// whole 25-row screen.
TEST(ScreenRenderer, ResetLeavesTheCursorBelowTheLastOutput) {
    struct Case {
        const char* what;
        int textRow;                  // where a line of text stands, -1 for none
        int cursorRow, cursorColumn;  // the BIOS cursor at the end
        int expectedRow;
    };
    const Case cases[] = {
        {"a line and its line end", 0, 1, 0, 1},    {"the cursor still on the line", 0, 0, 12, 1},
        {"the cursor further down", 3, 9, 0, 9},    {"a blank screen", -1, 0, 0, 0},
        {"output on the last row", 24, 24, 30, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoMemory video;
        if (c.textRow >= 0) {
            for (int column = 0; column < 26; ++column) {
                video.setCell(c.textRow, column, cellOf('a' + column, 0x07));
            }
        }
        video.setCursor(c.cursorRow, c.cursorColumn);
        EXPECT_EQ(ScreenRenderer::rowAfterOutput(video), c.expectedRow);
    }

    // On a terminal without an alternate screen exactly as tall as the
    // screen, output on the last row scrolls the terminal by one row only,
    // and only then.
    VtScreen vt(25, 80);
    vt.feed("first row");
    vt.feed(resetWithoutAlternateScreen(1, 25));
    vt.feed("$");
    EXPECT_EQ(vt.rowText(0).substr(0, 9), "first row");
    EXPECT_EQ(vt.cursorRow(), 1);
    vt.feed(resetWithoutAlternateScreen(25, 25));
    EXPECT_EQ(vt.rowText(0).substr(0, 1), "$") << "one row scrolled away";
    EXPECT_EQ(vt.cursorRow(), 24);
}

}  // namespace
