// kzd-dezi: the Belvix System/X wall door. Started by the BBS as
// "kzd-dezi <node>" with SYSTEM naming the BBS folder.
#include "app/main_screen.h"
#include "doorkit/door_kit.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/terminal/video_writer.h"
#include "platform/host/host_wiring.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

int main(int argc, char** argv) {
    startHostPlatform(argc, argv);
    resetDoorKit();
    videoInit();
    portOpsInit();
    uartDriverInit();
    startDoorKit();
    runWallDoor();
}
