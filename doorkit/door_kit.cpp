#include "doorkit/door_kit.h"

#include <new>

#include "doorkit/session/door_session.h"
#include "doorkit/session/video_writer.h"
#include "doorkit/terminal/door_terminal.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

void initDoorKit() {
    resetDoorKit();
    videoInit();
    portOpsInit();
    uartDriverInit();
}

void resetDoorKit() {
    // DoorSession holds a TextFile, which is not assignable: the record is
    // made anew in place.
    session.~DoorSession();
    new (&session) DoorSession();
    terminal = DoorTerminal{};
    videoSegment = colourVideoSegment;
    snowCheck = false;
}
