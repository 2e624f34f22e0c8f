// The local ANSI emulator: the bytes writeRaw sends to the caller are fed
// here one at a time, so that the local screen follows what an ANSI caller
// sees.
#pragma once

#include <cstdint>

#include "common/text.h"

struct AnsiEmulator {
    // 0 ground (printing), 1 escape seen, 2 inside a control sequence.
    std::uint8_t ansiState = 0;
    // The parameter characters (digits and ";") of the sequence being read,
    // ten at most.
    Text ansiParams;
    // The console position saved by ESC [ s; 0 until the first save.
    std::uint8_t savedCol = 0;
    std::uint8_t savedRow = 0;
};

// Advances the door's emulator (terminal.ansi) by one byte and applies its
// effect to the local screen.
void ansiFeed(std::uint8_t byte);
// Takes the next number off the emulator's parameters.
std::int32_t nextParam();
