// Typing a line, erasing characters and the pause prompt, on both screens.
#include "doorkit/terminal/line_input.h"

#include <gtest/gtest.h>

#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/key_input.h"
#include "tests/doorkit/terminal/terminal_fixture.h"

namespace {

// The caller's erasing of one character: BS blank BS, each BS as BS blank BS.
const std::string erasedOne = "\b \b \b \b";

class LineInput : public TerminalTest {
protected:
    void SetUp() override { startSession(); }

    // readLine in the door while the caller types `keys`; gives the line.
    Text typed(std::string_view keys, std::uint8_t maximum = 76) {
        callerTypes(keys);
        Text line;
        EXPECT_EQ(door([&] { line = readLine(maximum); }), -1);
        return line;
    }
};

TEST_F(LineInput, EchoedOnBothScreensAndEndedByEnterUnechoed) {
    EXPECT_EQ(typed("hello\r"), "hello");
    EXPECT_EQ(callerGot(), "hello");
    EXPECT_EQ(row(1), "hello");
}

TEST_F(LineInput, TheMaximumAndBackspace) {
    // The 77th key is ignored; a backspace frees a place again.
    std::string keys(77, 'x');
    keys += "\b";
    keys += "yz\r";
    Text line = typed(keys);
    EXPECT_EQ(line.size(), 76u);
    EXPECT_EQ(line.str(), std::string(75, 'x') + "y");
    EXPECT_EQ(callerGot(), std::string(76, 'x') + erasedOne + "y");
}

TEST_F(LineInput, CtrlXErasesTheWholeLineOnBothScreens) {
    EXPECT_EQ(typed(std::string("0123456789\x18") + "ok\r"), "ok");
    std::string erased;
    for (int i = 0; i < 10; ++i) {
        erased += erasedOne;
    }
    EXPECT_EQ(callerGot(), "0123456789" + erased + "ok");
    EXPECT_EQ(row(1), "ok");
}

TEST_F(LineInput, ControlKeysAndCursorKeysChangeNothing) {
    EXPECT_EQ(typed("a\x1b[Cb\x01\x1b[Dc\r"), "abc");
    EXPECT_EQ(callerGot(), "abc");
    EXPECT_EQ(typed("\b\r"), "") << "backspace on an empty line writes nothing";
    EXPECT_EQ(callerGot(), "");
}

TEST_F(LineInput, ASysopMacroEndsTheLineWithWhatWasTyped) {
    config.sysopMacros[0].set("M");
    writeConfig();
    startSession();
    callerTypes("abc");
    // The sysop's key comes while the door sleeps, after the typing.
    machine.wiring.onWait = [this](unsigned ms) {
        if (ms > 0) {
            machine.pressExtended(scanCode::shiftFunction(1));
            machine.wiring.onWait = [this](unsigned) { moveLine(); };
        }
        moveLine();
    };
    Text line;
    EXPECT_EQ(door([&] { line = readLine(76); }), -1);
    EXPECT_EQ(line, "abc");
}

TEST_F(LineInput, EraseCharsOfNothingOnlyTracksTheColumn) {
    door([] {
        consoleMoveTo(7, 1);
        eraseChars(0);
    });
    EXPECT_EQ(callerGot(), "");
    EXPECT_EQ(session.cursorColumn, 7);
}

TEST_F(LineInput, ThePausePromptErasesItselfOnEnterOrSpace) {
    for (const char* key : {"\r", " "}) {
        SCOPED_TRACE(int(key[0]));
        callerGot();
        door([] { writeColour("before "); });
        callerTypes(std::string("xq") + key);  // other keys do nothing
        EXPECT_EQ(door([] { pausePrompt(); }), -1);
        EXPECT_EQ(terminal.lastWriteWidth, 27);
        std::string sent = callerGot();
        std::string erased;
        for (int i = 0; i < 27; ++i) {
            erased += erasedOne;
        }
        EXPECT_TRUE(sent.ends_with(erased)) << sent;
        EXPECT_NE(sent.find("Space to Resume"), std::string::npos);
        EXPECT_EQ(row(1), "before") << "erased locally, back where it began";
        EXPECT_EQ(session.cursorColumn, 8);
        door([] { writeColour("@CLS@"); });
    }
}

// A warning written while the prompt waits is what its end erases.
TEST_F(LineInput, ThePauseErasesTheWarningThatCameDuringIt) {
    session.drop.secondsLeft = 121;
    int sleeps = 0;
    machine.wiring.onWait = [&](unsigned ms) {
        moveLine();
        if (ms > 0 && ++sleeps == 4) {
            callerTypes(" ");
        }
    };
    EXPECT_EQ(door([] { pausePrompt(); }), -1);
    const std::size_t warningWidth = std::string("\r\nWarning only 2 minutes left!!!\r\n\n").size();
    EXPECT_EQ(terminal.lastWriteWidth, warningWidth);
}

TEST_F(LineInput, AByteOneInATextShowsThePauseThenGoesOn) {
    callerTypes(" ");
    EXPECT_EQ(door([] { writeColour("one\x01two"); }), -1);
    std::string sent = callerGot();
    EXPECT_EQ(sent.substr(0, 3), "one");
    EXPECT_NE(sent.find("Pause"), std::string::npos);
    EXPECT_TRUE(sent.ends_with("two")) << sent;
    EXPECT_EQ(row(1), "onetwo");
}

}  // namespace
