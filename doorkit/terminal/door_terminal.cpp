#include "doorkit/terminal/door_terminal.h"

DoorTerminal terminal;
