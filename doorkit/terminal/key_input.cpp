#include "doorkit/terminal/key_input.h"

#include "doorkit/session/capture.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/sysop_chat.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"

namespace {

constexpr std::uint8_t escape = 27;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t del = 0x7F;

bool remoteCaller() { return !session.drop.localMode; }

template <bool DoorTerminal::*flag>
void setFlag(int) {
    terminal.*flag = true;
}

// Sysop macros 1-10 are on Shift-F1 to F10, 11-20 on Ctrl-F1 to F10.
template <int firstMacro>
void sendMacro(int index) {
    writeColour(session.config.sysopMacros[firstMacro + index].text());
    terminal.sysopInterrupt = true;
}

// F1 opens the chat, which runs inside this poll, or closes the one that
// runs: the poll of the chat's own loop then shows the end.
void toggleChat(int) {
    terminal.sysopInterrupt = true;
    terminal.chatActive = !terminal.chatActive;
    sysopChat();
    terminal.sysopInterrupt = true;
}

void refreshFlags() {
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::flags);
    }
}

// The sysop's keys on the local keyboard, by scan code. None of them is
// passed on to the door, and none counts as the caller's activity.
constexpr SysopKey sysopKeyTable[] = {
    {scanCode::f1, scanCode::f1, toggleChat},
    {scanCode::home, scanCode::home, setFlag<&DoorTerminal::homeKey>},
    {scanCode::up, scanCode::up, setFlag<&DoorTerminal::arrowUp>},
    {scanCode::left, scanCode::left, setFlag<&DoorTerminal::arrowLeft>},
    {scanCode::right, scanCode::right, setFlag<&DoorTerminal::arrowRight>},
    {scanCode::end, scanCode::end, setFlag<&DoorTerminal::endKey>},
    {scanCode::down, scanCode::down, setFlag<&DoorTerminal::arrowDown>},
    {scanCode::shiftFunction(1), scanCode::shiftFunction(10), sendMacro<0>},
    {scanCode::ctrlFunction(1), scanCode::ctrlFunction(10), sendMacro<10>},
    {scanCode::f10, scanCode::f10, [](int) { toggleStatusLine(); }},
    {scanCode::pageUp, scanCode::pageUp, [](int) { adjustTimeLeft(sysopTimeStep); }},
    {scanCode::pageDown, scanCode::pageDown, [](int) { adjustTimeLeft(-sysopTimeStep); }},
    {scanCode::altA, scanCode::altA, [](int) { toggleGraphicsMode(); }},
    {scanCode::altS, scanCode::altS, [](int) { toggleFlag(session.drop.flagS); }},
    {scanCode::altC, scanCode::altC, [](int) { toggleFlag(session.drop.flagC); }},
    {scanCode::altF, scanCode::altF, [](int) { toggleFlag(session.drop.flagF); }},
    {scanCode::altQ, scanCode::altQ,
     [](int) {
         toggleCapture();
         refreshFlags();
     }},
    {scanCode::altH, scanCode::altH, [](int) { leaveDoor(); }},
    {scanCode::altX, scanCode::altX, [](int) { leaveDoor(); }},
};

void runSysopKey(std::uint8_t scan) {
    for (const SysopKey& key : sysopKeyTable) {
        if (scan >= key.first && scan <= key.last) {
            key.action(scan - key.first);
            return;
        }
    }
}

// The flags a caller's cursor key sets: escape, "[", then this byte.
void setCursorFlag(std::uint8_t final) {
    switch (final) {
        case 'A': terminal.arrowUp = true; break;
        case 'B': terminal.arrowDown = true; break;
        case 'C': terminal.arrowRight = true; break;
        case 'D': terminal.arrowLeft = true; break;
        case 'H': terminal.homeKey = true; break;
        case 'K': terminal.endKey = true; break;
        default: break;
    }
}

// The two bytes after a caller's escape, taken whatever they are. A caller
// who sends a lone escape (or hangs up after it) does not hold the door: the
// wait ends after escapeWaitTicks, and a lost carrier ends the visit.
void takeCursorSequence() {
    TickTimer timer;
    startTimer(timer, escapeWaitTicks);
    std::uint8_t bytes[2] = {};
    int got = 0;
    while (got < 2) {
        if (charReady(session.port)) {
            getChar(session.port, bytes[got++]);
        } else if (!carrierDetect(session.port)) {
            leaveForLostCarrier();
        } else if (timerExpired(timer)) {
            return;
        } else {
            waitForEvent(msUntilExpired(timer));
        }
    }
    if (bytes[0] == '[') {
        setCursorFlag(bytes[1]);
    }
}

// Sleeps while nothing is waiting on either side, at most until the status
// refresh and time checks are due.
void waitForSomething() {
    if (keyWaiting()) {
        return;
    }
    if (remoteCaller() && (charReady(session.port) || !carrierDetect(session.port))) {
        return;
    }
    waitForEvent(msUntilRefresh());
}

}  // namespace

std::span<const SysopKey> sysopKeys() { return sysopKeyTable; }

void checkTime(bool keyCame) {
    // One reading for every check: they all see the same moment.
    const std::uint32_t now = tickCount();
    if (keyCame) {
        session.lastActivityTick = static_cast<std::int32_t>(now);
    }
    const std::int32_t left = timeLeft(now);
    if (left <= 0) {
        leaveDoor();
    }
    if (left <= warningSeconds && !session.twoMinuteWarned) {
        session.twoMinuteWarned = true;
        writeColour("\r\nWarning only 2 minutes left!!!\r\n\n");
    }
    if (left > warningSeconds && session.twoMinuteWarned) {
        session.twoMinuteWarned = false;
    }
    if (idleLeft(now) <= 0) {
        leaveDoor();
    }
    if (refreshDue(now) <= 0) {
        if (session.drop.statusLineOn) {
            drawStatusLine(StatusMode::time);
        }
        session.statusRefreshTick = static_cast<std::int32_t>(now);
    }
}

std::uint8_t pollKey() {
    terminal.arrowUp = terminal.arrowDown = terminal.arrowLeft = terminal.arrowRight = false;
    terminal.homeKey = terminal.endKey = false;
    terminal.sysopInterrupt = false;

    std::uint8_t key = 0;
    bool took = false;
    if (remoteCaller()) {
        if (!carrierDetect(session.port)) {
            leaveForLostCarrier();
        }
        if (charReady(session.port)) {
            getChar(session.port, key);
            // Terminals send DEL for their Backspace key: it is the caller's
            // backspace, as the sysop's keyboard gives it too.
            if (key == del) {
                key = backspace;
            }
            took = true;
            terminal.keyFromLocal = false;
            if (key == escape) {
                takeCursorSequence();
            }
        }
    }
    if (keyWaiting()) {
        key = keyRead();
        took = true;
        terminal.keyFromLocal = true;
        if (key == escape && terminal.chatActive) {
            // The sysop's ESC ends a chat; the caller's does not.
            terminal.sysopInterrupt = true;
            terminal.chatActive = false;
            sysopChat();
        } else if (key == 0) {
            if (keyWaiting()) {
                runSysopKey(keyRead());
            }
            key = 0;
        }
    }
    checkTime(key != 0);
    if (!took) {
        waitForSomething();
    }
    return key;
}
