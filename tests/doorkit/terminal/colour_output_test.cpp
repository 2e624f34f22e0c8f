// Colour-coded output: what the caller is sent and what the local screen
// shows for the same text, side by side.
#include "doorkit/terminal/colour_output.h"

#include <gtest/gtest.h>

#include <set>

#include "doorkit/session/capture.h"
#include "tests/doorkit/terminal/terminal_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

using Kind = ColourStep::Kind;

const std::string esc = "\x1b";

TEST(ColourTable, EveryDigitOnceAndTheBrightRule) {
    std::set<char> backgrounds;
    for (const ColourDigit& d : backgroundColours()) {
        EXPECT_TRUE(backgrounds.insert(d.digit).second);
        EXPECT_EQ(d.local, d.digit - '0');
        // Every background but 0 resets and sets a blue foreground first.
        EXPECT_EQ(d.sequence.substr(0, 4), d.digit == '0' ? esc + "[0m" : esc + "[0;");
    }
    EXPECT_EQ(backgrounds.size(), 8u);
    std::set<char> foregrounds;
    for (const ColourDigit& d : foregroundColours()) {
        EXPECT_TRUE(foregrounds.insert(d.digit).second);
        EXPECT_EQ(d.local, d.digit <= '9' ? d.digit - '0' : d.digit - 'A' + 10);
        // The bright half is bold on the caller's side.
        bool bold = d.sequence.find("[1;") != std::string_view::npos ||
                    d.sequence.find(";1m") != std::string_view::npos;
        EXPECT_EQ(bold, d.local >= 8) << d.digit;
    }
    EXPECT_EQ(foregrounds.size(), 16u);
}

// The translation of texts: the steps in order, and sentBackground after.
TEST(ColourTranslation, Table) {
    struct Case {
        const char* text;
        bool ansi;
        char sentBefore;
        std::vector<ColourStep> steps;
        char sentAfter;
    };
    auto print = [](const char* t) { return ColourStep{Kind::print, Text(t), 0}; };
    auto bg = [](const char* s, int v) {
        return ColourStep{Kind::background, Text(s), static_cast<std::uint8_t>(v)};
    };
    auto fg = [](const char* s, int v) {
        return ColourStep{Kind::foreground, Text(s), static_cast<std::uint8_t>(v)};
    };
    const ColourStep clear{Kind::clear, Text(), 0};
    const ColourStep pause{Kind::pause, Text(), 0};
    const Case cases[] = {
        {"", true, 0, {}, 0},
        {"Hello", true, 0, {print("Hello")}, 0},
        // The first background digit always goes out.
        {"@X1EHi", true, 0, {bg("\x1b[0;34;44m", 1), fg("\x1b[1;33m", 14), print("Hi")}, ' '},
        // Bright white after background 1 was sent: only the foreground.
        {"@X1F", true, '1', {fg("\x1b[0;1m", 15)}, ' '},
        // A bright 8 clears sentBackground: the next code sends its background.
        {"@X08Handle: @X07",
         true,
         '0',
         {fg("\x1b[1;30m", 8), print("Handle: "), bg("\x1b[0m", 0), fg("\x1b[37m", 7)},
         '0'},
        // Lower-case x is a code too; a lower-case foreground letter does nothing.
        {"@x07", true, '0', {fg("\x1b[37m", 7)}, '0'},
        {"@X0a", true, '1', {bg("\x1b[0m", 0)}, '0'},
        // Digits outside the tables: what is valid acts, four characters go.
        {"@X9Zok", true, '0', {print("ok")}, '0'},
        // Plain mode: no sequence, no local change, the code still consumed.
        {"@X1EHello", false, 0, {print("Hello")}, 0},
        {"@CLS@", false, 0, {clear}, 0},
        {"@cls@", true, 0, {clear}, 0},
        {"@CLS:A5@", true, 0, {clear}, 0},
        // Tokens print upper-cased, with their closing "@" or blank.
        {"see @you soon", true, 0, {print("see @YOU soon")}, 0},
        {"at @noon", true, 0, {print("at @NOON")}, 0},
        {"@@", true, 0, {print("@@")}, 0},
        {"@ 5", true, 0, {print("@ 5")}, 0},
        {"@NAME:A20@!", true, 0, {print("@NAME@!")}, 0},
        {"@A:B:C", true, 0, {print("@A@@")}, 0},
        {"ends in @", true, 0, {print("ends in @")}, 0},
        // A code cut off by the end of the text sends nothing and reads no further.
        {"cut @X", true, 0, {print("cut ")}, 0},
        {"cut @X1", true, 0, {print("cut ")}, 0},
        {"a\x01"
         "b",
         true,
         0,
         {print("a"), pause, print("b")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char sent = c.sentBefore;
        EXPECT_EQ(translateColourText(c.text, c.ansi, sent), c.steps);
        EXPECT_EQ(sent, c.sentAfter);
    }
}

// A text that a caller stored: a clear token prints as the characters it is
// written with, not upper-cased; its colour codes, other tokens and pauses
// act as in the door's own texts.
TEST(ColourTranslation, AStoredTextPrintsItsClearTokensAsWritten) {
    struct Case {
        const char* text;
        std::vector<ColourStep> steps;
    };
    auto print = [](const char* t) { return ColourStep{Kind::print, Text(t), 0}; };
    const ColourStep red{Kind::foreground, Text("\x1b[31m"), 4};
    const ColourStep green{Kind::foreground, Text("\x1b[32m"), 2};
    const ColourStep black{Kind::background, Text("\x1b[0m"), 0};
    const ColourStep pause{Kind::pause, Text(), 0};
    const Case cases[] = {
        {"@CLS@", {print("@CLS@")}},
        {"@cls@", {print("@cls@")}},
        {"@Cls@ and on", {print("@Cls@ and on")}},
        {"@CLS:A5@", {print("@CLS:A5@")}},
        {"@cls:b12@x", {print("@cls:b12@x")}},
        {"@X04red@CLS@@X02green", {black, red, print("red@CLS@"), green, print("green")}},
        {"@X04red@X02green", {black, red, print("red"), green, print("green")}},
        // Only the clear keeps its letters: other tokens print as always.
        {"@cls @you@", {print("@CLS @YOU@")}},
        {"@CLS:A5:B2@", {print("@CLS@@")}},
        {"a\x01@cls@", {print("a"), pause, print("@cls@")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char sent = ' ';
        EXPECT_EQ(translateColourText(c.text, true, sent, ClearToken::printedAsWritten), c.steps);
    }
}

class ColourOutput : public TerminalTest {
protected:
    void SetUp() override { startSession(); }

    // writeColour in the door, then what the caller got.
    std::string writes(const Text& text) {
        EXPECT_EQ(door([&] { writeColour(text); }), -1);
        return callerGot();
    }
    std::uint8_t attributeAt(int column, int row) { return machine.attributeAt(column, row); }
};

// The same texts through the whole writer: the caller's bytes, the cells and
// the attribute drawn, and the printed count.
TEST_F(ColourOutput, CallerBytesAndLocalCellsTogether) {
    struct Case {
        const char* text;
        std::string sent;
        const char* shown;       // row 1 from column 1
        std::uint8_t attribute;  // of the first cell shown
        std::uint8_t printed;
    };
    const Case cases[] = {
        {"@X1EHello", esc + "[0;34;44m" + esc + "[1;33mHello", "Hello", 0x1E, 5},
        {"@X47red", esc + "[0;34;41m" + esc + "[37mred", "red", 0x47, 3},
        {"@X0Fbright@X07", esc + "[0m" + esc + "[0;1mbright" + esc + "[0m" + esc + "[37m", "bright",
         0x0F, 6},
        {"see @you", "see @YOU", "see @YOU", 0x07, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writes("@CLS@");
        terminal.sentBackground = 0;
        EXPECT_EQ(writes(c.text), c.sent);
        EXPECT_EQ(row(1), c.shown);
        EXPECT_EQ(attributeAt(1, 1), c.attribute);
        EXPECT_EQ(terminal.lastWriteWidth, c.printed);
    }
}

// Every background with every foreground: both sequences out, and the
// local attribute background × 16 + foreground.
TEST_F(ColourOutput, EveryCodeOfTheTable) {
    for (const ColourDigit& b : backgroundColours()) {
        for (const ColourDigit& f : foregroundColours()) {
            SCOPED_TRACE(std::string("@X") + b.digit + f.digit);
            terminal.sentBackground = 0;
            writes("@CLS@");
            std::string code = std::string("@X") + b.digit + f.digit + "#";
            EXPECT_EQ(writes(Text(code)), std::string(b.sequence) + std::string(f.sequence) + "#");
            EXPECT_EQ(attributeAt(1, 1), b.local * 16 + f.local);
            EXPECT_EQ(terminal.sentBackground, f.local >= 8 ? ' ' : b.digit);
        }
    }
}

// A code after a pause is decided with the state the pause left: the prompt
// is a colour write of its own, so the background it sent is sent again; an
// Alt-A while it waits makes the rest plain.
TEST_F(ColourOutput, ACodeAfterAPauseIsTakenWithTheStateThePauseLeft) {
    struct Case {
        const char* what;
        bool altA;               // the sysop's Alt-A while the prompt waits
        std::string afterPause;  // the caller's bytes after the prompt is erased
        std::uint8_t attribute;  // of the "B" drawn after the pause
    };
    const Case cases[] = {
        {"the background sent again", false, esc + "[0;34;44m" + esc + "[37mB", 0x17},
        {"plain after Alt-A", true, "B", 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.graphicsMode = "ANS";
        writes("@CLS@");
        int step = 0;
        atEachKeyWait([&] {
            if (step++ == 0 && c.altA) {
                machine.pressExtended(scanCode::altA);
            } else {
                callerTypes(" ");
            }
            return true;
        });
        const std::string sent = writes(c.altA ? "@X17A\x01@X1EB" : "@X17A\x01@X17B");
        ASSERT_NE(sent.find("Space to Resume"), std::string::npos);
        EXPECT_EQ(sent.substr(sent.find_last_of('\b') + 1), c.afterPause);
        EXPECT_EQ(row(1), "AB");
        EXPECT_EQ(attributeAt(2, 1), c.attribute);
    }
}

TEST_F(ColourOutput, PlainModeSendsNoSequencesButStillClears) {
    session.graphicsMode = "ASC";
    machine.pc.video.setCell(10, 5, 0x0741);
    EXPECT_EQ(writes("@X1EHello@CLS@after"), "Hello" + esc + "[2J" + esc + "[Hafter");
    EXPECT_EQ(row(1), "after");
    EXPECT_EQ(row(11), "") << "the window was cleared";
    EXPECT_EQ(attributeAt(1, 1), 0x07);
    EXPECT_EQ(terminal.lastWriteWidth, 10) << "the clear counts nothing";
}

// A clear homes the cursor as well: a terminal of the xterm kind leaves it
// where it stood on ESC[2J, so the text after the clear would start there.
// Read through libvterm, which does the same, with its cursor below a
// telnet client's banner and then moved by the door.
TEST_F(ColourOutput, AClearHomesTheCallersCursorInBothModes) {
    for (const char* graphics : {"ANS", "ASC"}) {
        SCOPED_TRACE(graphics);
        session.graphicsMode = graphics;
        VtScreen caller(25, 80);
        caller.feed(
            "Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n");
        ASSERT_EQ(caller.cursorRow(), 3);
        EXPECT_EQ(door([] { writeRaw("\x1b[12;30Hsomewhere"); }), -1);
        caller.feed(callerGot());
        const std::string sent = writes("@CLS@top");
        EXPECT_EQ(sent, esc + "[2J" + esc + "[Htop");
        caller.feed(sent);
        EXPECT_EQ(caller.rowText(0).substr(0, 4), "top ");
        for (int r = 1; r < 25; ++r) {
            EXPECT_EQ(caller.rowText(r), std::string(80, ' ')) << "row " << r;
        }
        EXPECT_EQ(caller.cursorRow(), 0);
        EXPECT_EQ(caller.cursorColumn(), 3);
        EXPECT_EQ(row(1), "top");
        EXPECT_EQ(session.cursorRow, 1);
        EXPECT_EQ(session.cursorColumn, 4);
    }
}

// A stored text drawn among the door's own: what stood on the screen stays,
// the token's characters take their columns in the colour then in force, and
// the same text as the door's own still clears, in both modes.
TEST_F(ColourOutput, AStoredClearTokenLeavesBothScreens) {
    const Text stored("@X04red@cls@@X02green");
    for (const char* graphics : {"ANS", "ASC"}) {
        SCOPED_TRACE(graphics);
        session.graphicsMode = graphics;
        const bool ansi = session.graphicsMode == "ANS";
        writes("@CLS@");
        VtScreen caller(25, 80);
        EXPECT_EQ(door([&] {
                      writeColour("@X07above\r\n");
                      writeStoredColour(stored);
                  }),
                  -1);
        const std::string sent = callerGot();
        EXPECT_EQ(sent.find(esc + "[2J"), std::string::npos) << sent;
        caller.feed(sent);
        EXPECT_EQ(caller.rowText(0).substr(0, 6), "above ");
        EXPECT_EQ(caller.rowText(1).substr(0, 14), "red@cls@green ");
        EXPECT_EQ(caller.cell(1, 3).foreground, ansi ? 1 : -1) << "the token in red";
        EXPECT_EQ(caller.cell(1, 8).foreground, ansi ? 2 : -1);
        EXPECT_EQ(row(1), "above");
        EXPECT_EQ(row(2), "red@cls@green");
        // A plain caller's text keeps the local colour it found.
        EXPECT_EQ(attributeAt(4, 2), ansi ? 0x04 : attributeAt(1, 1));
        EXPECT_EQ(attributeAt(9, 2), ansi ? 0x02 : attributeAt(1, 1));
        EXPECT_EQ(terminal.lastWriteWidth, 13);

        EXPECT_NE(writes(stored).find(esc + "[2J" + esc + "[H"), std::string::npos)
            << "the door's own texts still clear";
        EXPECT_EQ(row(1), "green");
    }
}

// The door's own clear is the only one it completes: an ESC[2J that a
// text holds (a wall line, a raw sequence) goes out as it is.
TEST_F(ColourOutput, AClearInTheTextItselfGoesOutAsItIs) {
    EXPECT_EQ(door([] { writeRaw("\x1b[2J"); }), -1);
    EXPECT_EQ(callerGot(), esc + "[2J");
    EXPECT_EQ(writes("wall \x1b[2J line"), "wall " + esc + "[2J line");
}

// A NUL of a text goes to the caller, and into the capture, as a blank:
// terminals drop a NUL, and the columns after it would slip.
TEST_F(ColourOutput, ANulGoesToTheCallerAndTheCaptureAsABlank) {
    dir.write("BBS/CAP/SXCAP3.CAP", "");
    door([] {
        session.drop.captureOn = true;
        openCapture();
    });
    VtScreen caller(25, 80);
    terminal.sentBackground = 0;
    std::string sent = writes(Text(std::string_view("Ann\0\0\0|@X07\0", 12)));
    EXPECT_EQ(door([] { writeRaw(Text(std::string_view("\r\n\0\0ab\0\b|", 9))); }), -1);
    sent += callerGot();
    EXPECT_EQ(sent, "Ann   |" + esc + "[0m" + esc + "[37m \r\n  ab \b \b|");
    caller.feed(sent);
    EXPECT_EQ(caller.rowText(0).substr(0, 8), "Ann   | ");
    EXPECT_EQ(caller.rowText(1).substr(0, 6), "  ab| ") << "the backspace took the blank back";
    door([] { closeCapture(); });
    EXPECT_EQ(dir.read("BBS/CAP/SXCAP3.CAP"), "Ann   |" + esc + "[0m" + esc + "[37m \r\n  ab \b|");
}

TEST_F(ColourOutput, TheCursorIsShownAtTheTrackedPositionAfterwards) {
    writes("abc");
    EXPECT_TRUE(machine.pc.video.cursorVisible());
    EXPECT_EQ(machine.pc.video.cursorRow(), 0);
    EXPECT_EQ(machine.pc.video.cursorColumn(), 3);
    writes("");  // an empty text only places and shows the cursor
    EXPECT_EQ(terminal.lastWriteWidth, 0);
    EXPECT_EQ(machine.pc.video.cursorColumn(), 3);
}

TEST_F(ColourOutput, WrapAndScrollAtTheBottomRow) {
    // 81 characters from column 1 of the bottom row: the 81st is at column 1
    // of the bottom row after one scroll.
    machine.pc.video.setCell(0, 0, 0x0741);  // 'A' on the top row, to see it scroll away
    session.cursorColumn = 1;
    session.cursorRow = 25;
    std::string line(80, 'x');
    writes(Text(line + "y"));
    EXPECT_EQ(row(24), line);
    EXPECT_EQ(row(25), "y");
    EXPECT_EQ(row(1), "") << "one scroll: the top line went";
    EXPECT_EQ(session.cursorRow, 25);
    EXPECT_EQ(session.cursorColumn, 2);

    // A CR on the bottom row scrolls once; a LF alone never moves.
    writes("\n\nz");
    EXPECT_EQ(row(25), "yz");
    writes("\r");
    EXPECT_EQ(row(24), "yz");
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(session.cursorColumn, 1);
}

TEST_F(ColourOutput, BackspaceGoesOutAsBackspaceBlankBackspace) {
    dir.write("BBS/CAP/SXCAP3.CAP", "");
    door([] {
        session.drop.captureOn = true;
        openCapture();
    });
    EXPECT_EQ(writes("ab\bc"), "ab\b \bc");
    EXPECT_EQ(row(1), "ac");
    door([] { closeCapture(); });
    EXPECT_EQ(dir.read("BBS/CAP/SXCAP3.CAP"), "ab\bc");
}

TEST_F(ColourOutput, ALineIsCutAt255WithItsLineEnd) {
    for (std::size_t length : {253u, 254u, 255u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'q');
        EXPECT_EQ(door([&] { writeColourLine(Text(text)); }), -1);
        std::string expected = (text + "\r\n").substr(0, 255);
        EXPECT_EQ(callerGot(), expected);
    }
}

// More text than the transmit buffer holds: the writer waits for room, and
// every byte arrives in order.
TEST_F(ColourOutput, LongOutputWaitsForRoomAndLosesNothing) {
    std::string all;
    std::string expected;
    EXPECT_EQ(door([&] {
                  for (int i = 0; i < 30; ++i) {
                      std::string piece(200, static_cast<char>('a' + i % 26));
                      expected += piece;
                      writeColour(Text(piece));
                  }
              }),
              -1);
    EXPECT_EQ(callerGot(), expected);
}

// A local caller is sent nothing, but the capture file gets every text.
TEST_F(TerminalTest, LocalModeSendsNothingButCaptures) {
    drop.captureOn = true;
    startSession(false);
    EXPECT_EQ(door([] {
                  writeColour("@X1Elocal");
                  writeRaw("\x1b[2;1Hraw");
                  closeCapture();
                  session.drop.captureOn = false;
              }),
              -1);
    // The clear that started the session went into the capture too.
    EXPECT_EQ(dir.read("BBS/CAP/SXCAP3.CAP"),
              "\x1b[2J\x1b[H\x1b[0;34;44m\x1b[1;33mlocal\x1b[2;1Hraw");
    EXPECT_EQ(row(1), "local");
    EXPECT_EQ(row(2), "raw");
}

}  // namespace
