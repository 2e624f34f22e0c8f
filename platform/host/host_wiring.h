// The production wiring: the emulated PC's edges on the real host.
#pragma once

// Builds the PC and wires it to the host from the door's environment
// (DOOR_CONSOLE, DOOR_SCREEN_ROWS, DOOR_COM1 ... DOOR_COM8) and installs it.
// The descriptors DOOR_COMn names are checked first, before the door opens
// any of its own; each wire opens when the door first reaches its port, and
// the device thread that moves the caller's bytes starts with the first.
void startHostPlatform(int argc, char** argv);
