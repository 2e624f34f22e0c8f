// The sysop's chat: started by F1 inside a key poll, typed into from both
// sides, ended by EXIT, F1 or the sysop's ESC; read back on the caller's
// screen (through a real terminal emulator) and on the local one.
#include "doorkit/terminal/sysop_chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "doorkit/session/status_line.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/key_input.h"
#include "doorkit/terminal/line_input.h"
#include "tests/doorkit/terminal/terminal_fixture.h"
#include "tests/support/vterm_screen.h"

namespace {

// The caller's erasing of one character: BS blank BS, each BS as BS blank BS.
const std::string erasedOne = "\b \b \b \b";

std::string erased(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += erasedOne;
    }
    return bytes;
}

constexpr int green = 2;
constexpr int magenta = 5;

// One thing that happens while the door waits in the chat.
struct Step {
    enum class From : std::uint8_t { caller, sysop, sysopKey, idle };
    From from;
    std::string keys;  // the caller's bytes or the sysop's plain keys
    std::uint8_t scan = 0;
    int seconds = 0;
};
Step caller(std::string keys) { return {Step::From::caller, std::move(keys)}; }
Step sysop(std::string keys) { return {Step::From::sysop, std::move(keys)}; }
Step sysopKey(std::uint8_t scan) { return {Step::From::sysopKey, {}, scan}; }
// Nobody types for this long.
Step idle(int seconds) { return {Step::From::idle, {}, 0, seconds}; }

class SysopChat : public TerminalTest {
protected:
    // Runs `body` in the door while the steps happen, one each time the door
    // sleeps with nothing left to send; once they are done, the caller hangs
    // up. Gives the door's exit code; what the caller was sent is on
    // `callerScreen` and in `callerBytes`.
    int play(std::vector<Step> steps, const std::function<void()>& body) {
        std::deque<Step> left(steps.begin(), steps.end());
        std::int64_t idleFrom = -1;
        atEachKeyWait([&] {
            if (left.empty()) {
                return false;
            }
            const Step& step = left.front();
            switch (step.from) {
                case Step::From::caller: callerTypes(step.keys); break;
                case Step::From::sysop: machine.type(step.keys); break;
                case Step::From::sysopKey: machine.pressExtended(step.scan); break;
                case Step::From::idle:
                    if (idleFrom < 0) {
                        idleFrom = machine.wiring.clockMs;
                    }
                    if (machine.wiring.clockMs - idleFrom < step.seconds * 1000) {
                        return true;
                    }
                    idleFrom = -1;
                    break;
            }
            left.pop_front();
            return true;
        });
        int code = door(body);
        machine.wiring.onWait = [this](unsigned) { moveLine(); };
        callerBytes = callerGot();
        callerScreen.feed(callerBytes);
        return code;
    }

    // The sysop presses F1 and the chat runs in that poll, through the steps.
    int chat(std::vector<Step> steps) {
        machine.pressExtended(scanCode::f1);
        return play(std::move(steps), [this] { polled = pollKey(); });
    }

    // The first row (1-based) of the local screen that starts with `text`, or 0.
    int localRow(std::string_view text) const {
        for (int r = 1; r <= 25; ++r) {
            if (row(r).starts_with(text)) {
                return r;
            }
        }
        return 0;
    }
    // The same on the caller's screen (0-based), or -1.
    int callerRow(std::string_view text) const {
        for (int r = 0; r < 25; ++r) {
            if (callerScreen.rowText(r).starts_with(text)) {
                return r;
            }
        }
        return -1;
    }

    std::uint8_t polled = 0xFF;
    std::string callerBytes;
    VtScreen callerScreen{25, 80};
};

TEST_F(SysopChat, TheCallersExitEndsTheChatAndTheDoorGoesOn) {
    drop.statusLineOn = true;
    drop.chatRequested = true;
    startSession();
    ASSERT_TRUE(machine.attributeAt(1, 1) & 0x80) << "the paging caller's name blinks";

    ASSERT_EQ(chat({caller("hi there\r"), caller("exit\r")}), -1);

    EXPECT_EQ(polled, 0);
    EXPECT_TRUE(terminal.sysopInterrupt);
    EXPECT_FALSE(terminal.chatActive);
    EXPECT_TRUE(session.drop.sysopChatted);
    EXPECT_FALSE(session.drop.chatRequested);
    EXPECT_FALSE(machine.attributeAt(1, 1) & 0x80) << "the name stopped blinking";

    EXPECT_TRUE(callerBytes.starts_with("\r\n\nThis is Sysop, How can I help you?\r\n"));
    EXPECT_TRUE(callerBytes.ends_with("Ending Chat.\r\n"));
    EXPECT_NE(callerBytes.find("exit\r\n\r\n\n"), std::string::npos)
        << "the line end, then the closing message";
    // Both screens: the greeting, the caller's lines in magenta, the end.
    const int greeting = callerRow("This is Sysop, How can I help you?");
    ASSERT_GE(greeting, 0);
    EXPECT_EQ(callerRow("hi there"), greeting + 1);
    EXPECT_EQ(callerRow("exit"), greeting + 2);
    EXPECT_EQ(callerRow("Ending Chat."), greeting + 5);
    EXPECT_EQ(callerScreen.cell(greeting + 1, 0).foreground, magenta);
    EXPECT_NE(callerScreen.cell(greeting + 5, 0).foreground, magenta);

    const int local = localRow("This is Sysop, How can I help you?");
    ASSERT_GT(local, outputWindowTop());
    EXPECT_EQ(localRow("hi there"), local + 1);
    EXPECT_EQ(localRow("exit"), local + 2);
    // Locally a line feed moves nowhere: CR alone starts a line.
    EXPECT_EQ(localRow("Ending Chat."), local + 4);
    EXPECT_EQ(machine.attributeAt(1, local + 1), magenta);
    EXPECT_EQ(machine.attributeAt(1, local + 4), 0x07);
}

TEST_F(SysopChat, BothSidesTypeIntoOneLineEachInItsOwnColour) {
    startSession();
    // "ex" from the caller and "it" from the sysop make "exit" on the
    // screen, but the shared line is "exit" only if nothing else is in it:
    // here the caller's "go " came first.
    ASSERT_EQ(chat({caller("go ex"), sysop("it\r"), caller("more"), sysopKey(scanCode::f1)}), -1);
    EXPECT_EQ(polled, 0);
    EXPECT_TRUE(terminal.sysopInterrupt);
    EXPECT_FALSE(terminal.chatActive);

    const int line = callerRow("go exit");
    ASSERT_GE(line, 0);
    EXPECT_EQ(callerScreen.cell(line, 3).foreground, magenta);
    EXPECT_EQ(callerScreen.cell(line, 5).foreground, green);
    EXPECT_EQ(callerRow("more"), line + 1);
    EXPECT_EQ(callerRow("Ending Chat."), line + 3) << "F1 ends it: the message after the line";
    EXPECT_NE(callerBytes.find("more\r\n\nEnding Chat.\r\n"), std::string::npos)
        << "no colour change before the message F1 shows";

    const int local = localRow("go exit");
    ASSERT_GT(local, 0);
    EXPECT_EQ(machine.attributeAt(4, local), magenta);
    EXPECT_EQ(machine.attributeAt(6, local), green);
}

TEST_F(SysopChat, TheSysopsEscapeEndsItAndTheCallersDoesNot) {
    startSession();
    ASSERT_EQ(chat({caller("\x1b[Z"), caller("still here"), sysop("\x1b")}), -1);
    EXPECT_EQ(polled, 0);
    EXPECT_TRUE(terminal.sysopInterrupt);
    EXPECT_FALSE(terminal.chatActive);
    EXPECT_GE(callerRow("still here"), 0);
    EXPECT_NE(callerBytes.find("still here\r\n\nEnding Chat.\r\n"), std::string::npos);
}

TEST_F(SysopChat, TheVisitEndsInTheChatAsAnywhere) {
    // The caller hangs up in the middle of a chat (when the steps run out).
    startSession();
    EXPECT_EQ(chat({caller("bye for n")}), 0);
    EXPECT_TRUE(dropOnDisk().carrierLost);
    EXPECT_TRUE(dropOnDisk().sysopChatted) << "the chat is in the drop file written back";

    // The sysop's Alt-H.
    startSession();
    EXPECT_EQ(chat({caller("hi"), sysopKey(scanCode::altH)}), 0);
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

TEST_F(SysopChat, BackspaceAndCtrlXEraseOnBothScreens) {
    startSession();
    // The second backspace finds the line empty and still erases one
    // character; Ctrl-X erases as many as the line holds. After them the
    // line is empty, so EXIT alone ends the chat.
    ASSERT_EQ(chat({caller("a\b\b"), caller("xyz\x18"), caller("EXIT\r")}), -1);
    EXPECT_NE(callerBytes.find("a" + erased(2) + "xyz" + erased(3) + "EXIT\r\n"),
              std::string::npos);
    EXPECT_FALSE(terminal.chatActive);
}

// DEL, which most terminals send for their Backspace key, edits as
// backspace (8) does in every line editor: the same text, the same bytes to
// the caller and the same local screen as with 8 typed in its place, and no
// DEL anywhere. Each case leaves "exit", which readLine returns and which
// ends a chat.
TEST_F(SysopChat, TheCallersDelIsBackspaceInEveryLineEditor) {
    struct Case {
        const char* what;
        std::string keys;
    };
    const std::string del = "\x7F";
    const Case cases[] = {
        {"in the middle of the text", "exiz" + del + "t"},
        {"at the start of the line", del + "exit"},
        {"repeated past the start", "no" + del + del + del + del + "exit"},
        {"after a Ctrl-X", "no\x18" + del + del + "exit"},
        {"at the end of a full field", "exitxyzz" + del + del + del + del},
    };
    struct Editor {
        const char* what;
        std::function<int(const std::string&, Text&)> run;
    };
    const Editor editors[] = {
        {"readLine",
         [this](const std::string& keys, Text& line) {
             return play({caller(keys + "\r")}, [&] { line = readLine(8); });
         }},
        {"editLine on each polled key",
         [this](const std::string& keys, Text& line) {
             return play({caller(keys + "\r")}, [&] {
                 for (std::uint8_t key = 0; key != 13;) {
                     key = pollKey();
                     line = editLine(line, key, 8);
                 }
             });
         }},
        {"the chat",
         [this](const std::string& keys, Text& line) {
             const int code = chat({caller(keys + "\r")});
             // Only a chat line of EXIT ends the chat before the hang-up.
             line = terminal.chatActive ? Text("not ended") : Text("exit");
             return code;
         }},
    };
    for (const Editor& editor : editors) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(editor.what) + ", " + c.what);
            std::string withBackspace = c.keys;
            std::replace(withBackspace.begin(), withBackspace.end(), '\x7F', '\b');
            struct Seen {
                Text line;
                std::string sent;
                std::vector<std::string> rows;
            };
            auto typing = [&](const std::string& keys) {
                startSession();
                Seen seen;
                EXPECT_EQ(editor.run(keys, seen.line), -1);
                seen.sent = callerBytes;
                for (int r = 1; r <= 25; ++r) {
                    seen.rows.push_back(row(r));
                }
                return seen;
            };
            const Seen withDelete = typing(c.keys);
            const Seen bs = typing(withBackspace);
            EXPECT_EQ(withDelete.line, "exit");
            EXPECT_EQ(withDelete.line, bs.line);
            EXPECT_EQ(withDelete.sent, bs.sent);
            EXPECT_EQ(withDelete.rows, bs.rows);
            EXPECT_EQ(withDelete.sent.find('\x7F'), std::string::npos);
        }
    }
}

TEST_F(SysopChat, TabsGoToTheNextMultipleOfEightUpTo79) {
    startSession();
    const std::string a77(77, 'a');
    const std::string b79(79, 'b');
    ASSERT_EQ(chat({caller("\t|\r"), caller("abc\t|\r"), caller(a77 + "\tw"), caller("\r"),
                    caller(b79 + "\tc"), caller("\rexit\r")}),
              -1);
    const int first = callerRow("        |");
    ASSERT_GE(first, 0) << "8 blanks at length 0";
    EXPECT_EQ(callerRow("abc     |"), first + 1) << "5 at length 3";
    // At 77 a tab makes the line 80 long; the next character wraps, taking
    // the last blank off both screens and starting the next line.
    EXPECT_NE(callerBytes.find(a77 + "   " + erasedOne + "\r\nw"), std::string::npos);
    EXPECT_EQ(callerRow("w"), first + 3);
    // At 79 a tab does nothing; the 80th character starts the line again.
    EXPECT_NE(callerBytes.find(b79 + "c\r\n"), std::string::npos);
    EXPECT_FALSE(terminal.chatActive) << "the line was empty again before exit";
}

TEST_F(SysopChat, LongLinesWrapAtTheLastWord) {
    startSession();
    const std::string words = std::string(70, 'a') + " bcdefghij";  // 80 characters
    ASSERT_EQ(chat({caller(words + "k\r"), caller(std::string(80, 'z')), caller("exit\r")}), -1);
    // At the 80th character the partial word "bcdefghi" and its blank come
    // off, and the word goes on on the next line.
    EXPECT_NE(callerBytes.find(std::string(70, 'a') + " bcdefghi" + erased(9) + "\r\nbcdefghij"),
              std::string::npos);
    const int first = callerRow(std::string(70, 'a'));
    ASSERT_GE(first, 0);
    EXPECT_EQ(callerScreen.rowText(first), std::string(70, 'a') + std::string(10, ' '));
    EXPECT_EQ(callerRow("bcdefghijk"), first + 1);
    const int local = localRow(std::string(70, 'a'));
    ASSERT_GT(local, 0);
    EXPECT_EQ(row(local), std::string(70, 'a'));
    EXPECT_EQ(row(local + 1), "bcdefghijk");
    // Eighty characters without a blank: all echoed, and the line starts
    // again empty, so "exit" right after ends the chat.
    EXPECT_NE(callerBytes.find(std::string(80, 'z') + "exit\r\n"), std::string::npos);
    EXPECT_FALSE(terminal.chatActive);
}

TEST_F(SysopChat, PlainModeWritesNoColourCodes) {
    drop.graphics.set("ASC");
    startSession();
    ASSERT_EQ(chat({caller("hello"), sysop("hi\r"), caller("exit\r")}), -1);
    EXPECT_EQ(callerBytes.find('\x1b'), std::string::npos) << callerBytes;
    EXPECT_NE(callerBytes.find("hellohi\r\n"), std::string::npos);
    EXPECT_FALSE(terminal.chatActive);
}

TEST_F(SysopChat, F1DuringReadLineGivesTheTextTypedBefore) {
    startSession();
    Text line;
    ASSERT_EQ(play({caller("half a li"), sysopKey(scanCode::f1), caller("exit\r")},
                   [&] { line = readLine(60); }),
              -1);
    EXPECT_EQ(line, "half a li");
    EXPECT_TRUE(callerBytes.starts_with("half a li\r\n\nThis is Sysop"));
}

TEST_F(SysopChat, NobodyTypingIsNoIdlenessButTheTimeLimitStillRuns) {
    drop.secondsLeft = 1000;
    startSession();
    ASSERT_EQ(chat({idle(inactivitySeconds + 60), caller("exit\r")}), -1)
        << "six minutes of chat without a key do not put the caller out";

    drop.secondsLeft = 90;
    startSession();
    EXPECT_EQ(chat({idle(200)}), 0);
    EXPECT_TRUE(terminal.chatActive) << "the time ran out inside the chat";
    EXPECT_FALSE(dropOnDisk().carrierLost) << "the end came from the time, not a hang-up";
}

TEST_F(SysopChat, OnlyLinesPast79Wrap) {
    startSession(false);
    struct Case {
        std::string line;
        bool wraps;
        std::string after;
    };
    const Case cases[] = {
        {std::string(79, 'a'), false, std::string(79, 'a')},
        {std::string(80, 'a'), false, ""},
        {std::string(79, 'a') + " ", false, ""},
        {std::string(40, 'a') + " " + std::string(39, 'b'), true, std::string(39, 'b')},
        {std::string(78, 'a') + " x", true, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Text line(c.line);
        bool wrapped = false;
        door([&] { wrapped = wrapChatLine(line); });
        EXPECT_EQ(wrapped, c.wraps);
        EXPECT_EQ(line, c.after);
    }
}

}  // namespace
