// The local ANSI emulator on the bench: bytes in, the local console's cursor,
// attribute and cells and the door's tracked position out.
#include "doorkit/terminal/ansi_emulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "doorkit/terminal/door_terminal.h"
#include "platform/platform.h"
#include "tests/support/test_machine.h"
#include "tests/support/vterm_screen.h"

namespace {

void feed(std::string_view bytes) {
    for (char c : bytes) {
        ansiFeed(static_cast<std::uint8_t>(c));
    }
}

struct Position {
    int column;
    int row;
    friend bool operator==(const Position&, const Position&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Position& p) {
        return out << "column " << p.column << ", row " << p.row;
    }
};

Position consolePosition() { return {consoleColumn(), consoleRow()}; }

// What the door tracks as its cursor before a case: nothing the emulator
// would set.
constexpr Position untracked = {40, 12};

enum class Layout {
    plain,       // a 25-row screen, the window all of it
    statusLine,  // the status line shown: the window is screen rows 3-25
    tall,        // a 50-row screen, the window all of it
};

// A screen row (1-based) and its text; blanks fill it to column 80.
struct RowText {
    int row;
    std::string_view text;
};

struct EdgeCase {
    const char* name;
    std::string_view bytes;
    Position cursor;                             // window-relative, after the bytes
    std::optional<std::uint8_t> attribute = {};  // unset: the start attribute
    std::vector<RowText> rows = {};
    Position tracked = untracked;  // session.cursorColumn and cursorRow
    Layout layout = Layout::plain;
    std::string_view before = {};  // written at the window's top left first
    Position start = {10, 5};      // then the cursor goes here
    std::uint8_t startAttribute = 0x07;
    bool localColourOff = false;
};

// A fresh door kit; the console's window is the whole screen, or the rows
// below the status line when that is shown.
void prepareScreen(bool statusLine) {
    initDoorKit();
    session.screenRows = static_cast<std::uint8_t>(consoleScreenRows());
    session.drop.statusLineOn = statusLine;
    consoleSetWindow(1, statusLine ? 3 : 1, 80, session.screenRows);
}

// Door kit and console prepared for a case; the status line's first row
// holds "status" so that a test sees what is drawn over it.
void prepare(TestMachine& machine, const EdgeCase& c) {
    prepareScreen(c.layout == Layout::statusLine);
    if (c.layout == Layout::statusLine) {
        std::string_view status = "status";
        for (std::size_t i = 0; i < status.size(); ++i) {
            machine.pc.video.setCell(0, static_cast<int>(i),
                                     static_cast<std::uint16_t>(0x7000 | status[i]));
        }
    }
    session.config.localColourOff = c.localColourOff;
    session.cursorColumn = untracked.column;
    session.cursorRow = untracked.row;
    consoleWrite(c.before);
    consoleMoveTo(c.start.column, c.start.row);
    consoleSetAttribute(c.startAttribute);
}

std::string fullRow(std::string_view text) {
    std::string row(text);
    row.resize(80, ' ');
    return row;
}

TEST(AnsiEmulator, EdgeCasesTable) {
    const EdgeCase cases[] = {
        // Cursor position: row, then column; 0 and missing read as 1.
        {.name = "ESC[H with no parameters goes home", .bytes = "\033[H", .cursor = {1, 1}},
        {.name = "ESC[f is ESC[H", .bytes = "\033[7;9f", .cursor = {9, 7}},
        {.name = "ESC[30;90H stops at row 25, column 80",
         .bytes = "\033[30;90H",
         .cursor = {80, 25}},
        {.name = "0 reads as 1", .bytes = "\033[0;0H", .cursor = {1, 1}},
        {.name = "a missing column is 1", .bytes = "\033[12H", .cursor = {1, 12}},
        {.name = "a missing row is 1", .bytes = "\033[;12H", .cursor = {12, 1}},
        {.name = "parameters past the column are ignored",
         .bytes = "\033[3;4;5H",
         .cursor = {4, 3}},
        {.name = "the low 8 bits: 261;300 is 5;44", .bytes = "\033[261;300H", .cursor = {44, 5}},
        {.name = "256 is 0, read as 1", .bytes = "\033[256;256H", .cursor = {1, 1}},
        {.name = "rows stop at 25 on a taller screen",
         .bytes = "\033[40;1H",
         .cursor = {1, 25},
         .layout = Layout::tall},
        {.name = "with the status line, home is the window's top",
         .bytes = "\033[HX",
         .cursor = {2, 1},
         .rows = {{1, "status"}, {3, "X"}},
         .layout = Layout::statusLine},
        {.name = "with the status line, row 23 is the window's last",
         .bytes = "\033[23;1H",
         .cursor = {1, 23},
         .layout = Layout::statusLine},
        {.name = "with the status line, ESC[25;1H lies outside: unmoved",
         .bytes = "\033[25;1H",
         .cursor = {10, 5},
         .layout = Layout::statusLine},

        // Relative moves: 0 reads as 1; they stop at row 1, row 25,
        // column 1 and column 80.
        {.name = "ESC[A", .bytes = "\033[A", .cursor = {10, 4}},
        {.name = "ESC[0A moves one row", .bytes = "\033[0A", .cursor = {10, 4}},
        {.name = "ESC[3A", .bytes = "\033[3A", .cursor = {10, 2}},
        {.name = "ESC[9A stops at row 1", .bytes = "\033[9A", .cursor = {10, 1}},
        {.name = "ESC[B", .bytes = "\033[B", .cursor = {10, 6}},
        {.name = "ESC[30B stops at row 25", .bytes = "\033[30B", .cursor = {10, 25}},
        {.name = "ESC[30B stops at row 25 on a taller screen",
         .bytes = "\033[30B",
         .cursor = {10, 25},
         .layout = Layout::tall},
        {.name = "with the status line, down to the window's last row",
         .bytes = "\033[3B",
         .cursor = {10, 23},
         .layout = Layout::statusLine,
         .start = {10, 20}},
        {.name = "with the status line, down past the window: unmoved",
         .bytes = "\033[5B",
         .cursor = {10, 20},
         .layout = Layout::statusLine,
         .start = {10, 20}},
        {.name = "with the status line, down past row 25: unmoved",
         .bytes = "\033[9B",
         .cursor = {10, 20},
         .layout = Layout::statusLine,
         .start = {10, 20}},
        {.name = "ESC[C", .bytes = "\033[C", .cursor = {11, 5}},
        {.name = "ESC[5C at column 78 stops at 80 on the same row",
         .bytes = "\033[5C",
         .cursor = {80, 5},
         .start = {78, 5}},
        {.name = "ESC[300C moves 44", .bytes = "\033[300C", .cursor = {54, 5}},
        {.name = "ESC[256C moves 1", .bytes = "\033[256C", .cursor = {11, 5}},
        {.name = "ESC[D", .bytes = "\033[D", .cursor = {9, 5}},
        {.name = "ESC[20D stops at column 1", .bytes = "\033[20D", .cursor = {1, 5}},
        {.name = "a move uses its first parameter", .bytes = "\033[2;7C", .cursor = {12, 5}},

        // Erasing. Only ESC[2J clears, comparing the whole number.
        {.name = "ESC[J changes nothing",
         .bytes = "\033[J",
         .cursor = {10, 5},
         .rows = {{1, "old text"}},
         .before = "old text"},
        {.name = "ESC[0J changes nothing",
         .bytes = "\033[0J",
         .cursor = {10, 5},
         .rows = {{1, "old text"}},
         .before = "old text"},
        {.name = "ESC[1J changes nothing",
         .bytes = "\033[1J",
         .cursor = {10, 5},
         .rows = {{1, "old text"}},
         .before = "old text"},
        {.name = "ESC[258J is not ESC[2J",
         .bytes = "\033[258J",
         .cursor = {10, 5},
         .rows = {{1, "old text"}},
         .before = "old text"},
        {.name = "ESC[2J clears and resets the tracked position",
         .bytes = "\033[2J",
         .cursor = {1, 1},
         .rows = {{1, ""}},
         .tracked = {1, 1},
         .before = "old text"},
        {.name = "ESC[2J in the current attribute",
         .bytes = "\033[2J",
         .cursor = {1, 1},
         .rows = {{1, ""}},
         .tracked = {1, 1},
         .before = "old text",
         .startAttribute = 0x1E},
        {.name = "ESC[0;2J clears: every parameter counts",
         .bytes = "\033[0;2J",
         .cursor = {1, 1},
         .rows = {{1, ""}},
         .tracked = {1, 1},
         .before = "old text"},
        {.name = "with the status line, ESC[2J clears the window alone",
         .bytes = "\033[2J",
         .cursor = {1, 1},
         .rows = {{1, "status"}, {3, ""}},
         .tracked = {1, 3},
         .layout = Layout::statusLine,
         .before = "old text"},
        {.name = "a form feed clears",
         .bytes = "\f",
         .cursor = {1, 1},
         .rows = {{1, ""}},
         .tracked = {1, 1},
         .before = "old text"},
        {.name = "with the status line, a form feed clears the window alone",
         .bytes = "\f",
         .cursor = {1, 1},
         .rows = {{1, "status"}, {3, ""}},
         .tracked = {1, 3},
         .layout = Layout::statusLine,
         .before = "old text"},
        {.name = "ESC[K clears to the end of the line",
         .bytes = "\033[K",
         .cursor = {5, 1},
         .rows = {{1, "old "}, {2, "next line"}},
         .before = "old text\r\nnext line",
         .start = {5, 1}},
        {.name = "ESC[K ignores its parameters",
         .bytes = "\033[1K",
         .cursor = {5, 1},
         .rows = {{1, "old "}},
         .before = "old text",
         .start = {5, 1}},

        // Colours.
        {.name = "ESC[m changes nothing",
         .bytes = "\033[m",
         .cursor = {10, 5},
         .attribute = 0x4F,
         .startAttribute = 0x4F},
        {.name = "ESC[0m is light grey on black",
         .bytes = "\033[0m",
         .cursor = {10, 5},
         .attribute = 0x07,
         .startAttribute = 0xCF},
        {.name = "ESC[1;33;44m is bright brown on blue",
         .bytes = "\033[1;33;44m",
         .cursor = {10, 5},
         .attribute = 0x1E},
        {.name = "ESC[5m then adds blink",
         .bytes = "\033[1;33;44m\033[5m",
         .cursor = {10, 5},
         .attribute = 0x9E},
        {.name = "ESC[7m after ESC[1;31;40m is black on red",
         .bytes = "\033[1;31;40m\033[7m",
         .cursor = {10, 5},
         .attribute = 0x40},
        {.name = "ESC[7m keeps blink",
         .bytes = "\033[7m",
         .cursor = {10, 5},
         .attribute = 0xE1,
         .startAttribute = 0x9E},
        {.name = "the eleventh parameter character is dropped: no reverse video",
         .bytes = "\033[1;33;44;5;7m",
         .cursor = {10, 5},
         .attribute = 0x9E},
        {.name = "a foreground keeps bright, background and blink",
         .bytes = "\033[36m",
         .cursor = {10, 5},
         .attribute = 0xDB,
         .startAttribute = 0xDC},
        {.name = "a background keeps foreground and blink",
         .bytes = "\033[45m",
         .cursor = {10, 5},
         .attribute = 0xDF,
         .startAttribute = 0x8F},
        {.name = "ESC[300m is ESC[44m, a blue background",
         .bytes = "\033[300m",
         .cursor = {10, 5},
         .attribute = 0x17},
        {.name = "other parameters change nothing",
         .bytes = "\033[2;8;38;48;99m",
         .cursor = {10, 5},
         .attribute = 0x4F,
         .startAttribute = 0x4F},
        {.name = "text is drawn in the colours set",
         .bytes = "\033[1;32mok",
         .cursor = {12, 5},
         .attribute = 0x0A,
         .rows = {{5, "         ok"}}},
        {.name = "with local colour off, ESC[31m changes nothing",
         .bytes = "\033[31m",
         .cursor = {10, 5},
         .localColourOff = true},
        {.name = "with local colour off, ESC[0m changes nothing",
         .bytes = "\033[0m",
         .cursor = {10, 5},
         .startAttribute = 0x1E,
         .localColourOff = true},
        {.name = "with local colour off, cursor sequences still act",
         .bytes = "\033[31;1m\033[3;4H",
         .cursor = {4, 3},
         .localColourOff = true},

        // Saving and restoring the cursor.
        {.name = "ESC[u returns to ESC[s after other output",
         .bytes = "\033[s\033[20;60Hmore text\r\n\033[2Cx\033[u",
         .cursor = {10, 5}},
        {.name = "ESC[u before any ESC[s leaves the cursor", .bytes = "\033[u", .cursor = {10, 5}},
        {.name = "the saved position survives a clear",
         .bytes = "\033[s\033[2J\033[u",
         .cursor = {10, 5},
         .tracked = {1, 1}},
        {.name = "with the status line, the saved position is the window's",
         .bytes = "\033[s\033[H\033[u",
         .cursor = {10, 5},
         .layout = Layout::statusLine},

        // What the emulator does not know.
        {.name = "ESC[?7h is dropped up to the ?, 7h prints",
         .bytes = "\033[?7h",
         .cursor = {12, 5},
         .rows = {{5, "         7h"}}},
        {.name = "ESC and any byte but [ vanish",
         .bytes = "\033Xab",
         .cursor = {12, 5},
         .rows = {{5, "         ab"}}},
        {.name = "a second ESC after an ESC vanishes with it",
         .bytes = "\033\033[2J",
         .cursor = {13, 5},
         .rows = {{5, "         [2J"}}},
        {.name = "an ESC inside a sequence ends it and vanishes",
         .bytes = "\033[5\033[Hab",
         .cursor = {14, 5},
         .rows = {{5, "         [Hab"}}},
        {.name = "a form feed inside a sequence ends it and vanishes",
         .bytes = "\033[\f2J",
         .cursor = {12, 5},
         .rows = {{5, "         2J"}},
         .before = "old text"},
        {.name = "an unknown final byte is dropped with its sequence",
         .bytes = "\033[12;5xab",
         .cursor = {12, 5},
         .rows = {{5, "         ab"}}},
        {.name = "final bytes outside a sequence print",
         .bytes = "HfABCDJKmsu",
         .cursor = {21, 5},
         .rows = {{5, "         HfABCDJKmsu"}}},
        {.name = "other bytes go to the console: CR, LF and text",
         .bytes = "ab\r\ncd",
         .cursor = {3, 6},
         .rows = {{5, "         ab"}, {6, "cd"}}},

        // The ten parameter characters.
        {.name = "ten characters are kept", .bytes = "\033[0000000005C", .cursor = {15, 5}},
        {.name = "the eleventh is dropped", .bytes = "\033[00000000005C", .cursor = {11, 5}},
        {.name = "ten digits past 32 bits read as the largest number",
         .bytes = "\033[9999999999C",
         .cursor = {80, 5}},
        {.name = "a number past 32 bits is never 2",
         .bytes = "\033[4294967298J",
         .cursor = {10, 5},
         .rows = {{1, "old text"}},
         .before = "old text"},
    };
    for (const EdgeCase& c : cases) {
        TestMachine machine(c.layout == Layout::tall ? 50 : 25);
        prepare(machine, c);
        feed(c.bytes);
        EXPECT_EQ(consolePosition(), c.cursor) << c.name;
        EXPECT_EQ(int(consoleAttribute()), int(c.attribute.value_or(c.startAttribute))) << c.name;
        for (const RowText& r : c.rows) {
            EXPECT_EQ(machine.screenRow(r.row), fullRow(r.text)) << c.name << ", row " << r.row;
            if (r.text.empty()) {
                EXPECT_EQ(int(machine.attributeAt(1, r.row)), int(c.startAttribute))
                    << c.name << ": blanked in the current attribute";
            }
        }
        EXPECT_EQ((Position{session.cursorColumn, session.cursorRow}), c.tracked) << c.name;
        EXPECT_EQ(terminal.ansi.ansiState, AnsiState::ground) << c.name;
        EXPECT_TRUE(terminal.ansi.ansiParams.empty()) << c.name;
    }
}

TEST(AnsiEmulator, NextParamTable) {
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::string_view params;
        std::int32_t value;
        std::string_view left;
    } cases[] = {
        {"", 0, ""},
        {"7", 7, ""},
        {"12;34", 12, "34"},
        {"1;2;3", 1, "2;3"},
        {";5", 0, "5"},
        {"5;", 5, ""},
        {";", 0, ""},
        {";;", 0, ";"},
        {"300", 300, ""},
        {"0000000002", 2, ""},
        {"2147483647", largest, ""},
        {"2147483648", largest, ""},
        {"9999999999", largest, ""},
    };
    for (const auto& c : cases) {
        TestMachine machine;
        initDoorKit();
        terminal.ansi.ansiParams = Text(c.params);
        EXPECT_EQ(nextParam(), c.value) << '"' << c.params << '"';
        EXPECT_EQ(terminal.ansi.ansiParams.view(), c.left) << '"' << c.params << '"';
    }
}

// A cell's colours as libvterm tells them: ANSI palette indexes 0-7 (the
// PC's colour bits are blue, green, red from bit 0; ANSI's red, green, blue),
// with bold and blink beside them.
struct Colours {
    int foreground;
    int background;
    bool bold;
    bool blink;
    friend bool operator==(const Colours&, const Colours&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Colours& c) {
        return out << "fg " << c.foreground << " bg " << c.background << (c.bold ? " bold" : "")
                   << (c.blink ? " blink" : "");
    }
};

int ansiIndex(int pcColour) { return (pcColour & 1) << 2 | (pcColour & 2) | (pcColour & 4) >> 2; }

Colours localColours(std::uint8_t attribute) {
    return {ansiIndex(attribute & 7), ansiIndex(attribute >> 4 & 7),
            (attribute & attributeBright) != 0, (attribute & attributeBlink) != 0};
}

// The terminal's default colours are those of ESC[0m here: light grey on black.
Colours vtColours(const VtCell& cell) {
    return {cell.foreground < 0 ? 7 : cell.foreground, cell.background < 0 ? 0 : cell.background,
            cell.bold, cell.blink};
}

std::string numberedLines(int count) {
    std::string lines;
    for (int n = 1; n <= count; ++n) {
        lines += "line " + std::to_string(n) + "\r\n";
    }
    return lines;
}

// Within the emulator's repertoire the local screen shows what a real
// terminal shows for the same bytes: every row's text, the cursor and the
// colours of what is written. Where the emulator means to differ (ESC[2J
// also homes the cursor, a form feed clears, ESC[m and ESC[1J change
// nothing, ESC[1K erases to the end of the line, unknown sequences print
// from their first unknown byte, rows stop at 25 however tall the window,
// local colour can be off), and for ESC[s and ESC[u, which libvterm does not
// restore, the edge cases above test the emulator alone. Nothing is written in column 80 last:
// there libvterm holds the cursor until the next character, where the console wraps at once.
TEST(AnsiEmulator, AgreesWithLibvterm) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text with CR and LF", "Hello, sysop\r\nsecond line\r\n\r\n  indented\rX"},
        {"a line feed keeps the column", "abc\ndef\n\nghi"},
        {"backspace", "abcd\b\bX\b\b\b\b\bY"},
        {"text wraps after column 80", std::string(85, 'w') + "!"},
        {"line feeds scroll at the bottom", numberedLines(30) + "last"},
        {"text wraps and scrolls at the bottom", "\033[25;70H" + std::string(20, 's')},
        {"cursor position", "\033[5;10Ha\033[12;40fb\033[Hc\033[25;79Hd\033[;7He\033[9;Hf"},
        {"relative moves", "\033[5;10Hab\033[2Acd\033[3Bef\033[4Cgh\033[6Dij\033[Ck\033[Dl"},
        {"moves stop at the screen's edges", "\033[30;90H\033[99A\033[99D@\033[99B\033[99C"},
        {"moves from the last column", "\033[3;80H\033[5Dx\033[80C\033[A\033[2Dy"},
        {"erase to the end of the line", "0123456789\r\nabcdef\033[1;5H\033[K\033[2;3H\033[0K"},
        {"erase the display, then home", "some text\r\nmore\033[2J\033[Hnew"},
        {"colours",
         "\033[1;33;44mYellow on blue\033[0m plain \033[31mred \033[5mblink \033[42mgreen\033[0m"},
        {"every foreground and background",
         "\033[30;47m0\033[31;46m1\033[32;45m2\033[33;44m3\033[34;43m4\033[35;42m5\033[36;41m6"
         "\033[37;40m7\033[1m8"},
        {"colours stay over line ends", "\033[32mgreen\r\nstill green\033[0m\r\ngrey"},
    };
    for (const auto& c : cases) {
        TestMachine machine;
        prepareScreen(false);
        feed(c.bytes);
        VtScreen vt(25, 80);
        vt.feed(c.bytes);
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(machine.screenRow(row), vt.rowText(row - 1)) << c.name << ", row " << row;
            for (int column = 1; column <= 80; ++column) {
                VtCell cell = vt.cell(row - 1, column - 1);
                if (cell.character != U' ') {
                    EXPECT_EQ(localColours(machine.attributeAt(column, row)), vtColours(cell))
                        << c.name << ", row " << row << ", column " << column;
                }
            }
        }
        EXPECT_EQ(consolePosition(), (Position{vt.cursorColumn() + 1, vt.cursorRow() + 1}))
            << c.name;
    }
}

constexpr AnsiState allStates[] = {AnsiState::ground, AnsiState::escapeSeen, AnsiState::sequence};

// Bytes that bring a fresh emulator into each state.
std::string_view reach(AnsiState state) {
    switch (state) {
        case AnsiState::ground: return "";
        case AnsiState::escapeSeen: return "\033";
        case AnsiState::sequence: return "\033[12;";
    }
    return "";
}

std::string bytesOfClass(AnsiByte byteClass) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        if (ansiByteClass(static_cast<std::uint8_t>(b)) == byteClass) {
            bytes += static_cast<char>(b);
        }
    }
    return bytes;
}

TEST(AnsiEmulator, ByteClasses) {
    EXPECT_EQ(bytesOfClass(AnsiByte::escape), "\033");
    EXPECT_EQ(bytesOfClass(AnsiByte::formFeed), "\f");
    EXPECT_EQ(bytesOfClass(AnsiByte::bracket), "[");
    EXPECT_EQ(bytesOfClass(AnsiByte::parameter), "0123456789;");
    EXPECT_EQ(bytesOfClass(AnsiByte::finalByte), "ABCDHJKfmsu");
}

// Every state has a catch-all row and at most one row per byte class, so
// every byte in every state has exactly one row; and every row is the one
// some byte takes, so the table holds no dead row.
TEST(AnsiEmulator, ParserTableCoversEveryByteInEveryState) {
    std::vector<bool> used(ansiRules().size(), false);
    for (AnsiState state : allStates) {
        int catchAll = 0;
        for (std::size_t i = 0; i < ansiRules().size(); ++i) {
            const AnsiRule& rule = ansiRules()[i];
            catchAll += rule.state == state && rule.byte == AnsiByte::any;
            for (std::size_t j = i + 1; j < ansiRules().size(); ++j) {
                EXPECT_FALSE(ansiRules()[j].state == rule.state && ansiRules()[j].byte == rule.byte)
                    << "rows " << i << " and " << j << " are for the same state and class";
            }
        }
        EXPECT_EQ(catchAll, 1) << "state " << int(state);
        for (int b = 0; b < 256; ++b) {
            AnsiByte byteClass = ansiByteClass(static_cast<std::uint8_t>(b));
            const AnsiRule& rule = ansiRule(state, byteClass);
            EXPECT_EQ(rule.state, state) << "byte " << b;
            EXPECT_TRUE(rule.byte == byteClass || rule.byte == AnsiByte::any) << "byte " << b;
            used[&rule - ansiRules().data()] = true;
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i) {
        EXPECT_TRUE(used[i]) << "no byte takes row " << i;
    }
}

// The parser waits only while a sequence can still go on: it leaves the
// ground for ESC alone, stays past it for "[" alone and inside a sequence
// for parameter characters alone; every other byte brings it back to the
// ground with its parameters empty. Fed for real, from every state, each
// byte does what its row says.
TEST(AnsiEmulator, NoByteKeepsTheParserWaiting) {
    TestMachine machine;
    for (AnsiState state : allStates) {
        for (int b = 0; b < 256; ++b) {
            prepareScreen(false);
            feed(reach(state));
            ASSERT_EQ(terminal.ansi.ansiState, state);
            std::uint8_t byte = static_cast<std::uint8_t>(b);
            ansiFeed(byte);

            AnsiByte byteClass = ansiByteClass(byte);
            AnsiState expected = AnsiState::ground;
            if (state == AnsiState::ground && byteClass == AnsiByte::escape) {
                expected = AnsiState::escapeSeen;
            } else if ((state == AnsiState::escapeSeen && byteClass == AnsiByte::bracket) ||
                       (state == AnsiState::sequence && byteClass == AnsiByte::parameter)) {
                expected = AnsiState::sequence;
            }
            EXPECT_EQ(terminal.ansi.ansiState, expected)
                << "state " << int(state) << ", byte " << b;
            EXPECT_EQ(terminal.ansi.ansiState, ansiRule(state, byteClass).next)
                << "state " << int(state) << ", byte " << b;
            if (expected == AnsiState::ground) {
                EXPECT_TRUE(terminal.ansi.ansiParams.empty())
                    << "state " << int(state) << ", byte " << b;
            }
        }
    }

    // However long a sequence's parameters, ten characters are kept and its
    // final byte still ends it.
    resetDoorKit();
    feed("\033[" + std::string(1000, '7'));
    EXPECT_EQ(terminal.ansi.ansiParams.view(), std::string(ansiParamsCapacity, '7'));
    feed("C");
    EXPECT_EQ(terminal.ansi.ansiState, AnsiState::ground);
}

// Everything the local screen and the door's state hold after some bytes.
struct Snapshot {
    std::vector<std::uint16_t> cells;
    Position cursor;
    std::uint8_t attribute;
    unsigned bells;
    Position tracked;
    AnsiState state;
    std::string params;
    Position saved;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(TestMachine& machine) {
    return {machine.pc.video.cells(),
            consolePosition(),
            consoleAttribute(),
            machine.pc.console.takeBells(),
            {session.cursorColumn, session.cursorRow},
            terminal.ansi.ansiState,
            terminal.ansi.ansiParams.str(),
            {terminal.ansi.savedCol, terminal.ansi.savedRow}};
}

// In the ground state every byte but ESC and the form feed is the console's
// to handle, control bytes included.
TEST(AnsiEmulator, EveryOtherByteGoesToTheConsole) {
    for (int b = 0; b < 256; ++b) {
        std::uint8_t byte = static_cast<std::uint8_t>(b);
        if (ansiByteClass(byte) == AnsiByte::escape || ansiByteClass(byte) == AnsiByte::formFeed) {
            continue;
        }
        auto run = [byte](void (*put)(std::uint8_t)) {
            TestMachine machine;
            prepareScreen(false);
            consoleWrite("text");
            consoleMoveTo(3, 1);
            put(byte);
            return snapshot(machine);
        };
        EXPECT_TRUE(run(ansiFeed) == run(consolePut)) << "byte " << b;
    }
}

Snapshot fedInParts(const std::vector<std::string_view>& parts, bool statusLine = false) {
    TestMachine machine;
    prepareScreen(statusLine);
    for (std::string_view part : parts) {
        feed(part);
    }
    return snapshot(machine);
}

constexpr std::string_view mixedScript =
    "\033[2J\033[1;33;44mHello\033[0m\r\n\033[5;10Hx\033[s\033[3A\033[12Cy\033[u"
    "\033[?7h\033Xz\033[1;31;40m\033[7mrev\033[K\033[20;70H\033[0000000005Dw\f"
    "\033[300C\033[1;2;3;4;5;6;7m\033[\033[12;5xq\033[9999999999B!";

// The emulator keeps its state between calls: a sequence split between two
// feeds, at any byte, leaves the same screen and state as fed whole.
TEST(AnsiEmulator, ASequenceSplitBetweenTwoFeedsActsAsFedWhole) {
    Snapshot whole = fedInParts({mixedScript});
    for (std::size_t split = 1; split < mixedScript.size(); ++split) {
        EXPECT_TRUE(fedInParts({mixedScript.substr(0, split), mixedScript.substr(split)}) == whole)
            << "split after byte " << split;
    }
}

// Bytes drawn at random from the sequences' alphabet, with text and control
// bytes among them: after every byte the parameters are at most ten digits
// and ";", and empty on the ground; and the bytes cut into random feeds act
// as fed whole.
TEST(AnsiEmulator, RandomBytesKeepTheInvariants) {
    constexpr std::string_view alphabet = "\033\033\033[[[0123456789;;;HfABCDJKmsu?x \r\n\b\f\a";
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int n = 0; n < 100; ++n) {
            bytes += alphabet[random() % alphabet.size()];
        }
        std::vector<std::string_view> parts;
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t length = 1 + random() % 8;
            parts.push_back(std::string_view(bytes).substr(at, length));
            at += length;
        }

        bool statusLine = round % 2 == 1;
        Snapshot whole;
        {
            TestMachine machine;
            prepareScreen(statusLine);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                ansiFeed(static_cast<std::uint8_t>(bytes[i]));
                std::string where =
                    "round " + std::to_string(round) + ", byte " + std::to_string(i);
                std::string_view params = terminal.ansi.ansiParams.view();
                ASSERT_LE(params.size(), ansiParamsCapacity) << where;
                ASSERT_EQ(params.find_first_not_of("0123456789;"), std::string_view::npos) << where;
                if (terminal.ansi.ansiState == AnsiState::ground) {
                    ASSERT_TRUE(params.empty()) << where;
                }
            }
            whole = snapshot(machine);
        }
        EXPECT_TRUE(fedInParts(parts, statusLine) == whole) << "round " << round;
    }
}

}  // namespace
