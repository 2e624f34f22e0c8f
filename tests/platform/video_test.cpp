// Video BIOS, video memory and the ports of the emulated PC.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

TEST(VideoBios, ModeCursorAndShape) {
    TestMachine machine;
    consoleWrite("dirty");

    VideoRegisters mode;
    mode.ax = 0x0003;
    videoBios(mode);
    EXPECT_EQ(machine.screenRow(1), std::string(80, ' ')) << "setting mode 3 clears the screen";

    VideoRegisters query;
    query.ax = 0x0F00;
    videoBios(query);
    EXPECT_EQ(query.al(), 3);
    EXPECT_EQ(query.ah(), 80);

    VideoRegisters place;
    place.ax = 0x0200;
    place.dx = 0x0904;  // row 9, column 4, counted from 0
    videoBios(place);
    EXPECT_EQ(consoleRow(), 10);
    EXPECT_EQ(consoleColumn(), 5);

    VideoRegisters shape;
    shape.ax = 0x0100;
    shape.cx = 0x2000;  // start line bit 5 hides the cursor
    videoBios(shape);
    EXPECT_FALSE(machine.pc.video.cursorVisible());

    VideoRegisters read;
    read.ax = 0x0300;
    videoBios(read);
    EXPECT_EQ(read.dx, 0x0904);
    EXPECT_EQ(read.cx, 0x2000);
}

TEST(VideoBios, AnswersAsAVga) {
    TestMachine machine;
    VideoRegisters state;
    state.ax = 0x1C00;
    state.cx = 0xFFFF;
    videoBios(state);
    EXPECT_EQ(state.al(), 0x1C);

    VideoRegisters ega;
    ega.ax = 0x1200;
    ega.bx = 0xFF10;
    ega.cx = 0xFFFF;
    videoBios(ega);
    EXPECT_NE(ega.cx, 0xFFFF);
    EXPECT_EQ(ega.bh(), 0) << "a colour adapter";
}

TEST(VideoMemory, WordStoresByOffset) {
    TestMachine machine;
    videoStore(colourVideoSegment, 0, 0x1F41);
    videoStore(colourVideoSegment, 3998, 0x4E5A);  // row 25, column 80
    EXPECT_EQ(machine.screenRow(1)[0], 'A');
    EXPECT_EQ(machine.attributeAt(1, 1), 0x1F);
    EXPECT_EQ(machine.screenRow(25)[79], 'Z');
    EXPECT_EQ(machine.attributeAt(80, 25), 0x4E);
    EXPECT_EQ(videoLoad(colourVideoSegment, 3998), 0x4E5A);

    videoStore(colourVideoSegment, 4000, 0x1111);  // past the screen: nothing
    videoStore(monoVideoSegment, 2, 0x1111);       // not decoded in mode 3
    EXPECT_EQ(machine.screenRow(1)[1], ' ');
    EXPECT_EQ(videoLoad(colourVideoSegment, 4000), 0);
}

TEST(IoPorts, UnclaimedPortsFloatAndTheStatusPortCycles) {
    TestMachine machine;
    EXPECT_EQ(inPort(0x3F8), 0xFF);
    outPort(0x3F8, 0x55);  // nobody listens
    EXPECT_EQ(inPort(0x3F8), 0xFF);

    bool sawHorizontal = false, sawVertical = false, sawDisplay = false;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t status = inPort(colourStatusPort);
        sawHorizontal |= (status & 0x01) && !(status & 0x08);
        sawVertical |= (status & 0x08) != 0;
        sawDisplay |= (status & 0x01) == 0;
    }
    EXPECT_TRUE(sawHorizontal);
    EXPECT_TRUE(sawVertical);
    EXPECT_TRUE(sawDisplay);
}

TEST(Keyboard, ExtendedKeysReadAsZeroThenScanCode) {
    TestMachine machine;
    machine.type("a");
    machine.pressExtended(scanCode::f10);
    machine.type("\r");
    std::vector<int> bytes;
    while (keyWaiting()) {
        bytes.push_back(keyRead());
    }
    EXPECT_EQ(bytes, (std::vector<int>{'a', 0, 0x44, '\r'}));
}

TEST(Keyboard, AFullBufferDropsKeys) {
    TestMachine machine;
    machine.type(std::string(20, 'k'));
    int count = 0;
    while (keyWaiting()) {
        keyRead();
        ++count;
    }
    EXPECT_EQ(count, 15);
}

TEST(TickCount, VirtualClockWrapsAtMidnight) {
    TestMachine machine;
    machine.wiring.setTicks(ticksPerDay - 2);
    EXPECT_EQ(tickCount(), ticksPerDay - 2);
    machine.wiring.advanceTicks(5);
    EXPECT_EQ(tickCount(), 3u);
    machine.wiring.setTicks(100);
    waitMs(1000);
    EXPECT_EQ(tickCount(), 118u) << "18.2 ticks a second";
}

}  // namespace
