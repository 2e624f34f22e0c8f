#include "doorkit/door_kit.h"

#include "doorkit/session/door_session.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/video_writer.h"

DoorTerminal terminal;

void resetDoorKit() {
    session.~DoorSession();
    new (&session) DoorSession();
    terminal = DoorTerminal{};
    videoSegment = 0;
    snowCheck = 0;
}
