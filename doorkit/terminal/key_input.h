// The door's one input operation: a pass over the caller's line and the
// local keyboard that takes at most one key from each, turns cursor keys
// from either side into the key flags (DoorTerminal), carries out the
// sysop's function keys, and runs the time checks.
#pragma once

#include <cstdint>
#include <span>

// One pass. Gives 0 when no key came; the caller's byte (27 for a cursor
// key, with its flag set; 8 for DEL, the Backspace key of most terminals);
// or the local key, 0 for every extended key (with its flag set or its
// sysop action done). A local key wins over a caller's byte of the same
// pass. A pass that took nothing ends by sleeping in the platform's one
// wait until something comes, at most until the next time check, so that a
// loop over pollKey never burns the processor. Ends the door on a lost
// carrier, a used-up time, inactivity, and the sysop's Alt-H or Alt-X.
std::uint8_t pollKey();

// After every poll: notes the caller's activity when a key came, ends the
// door when the time is used up or the caller has been idle too long, warns
// the caller once when two minutes or less are left, and refreshes the
// status line's time once a second.
void checkTime(bool keyCame);

// How long a caller's escape waits for the two bytes of a cursor key before
// it counts as a lone escape.
constexpr std::int32_t escapeWaitTicks = 18;  // about one second

// A row of the sysop's key table: the local extended keys whose scan codes
// run from `first` to `last`, and the action, given the key's place in that
// run (0 for `first`).
struct SysopKey {
    std::uint8_t first;
    std::uint8_t last;
    void (*action)(int index);
};
std::span<const SysopKey> sysopKeys();
