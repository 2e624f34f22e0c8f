// The production wiring: the emulated PC's edges on the real host.
#pragma once

// Builds the PC and wires it to the host from the door's environment
// (DOOR_CONSOLE, DOOR_SCREEN_ROWS, DOOR_COM1 ... DOOR_COM8), installs it and
// starts the device thread that moves the caller's bytes.
void startHostPlatform(int argc, char** argv);
