// The door kit's one start and its reset: every global the kit keeps goes
// back to what it holds when the program starts, and the start puts the
// video writer, the port operations and the UART driver in place in order.
#include "doorkit/door_kit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "doorkit/session/door_session.h"
#include "doorkit/session/video_writer.h"
#include "doorkit/terminal/door_terminal.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "tests/support/test_machine.h"

namespace {

bool allZero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Every field of the kit's state away from its start, as a run leaves it.
void dirtyTheKit() {
    static ComPort port;
    session.node = 7;
    session.systemDir = "C:\\BBS\\";
    std::memset(&session.config, 0x5A, sizeof session.config);
    std::memset(&session.drop, 0xA5, sizeof session.drop);
    session.dropFilePath = "C:\\BBS\\TEMP\\SXDOOR.7";
    session.graphicsMode = "ANS";
    session.portIndex = 3;
    session.port = &port;
    session.portOpenResult = statusNoUart;
    session.sessionStartTick = 11;
    session.lastActivityTick = 12;
    session.statusRefreshTick = 13;
    session.twoMinuteWarned = true;
    session.screenRows = 50;
    session.cursorColumn = 40;
    session.cursorRow = 20;
    terminal.sentBackground = '3';
    terminal.lastWriteWidth = 27;
    terminal.arrowUp = terminal.arrowDown = terminal.arrowLeft = terminal.arrowRight = true;
    terminal.homeKey = terminal.endKey = true;
    terminal.sysopInterrupt = terminal.keyFromLocal = terminal.chatActive = true;
    terminal.ansi.ansiState = AnsiState::sequence;
    terminal.ansi.ansiParams = "1;2";
    terminal.ansi.savedCol = 5;
    terminal.ansi.savedRow = 6;
    videoSegment = monoVideoSegment;
    snowCheck = true;
}

void expectTheKitAtItsStart() {
    EXPECT_EQ(session.node, 0);
    EXPECT_TRUE(session.systemDir.empty());
    EXPECT_TRUE(allZero(&session.config, sizeof session.config));
    EXPECT_TRUE(allZero(&session.drop, sizeof session.drop));
    EXPECT_TRUE(session.dropFilePath.empty());
    EXPECT_TRUE(session.graphicsMode.empty());
    EXPECT_EQ(session.portIndex, 0);
    EXPECT_EQ(session.port, nullptr);
    EXPECT_EQ(session.portOpenResult, 0);
    EXPECT_EQ(session.sessionStartTick, 0);
    EXPECT_EQ(session.lastActivityTick, 0);
    EXPECT_EQ(session.statusRefreshTick, 0);
    EXPECT_FALSE(session.twoMinuteWarned);
    EXPECT_EQ(session.screenRows, 0);
    EXPECT_EQ(session.cursorColumn, 0);
    EXPECT_EQ(session.cursorRow, 0);
    EXPECT_EQ(terminal.sentBackground, 0);
    EXPECT_EQ(terminal.lastWriteWidth, 0);
    EXPECT_FALSE(terminal.arrowUp || terminal.arrowDown || terminal.arrowLeft ||
                 terminal.arrowRight || terminal.homeKey || terminal.endKey);
    EXPECT_FALSE(terminal.sysopInterrupt || terminal.keyFromLocal || terminal.chatActive);
    EXPECT_EQ(terminal.ansi.ansiState, AnsiState::ground);
    EXPECT_TRUE(terminal.ansi.ansiParams.empty());
    EXPECT_EQ(terminal.ansi.savedCol, 0);
    EXPECT_EQ(terminal.ansi.savedRow, 0);
}

TEST(DoorKitReset, PutsEveryGlobalBackToItsStart) {
    TestMachine machine;
    dirtyTheKit();
    resetDoorKit();
    expectTheKitAtItsStart();
    // The video writer starts on colour memory, before videoInit looks.
    EXPECT_EQ(videoSegment, colourVideoSegment);
    EXPECT_FALSE(snowCheck);
}

TEST(DoorKitStart, ResetsThenChoosesTheVideoAndInstallsTheDriver) {
    TestMachine machine;
    machine.pc.video.setMode(7);  // monochrome text
    dirtyTheKit();
    portOps.openPort = nullptr;
    initDoorKit();
    expectTheKitAtItsStart();
    EXPECT_EQ(videoSegment, monoVideoSegment) << "videoInit ran after the reset";
    EXPECT_FALSE(snowCheck);
    EXPECT_EQ(portOps.openPort, &uartDriver::openPort) << "the UART driver's operations";
    EXPECT_EQ(portOps.setPortResources, &uartDriver::setPortResources);
    for (int entry = 1; entry <= registrySize; ++entry) {
        EXPECT_EQ(portRegistry[entry], nullptr);
    }
    for (int slot = 1; slot <= interruptSlotCount; ++slot) {
        EXPECT_FALSE(uartDriver::interruptSlotInUse[slot]);
    }
    EXPECT_EQ(exitProcedure(), &closeAllPorts);
}

// A bench that starts the kit again (a test's second session) ends with one
// close of the ports in the exit chain: the chain comes to its end.
TEST(DoorKitStart, StartedTwiceTheExitChainStillEnds) {
    TestMachine machine;
    initDoorKit();
    initDoorKit();
    ASSERT_EQ(exitProcedure(), &closeAllPorts);
    // As programEnd runs it: taken out, then run.
    setExitProcedure(nullptr);
    closeAllPorts();
    EXPECT_EQ(exitProcedure(), nullptr) << "the close put itself back";
}

}  // namespace
