// pollKey: keys from the caller's line and the local keyboard, the sysop's
// keys, and the time checks that run after every poll.
#include "doorkit/terminal/key_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/colour_output.h"
#include "tests/doorkit/terminal/terminal_fixture.h"

namespace {

const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";

class KeyInput : public TerminalTest {
protected:
    std::uint8_t poll() {
        std::uint8_t key = 0;
        EXPECT_EQ(door([&] { key = pollKey(); }), -1) << "the poll ended the door";
        return key;
    }
    // Polls until a key comes, at most `polls` times.
    std::uint8_t pollForKey(int polls = 20) {
        std::uint8_t key = 0;
        for (int i = 0; i < polls && key == 0; ++i) {
            key = poll();
        }
        return key;
    }
    int flags() const {
        return terminal.arrowUp << 0 | terminal.arrowDown << 1 | terminal.arrowLeft << 2 |
               terminal.arrowRight << 3 | terminal.homeKey << 4 | terminal.endKey << 5;
    }
};

TEST_F(KeyInput, CallersCursorKeysAreEscapeWithAFlag) {
    startSession();
    struct Case {
        const char* bytes;
        int flags;
    };
    const Case cases[] = {
        {"\x1b[A", 1 << 0}, {"\x1b[B", 1 << 1}, {"\x1b[D", 1 << 2}, {"\x1b[C", 1 << 3},
        {"\x1b[H", 1 << 4}, {"\x1b[K", 1 << 5}, {"\x1b[Z", 0},      {"\x1bOA", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + 1);
        callerTypes(c.bytes);
        EXPECT_EQ(poll(), 27);
        EXPECT_EQ(flags(), c.flags);
        EXPECT_FALSE(terminal.keyFromLocal);
        EXPECT_EQ(poll(), 0) << "the two bytes after the escape are not keys";
        EXPECT_EQ(flags(), 0) << "flags last one poll";
    }
    callerTypes("k");
    EXPECT_EQ(poll(), 'k');
}

TEST_F(KeyInput, ALoneEscapeWaitsAboutASecondForItsSequence) {
    startSession();
    callerTypes("\x1b");
    std::uint32_t before = tickCount();
    EXPECT_EQ(poll(), 27);
    std::uint32_t waited = tickCount() - before;
    EXPECT_GE(waited, static_cast<std::uint32_t>(escapeWaitTicks));
    EXPECT_LE(waited, static_cast<std::uint32_t>(escapeWaitTicks + 2));
    EXPECT_EQ(flags(), 0);
    callerTypes("[A");  // too late to be a cursor key
    EXPECT_EQ(poll(), '[');
}

TEST_F(KeyInput, ACallerWhoHangsUpAfterAnEscapeEndsTheVisit) {
    startSession();
    callerTypes("\x1b[");
    machine.wiring.onWait = [this](unsigned) { callerHangsUp(); };
    EXPECT_EQ(door([] { pollKey(); }), 0);
    EXPECT_TRUE(dropOnDisk().carrierLost);
}

TEST_F(KeyInput, ALostCarrierEndsTheVisitAtTheNextPoll) {
    startSession();
    callerHangsUp();
    EXPECT_EQ(door([] { pollKey(); }), 0);
    EXPECT_TRUE(dropOnDisk().carrierLost);
}

TEST_F(KeyInput, TheLocalKeyWinsOverTheCallersByte) {
    startSession();
    callerTypes("a");
    machine.type("b");
    EXPECT_EQ(poll(), 'b');
    EXPECT_TRUE(terminal.keyFromLocal);
    EXPECT_EQ(poll(), 0) << "the caller's byte of that poll is gone";
    EXPECT_TRUE(terminal.keyFromLocal) << "a poll that reads nothing leaves the flag";
}

TEST_F(KeyInput, OnlyKeysThatReturnAValueCountAsActivity) {
    startSession();
    machine.wiring.advanceTicks(100);
    machine.pressExtended(scanCode::up);
    EXPECT_EQ(poll(), 0);
    EXPECT_TRUE(terminal.arrowUp);
    std::int32_t idle = session.lastActivityTick;
    machine.pressExtended(scanCode::f10);
    poll();
    EXPECT_EQ(session.lastActivityTick, idle) << "sysop keys are no activity";
    callerTypes("\x1b[B");
    poll();
    EXPECT_NE(session.lastActivityTick, idle) << "a caller's cursor key is";
}

// A caller who sends faster than the door reads (a paste, a flood, a socket
// that is faster than any line) is held with RTS while the receive buffer
// fills, and let go once it has drained: no key is lost. Here the line
// delivers whatever it can while RTS is up, and the door polls once between.
TEST_F(KeyInput, ACallerFasterThanTheDoorIsHeldAndLosesNoKey) {
    startSession();
    std::string sent;
    for (int i = 0; i < 5000; ++i) {
        sent += static_cast<char>('a' + i % 26);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(sent.data());
    std::size_t offered = 0;
    std::string got;
    bool held = false;
    for (std::size_t polls = 0; polls < 4 * sent.size(); ++polls) {
        while (offered < sent.size() && uart->modemOutputs().rts) {
            std::size_t n =
                uart->receive(data + offered, std::min<std::size_t>(16, sent.size() - offered));
            if (n == 0) {
                break;
            }
            offered += n;
            machine.interrupts();
        }
        held = held || !uart->modemOutputs().rts;
        std::uint8_t key = poll();
        if (key == 0 && offered == sent.size()) {
            break;
        }
        if (key != 0) {
            got += static_cast<char>(key);
        }
    }
    EXPECT_TRUE(held) << "the caller was never held";
    EXPECT_TRUE(uart->modemOutputs().rts) << "the caller is let go once the buffer is read";
    EXPECT_EQ(got.size(), sent.size());
    auto [gotEnd, sentEnd] = std::mismatch(got.begin(), got.end(), sent.begin(), sent.end());
    EXPECT_TRUE(gotEnd == got.end() && sentEnd == sent.end())
        << "the keys differ from the one at " << gotEnd - got.begin();
}

// A poll with nothing to take sleeps, and only until the time checks are due.
TEST_F(KeyInput, AnIdlePollSleepsUntilTheNextTimeCheck) {
    startSession();
    std::vector<unsigned> sleeps;
    machine.wiring.onWait = [&](unsigned ms) {
        if (ms > 0) {
            sleeps.push_back(ms);
        }
        moveLine();
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(poll(), 0);
    }
    ASSERT_EQ(sleeps.size(), 5u);
    for (unsigned ms : sleeps) {
        EXPECT_GT(ms, 0u);
        EXPECT_LE(ms, 1100u);
    }
    // A key already waiting: no sleep at all.
    sleeps.clear();
    machine.type("x");
    EXPECT_EQ(poll(), 'x');
    EXPECT_TRUE(sleeps.empty());
}

// The sysop's keys, each by its effect; none is returned as a key.
TEST_F(KeyInput, EverySysopKeyDoesItsOwnThing) {
    config.sysopMacros[0].set("@X0Emacro one");
    config.sysopMacros[19].set("macro twenty");
    drop.statusLineOn = true;
    startSession();
    struct Case {
        const char* what;
        std::uint8_t scan;
        std::function<void()> check;
    };
    const std::int32_t seconds = session.drop.secondsLeft;
    const Case cases[] = {
        {"Home", scanCode::home, [&] { EXPECT_EQ(flags(), 1 << 4); }},
        {"End", scanCode::end, [&] { EXPECT_EQ(flags(), 1 << 5); }},
        {"Left", scanCode::left, [&] { EXPECT_EQ(flags(), 1 << 2); }},
        {"Right", scanCode::right, [&] { EXPECT_EQ(flags(), 1 << 3); }},
        {"Down", scanCode::down, [&] { EXPECT_EQ(flags(), 1 << 1); }},
        {"PgUp", scanCode::pageUp,
         [&] { EXPECT_EQ(std::int32_t(session.drop.secondsLeft), seconds + 300); }},
        {"PgDn", scanCode::pageDown,
         [&] { EXPECT_EQ(std::int32_t(session.drop.secondsLeft), seconds); }},
        {"Alt-A", scanCode::altA,
         [&] {
             EXPECT_EQ(session.graphicsMode, "ASC");
             EXPECT_NE(row(1).find("Flags:[a"), std::string::npos) << row(1);
         }},
        {"Alt-S", scanCode::altS, [&] { EXPECT_TRUE(session.drop.flagS); }},
        {"Alt-C", scanCode::altC, [&] { EXPECT_TRUE(session.drop.flagC); }},
        {"Alt-F", scanCode::altF,
         [&] {
             EXPECT_TRUE(session.drop.flagF);
             EXPECT_NE(row(1).find("Flags:[aSCqF-]"), std::string::npos) << row(1);
         }},
        {"Alt-Q", scanCode::altQ,
         [&] {
             EXPECT_TRUE(session.drop.captureOn);
             EXPECT_NE(row(1).find("Flags:[aSCQF-]"), std::string::npos) << row(1);
         }},
        {"Alt-Q again", scanCode::altQ, [&] { EXPECT_FALSE(session.drop.captureOn); }},
        {"Shift-F1", scanCode::shiftFunction(1),
         [&] {
             EXPECT_TRUE(terminal.sysopInterrupt);
             EXPECT_EQ(callerGot(), "macro one") << "plain mode after Alt-A";
         }},
        {"Ctrl-F10", scanCode::ctrlFunction(10),
         [&] {
             EXPECT_TRUE(terminal.sysopInterrupt);
             EXPECT_EQ(callerGot(), "macro twenty");
         }},
        {"Shift-F2, an empty macro", scanCode::shiftFunction(2),
         [&] {
             EXPECT_TRUE(terminal.sysopInterrupt);
             EXPECT_EQ(callerGot(), "");
         }},
        {"F10", scanCode::f10,
         [&] {
             EXPECT_FALSE(session.drop.statusLineOn);
             EXPECT_EQ(row(1), "") << "the status rows are blanked";
         }},
        {"an unknown key", scanCode::altDigit1, [&] { EXPECT_EQ(flags(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callerGot();
        machine.pressExtended(c.scan);
        EXPECT_EQ(poll(), 0);
        c.check();
    }
}

TEST_F(KeyInput, AltHAndAltXEndTheVisitWithTheCallerStillOn) {
    for (std::uint8_t scan : {scanCode::altH, scanCode::altX}) {
        startSession();
        machine.pressExtended(scan);
        EXPECT_EQ(door([] { pollKey(); }), 0);
        EXPECT_FALSE(dropOnDisk().carrierLost);
        EXPECT_GE(std::int32_t(dropOnDisk().secondsLeft), 590);
    }
}

// A caller who stops reading leaves each byte the door sends waiting for
// room, up to 100 ticks a byte, with no key read meanwhile. The sysop's Alt-H
// or Alt-X ends those waits: the rest of the text is dropped at once and the
// next poll ends the visit, with the caller still on.
TEST_F(KeyInput, TheSysopsExitKeyEndsAVisitWhoseCallerStopsReading) {
    for (std::uint8_t scan : {scanCode::altH, scanCode::altX}) {
        SCOPED_TRACE(int(scan));
        startSession();
        // The interrupts run while the door sleeps, but nothing is taken
        // off the line.
        machine.wiring.onWait = [this](unsigned) { machine.interrupts(); };
        // More than the line, the UART and the transmit buffer hold.
        const std::string text(8000, 'x');
        const std::uint32_t before = machine.wiring.tickCount();
        EXPECT_EQ(door([&] { sendRemote(text.substr(0, 6000)); }), -1);
        const std::uint32_t blocked = machine.wiring.tickCount() - before;
        EXPECT_GE(blocked, 100u) << "the caller never held the door up";

        machine.pressExtended(scan);
        const std::uint32_t pressed = machine.wiring.tickCount();
        EXPECT_EQ(door([&] { sendRemote(text); }), -1);
        EXPECT_LT(machine.wiring.tickCount() - pressed, 100u)
            << "the sysop's key waited for the caller to read";
        EXPECT_EQ(door([] { pollKey(); }), 0);
        EXPECT_FALSE(dropOnDisk().carrierLost);
    }
}

// The same caller, with no sysop about: the waits for room end when the
// caller's time is used up or the idle limit passes, and the next poll ends
// the visit as the time check ends any other, the caller still on.
TEST_F(KeyInput, ACallerWhoStopsReadingIsLetGoAtTheTimeOrIdleLimit) {
    struct Case {
        const char* what;
        std::int32_t secondsLeft;
        std::int32_t limitSeconds;  // when the visit is to end
    };
    const Case cases[] = {
        {"the time used up", 20, 20},
        {"the idle limit", 6000, inactivitySeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drop.secondsLeft = c.secondsLeft;
        startSession();
        machine.wiring.onWait = [this](unsigned) { machine.interrupts(); };
        const std::uint32_t start = machine.wiring.tickCount();
        // Far more than the time allows at 100 ticks a byte.
        const std::string text(20000, 'x');
        EXPECT_EQ(door([&] { sendRemote(text); }), -1);
        const double seconds = (machine.wiring.tickCount() - start) / ticksPerSecond;
        EXPECT_GE(seconds, c.limitSeconds - 1) << "the caller was let go early";
        EXPECT_LE(seconds, c.limitSeconds + 1) << "the waits for room outlasted the limit";
        EXPECT_EQ(door([] { pollKey(); }), 0);
        EXPECT_FALSE(dropOnDisk().carrierLost);
        // Charged for the seconds up to the limit.
        EXPECT_NEAR(std::int32_t(dropOnDisk().secondsLeft), c.secondsLeft - c.limitSeconds, 1);
    }
}

TEST(SysopKeyTable, RowsNeverOverlap) {
    const auto keys = sysopKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_LE(keys[i].first, keys[i].last);
        EXPECT_NE(keys[i].action, nullptr);
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_TRUE(keys[i].last < keys[j].first || keys[j].last < keys[i].first)
                << int(keys[i].first) << " and " << int(keys[j].first);
        }
    }
}

// The time checks of every poll, on the bench's virtual clock.
class TimeChecks : public KeyInput {};

TEST_F(TimeChecks, NoTimeLeftEndsTheDoorAtTheFirstPoll) {
    drop.secondsLeft = 0;
    startSession();
    int sleeps = 0;
    machine.wiring.onWait = [&](unsigned ms) { sleeps += ms > 0; };
    EXPECT_EQ(door([] { pollKey(); }), 0);
    EXPECT_EQ(sleeps, 0) << "the check comes before any sleep";
    EXPECT_LE(std::int32_t(dropOnDisk().secondsLeft), 0);
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

TEST_F(TimeChecks, TheWarningComesOnceAndAgainAfterTimeWasAdded) {
    drop.secondsLeft = 121;
    startSession();
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        poll();
        seen += callerGot();
    }
    EXPECT_EQ(seen, warning) << "once, after a second";
    machine.pressExtended(scanCode::pageUp);
    poll();
    EXPECT_FALSE(session.twoMinuteWarned) << "re-armed above 120 seconds";
    // Five minutes on (the caller typing now and then), it falls to 120 again.
    seen.clear();
    for (int i = 0; i < 400 && timeLeft() > 100; ++i) {
        if (i % 50 == 0) {
            callerTypes("k");
        }
        poll();
        seen += callerGot();
    }
    EXPECT_EQ(seen, warning) << "a second time";
}

TEST_F(TimeChecks, ACallerWhoPressesNothingForFiveMinutesIsPutOut) {
    drop.secondsLeft = 3600;
    startSession();
    int code = door([] {
        for (;;) {
            pollKey();
        }
    });
    EXPECT_EQ(code, 0);
    std::int32_t left = dropOnDisk().secondsLeft;
    EXPECT_LE(left, 3600 - 300);
    EXPECT_GE(left, 3600 - 302);
}

TEST_F(TimeChecks, PgDnBelowZeroEndsTheDoorInTheSamePoll) {
    drop.secondsLeft = 200;
    startSession();
    machine.pressExtended(scanCode::pageDown);
    EXPECT_EQ(door([] { pollKey(); }), 0);
    EXPECT_LE(std::int32_t(dropOnDisk().secondsLeft), -100);
}

// A caller given nearly all the time the field holds keeps it when the
// sysop presses PgUp on top: the time stops at the top instead of wrapping
// round to none, and the visit goes on until it is ended.
TEST_F(TimeChecks, PgUpAtTheTopOfTheFieldKeepsTheVisit) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    drop.statusLineOn = true;
    drop.secondsLeft = most - 100;
    startSession();
    for (int press = 0; press < 2; ++press) {
        machine.pressExtended(scanCode::pageUp);
        EXPECT_EQ(poll(), 0);
        EXPECT_EQ(std::int32_t(session.drop.secondsLeft), most) << "press " << press;
    }
    machine.pressExtended(scanCode::altX);
    EXPECT_EQ(door([] { pollKey(); }), 0);
    EXPECT_GE(std::int32_t(dropOnDisk().secondsLeft), most - 2);
    EXPECT_FALSE(dropOnDisk().carrierLost);
}

TEST_F(TimeChecks, TheStatusLineTimeIsRefreshedOnceASecond) {
    drop.statusLineOn = true;
    drop.secondsLeft = 600;
    startSession();
    EXPECT_NE(row(1).find("Left: 10 "), std::string::npos) << row(1);
    for (int i = 0; i < 70; ++i) {
        callerTypes("k");  // keeps the caller active and the polls short
        poll();
        machine.wiring.advanceMs(1000);
    }
    poll();
    EXPECT_NE(row(1).find("Left: 8 "), std::string::npos) << row(1);
}

}  // namespace
