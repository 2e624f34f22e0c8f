// utf8=auto with the real door: the caller's terminal is asked before the
// first screen, and the door speaks UTF-8 or code page 437 by its answer. The
// UTF-8 caller is libvterm, which answers from its own cursor.
#include "tests/e2e/door_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the caller's terminal is, for the probe.
enum class Terminal : std::uint8_t { utf8, codePage437, silent };

class Utf8Program : public RemoteDoorProgram {
protected:
    Utf8Program() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann", "--location=Tartu", "--graphics=ANS",
                   "--securityLevel=10"});
        dir.write("door/kzd-dezi.dat", numberedWall());
    }

    // A step of the caller: once `waitFor` has come after the last step's,
    // what `send` gives goes to the door.
    struct Step {
        std::string waitFor;
        std::function<std::string()> send;
    };

    // Plays the steps; answers how many were taken.
    std::size_t visit(const std::vector<Step>& steps, DoorRun& result) {
        std::size_t taken = 0;
        std::size_t seen = 0;
        result = runRemote([&](int, const DoorRun&) {
            callerReads();
            if (taken == steps.size()) {
                return;
            }
            std::size_t at = callerBytes.find(steps[taken].waitFor, seen);
            if (at != std::string::npos) {
                seen = at + steps[taken].waitFor.size();
                callerSends(steps[taken].send());
                ++taken;
            }
        });
        callerReads();
        return taken;
    }
};

// A caller whose client showed a banner of three lines, so the cursor is on
// row 4 as the probe comes. It types ENTER (ADD A LINE) ahead of the first
// screen, before its terminal's answer if it has one, then a line with an
// accented letter and a box character.
TEST_F(Utf8Program, TheCallersTerminalIsAskedBeforeTheFirstScreen) {
    struct Case {
        const char* what;
        const char* setting;
        Terminal terminal;
        std::string question;  // as it comes on the line
        std::string erase;     // right after it
        std::string line;      // typed by the caller, in its terminal's encoding
    };
    const Case cases[] = {
        {"a UTF-8 terminal over telnet", "fd:3,telnet,utf8=auto", Terminal::utf8,
         std::string("\r\0\xC3\xA4\x1b[6n", 8), std::string("\r\0 \r", 4),
         "Caf\xC3\xA9 \xE2\x94\x80"},
        {"a code page 437 terminal", "fd:3,utf8=auto", Terminal::codePage437, "\r\xC3\xA4\x1b[6n",
         "\r  \r", "Caf\x82 \xC4"},
        {"a terminal that does not answer", "fd:3,utf8=auto", Terminal::silent, "\r\xC3\xA4\x1b[6n",
         "\r        \r", "Caf\x82 \xC4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshVisit(
            {"--handle=Remote Ann", "--location=Tartu", "--graphics=ANS", "--securityLevel=10"});
        dir.write("door/kzd-dezi.dat", numberedWall());
        env["DOOR_COM1"] = c.setting;
        const bool telnet = contains(c.setting, "telnet");
        std::string enter = telnet ? "\r\n" : "\r";
        const std::string banner = "Trying 127.0.0.1...\r\nConnected.\r\nEscape character.\r\n";
        VtScreen terminal(25, 80);
        terminal.feed(banner);
        std::string screenAtPrompt;
        const std::vector<Step> steps = {
            {"\x1b[6n",
             [&] {
                 switch (c.terminal) {
                     case Terminal::utf8:
                         terminal.feed(callerBytes);
                         return enter + "\x1b[" + std::to_string(terminal.cursorRow() + 1) + ";" +
                                std::to_string(terminal.cursorColumn() + 1) + "R";
                     // "├ñ" took two cells.
                     case Terminal::codePage437: return enter + "\x1b[4;3R";
                     case Terminal::silent: break;
                 }
                 return enter;
             }},
            {"]",
             [&] {
                 screenAtPrompt = callerBytes;
                 return c.line + enter;
             }},
            {"SAVE", [&] { return enter; }},
            {"REAL HANDLE", [&] { return enter; }},
        };
        DoorRun result;
        EXPECT_EQ(visit(steps, result), steps.size()) << "ENTER typed ahead opened the editor";
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_EQ(callerBytes.substr(0, c.question.size() + c.erase.size()), c.question + c.erase)
            << "the probe and its blanks come first";

        const std::string screenBytes = screenAtPrompt.substr(c.question.size());
        if (c.terminal == Terminal::utf8) {
            VtScreen caller(25, 80);
            caller.feed(banner);
            caller.feed(screenAtPrompt);
            int titleRow = -1;
            for (int row = 0; row < 25 && titleRow < 0; ++row) {
                if (contains(caller.rowText(row), "Belvix System/X Wall")) {
                    titleRow = row;
                }
            }
            ASSERT_GE(titleRow, 0);
            EXPECT_TRUE(contains(caller.rowText(titleRow), "Belvix System/X Wall  \u2556"))
                << caller.rowText(titleRow);
        } else {
            EXPECT_TRUE(contains(screenBytes, "\xB7")) << "the title's dot as code page 437";
            EXPECT_FALSE(contains(screenBytes, "\xE2\x95\x96")) << "the dot as UTF-8";
        }
        // What the caller typed, and nothing of the answer, is on the wall.
        std::string wall = dir.read("door/kzd-dezi.dat");
        EXPECT_TRUE(contains(wall, "wall line 11\r\nCaf\x82 \xC4\r\nwho 2\r\n")) << wall;
    }
}

}  // namespace
