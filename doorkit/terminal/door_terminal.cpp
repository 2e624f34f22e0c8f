#include "doorkit/terminal/door_terminal.h"

// The one terminal of the door: the caller's line and the local screen are one
// each, and every output and input routine of the door kit works on them.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the one terminal
DoorTerminal terminal;
