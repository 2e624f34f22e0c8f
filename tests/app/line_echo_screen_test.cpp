// The door's line screen on the bench, with a caller on COM1.
#include "app/line_echo_screen.h"

#include <gtest/gtest.h>

#include "tests/doorkit/terminal/terminal_fixture.h"

namespace {

class LineEchoScreen : public TerminalTest {};

TEST_F(LineEchoScreen, ShowsWhatTheCallerTypedUntilTheCallerLeaves) {
    startSession();
    callerTypes("hello @x0Ethere\r");
    int sleeps = 0;
    machine.wiring.onWait = [&](unsigned ms) {
        moveLine();
        if (ms > 0 && ++sleeps == 3) {
            callerHangsUp();
        }
    };
    EXPECT_EQ(door([] { runLineEchoScreen(); }), 0);
    std::string sent = callerGot();
    EXPECT_NE(sent.find("type a line"), std::string::npos) << sent;
    // The echo while typing, then the line back through the colour writer,
    // its code interpreted.
    EXPECT_NE(sent.find("hello @x0Ethere"), std::string::npos);
    EXPECT_NE(sent.find("You typed:\x1b[0m\x1b[37m hello \x1b[1;33mthere"), std::string::npos)
        << sent;
    EXPECT_NE(row(4).find("You typed: hello there"), std::string::npos) << row(4);
    EXPECT_TRUE(dropOnDisk().carrierLost);
}

}  // namespace
