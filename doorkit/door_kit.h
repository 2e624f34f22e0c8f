// The door kit as a whole: its one start, and the reset of the state it
// keeps for one run.
#pragma once

// Everything the door kit needs before its start-up (startDoorKit), in this
// order: resetDoorKit; the video writer's choice of video memory and retrace
// wait (videoInit); the port operations' not-supported defaults, an empty
// port registry and the exit-time close of all ports (portOpsInit); the UART
// driver's operations, interrupt entries and resource table
// (uartDriverInit). The program calls it once, after the platform is up; a
// test bench, bench or fuzz target before each run of the kit.
void initDoorKit();

// Puts every global of the door kit back to what it holds when the program
// starts: the session record and the terminal's state empty, the video
// writer on colour memory (B800h) without the retrace wait. initDoorKit
// starts with it; a test that runs start-up again on one bench, keeping the
// serial operations it put in place, calls it alone.
void resetDoorKit();
