// The door kit's terminal state for one run: what the colour output
// remembers between texts, and the flags of the most recent key poll.
#pragma once

#include <cstdint>

#include "doorkit/terminal/ansi_emulator.h"

struct DoorTerminal {
    // The background digit ('0'-'7') of the last background sequence sent to
    // the caller, a blank after a bright foreground was sent, 0 before any.
    char sentBackground = 0;
    // Characters printed by the most recent writeColour (modulo 256).
    std::uint8_t lastWriteWidth = 0;

    // The key flags of the most recent pollKey.
    bool arrowUp = false;
    bool arrowDown = false;
    bool arrowLeft = false;
    bool arrowRight = false;
    bool homeKey = false;
    bool endKey = false;
    // A sysop key opened or closed the chat or sent a macro during the poll.
    bool sysopInterrupt = false;
    // The last key read came from the local keyboard (else from the caller).
    bool keyFromLocal = false;
    // The sysop chat is running.
    bool chatActive = false;

    // The local ANSI emulator's state.
    AnsiEmulator ansi;
};

// The one terminal of the door: the caller's line and the local screen are one
// each, and every output and input routine of the door kit works on them.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the one terminal
extern DoorTerminal terminal;
