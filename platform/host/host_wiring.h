// The production wiring: the emulated PC's edges on the real host.
#pragma once

// Builds the PC and wires it to the host from the door's environment
// (DOOR_CONSOLE, DOOR_SCREEN_ROWS), then installs it.
void startHostPlatform(int argc, char** argv);
