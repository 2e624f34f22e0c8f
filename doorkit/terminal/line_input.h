// The door kit's small interactive pieces on top of pollKey: the pause
// prompt, erasing what was printed, and typing a line.
#pragma once

#include <cstdint>

#include "common/text.h"

// The prompt writeColour shows at a byte 1, and pausePrompt shows: 27
// characters in its colours.
inline constexpr const char* pausePromptText =
    "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

// Shows the prompt, waits for ENTER or the space bar from either side (or a
// sysop action that interrupts the waiting), and erases what it printed.
void pausePrompt();
// Erases `count` characters left of the cursor on both screens.
void eraseChars(std::uint8_t count);
// The line after one key of typing: a printable key appended and echoed
// (up to `maximum` characters), backspace dropping the last one, Ctrl-X the
// whole line; other control keys change nothing.
Text editLine(const Text& line, std::uint8_t key, std::uint8_t maximum);
// The line typed up to ENTER (not echoed), or up to a sysop action that
// interrupts the waiting.
Text readLine(std::uint8_t maximum);
