// The door kit as a whole: the state it keeps for one run.
#pragma once

// Puts every door-kit global back to its starting state (all zero): the
// session record, the terminal's state and the video writer's choice. The
// program calls it once before the kit starts; the test bench before each
// test's run.
void resetDoorKit();
