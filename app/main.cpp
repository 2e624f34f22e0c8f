// kzd-dezi: the Belvix System/X wall door. Started by the BBS as
// "kzd-dezi <node>" with SYSTEM naming the BBS folder.
#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/video_writer.h"
#include "platform/host/host_wiring.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

void showLine(const Text& text) {
    consoleWrite(text.view());
    consoleLineEnd();
}

// How long the wait below sleeps when nothing happens at all.
constexpr unsigned idleWaitMs = 1000;

// Waits until the remote caller's carrier goes or the sysop presses Alt-H
// or Alt-X.
void waitForCallerToLeave() {
    for (;;) {
        if (!carrierDetect(session.port)) {
            session.drop.carrierLost = true;
            return;
        }
        if (keyWaiting()) {
            if (keyRead() == 0) {
                std::uint8_t scan = keyRead();
                if (scan == scanCode::altH || scan == scanCode::altX) {
                    return;
                }
            }
            continue;
        }
        waitForEvent(idleWaitMs);
    }
}

// FIXME: the wall itself is not here yet. Until it is, the door shows what
// start-up made of the BBS's files; a local caller is handed straight back,
// a remote one stays until the carrier goes or the sysop presses Alt-X.
void runDoor() {
    const DoorDropRecord& drop = session.drop;
    showLine("Door session on node " + numberText(session.node) + " (" +
             (drop.localMode ? Text("local caller")
                             : Text("caller on COM") + numberText(session.config.comPort)) +
             ")");
    showLine("Caller: " + drop.handle.text() + " from " + drop.location.text() +
             ", security level " + numberText(drop.securityLevel));
    showLine("Time left: " + numberText(timeLeft()) + " seconds; output mode " +
             session.graphicsMode);
    if (!drop.localMode) {
        showLine("Waiting for the caller to hang up (Alt-H or Alt-X ends the visit).");
        waitForCallerToLeave();
    }
    showLine("Leaving the door: the drop file goes back to the BBS.");
    doorExit();
}

}  // namespace

int main(int argc, char** argv) {
    startHostPlatform(argc, argv);
    resetDoorKit();
    videoInit();
    portOpsInit();
    uartDriverInit();
    startDoorKit();
    runDoor();
    programEnd(0);
}
