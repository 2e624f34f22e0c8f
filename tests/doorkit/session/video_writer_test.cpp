// Choosing the video memory and storing cells straight into it.
#include "doorkit/session/video_writer.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

TEST(VideoWriter, VgaInColourModeNeedsNoSnowCheck) {
    TestMachine machine;
    videoInit();
    EXPECT_EQ(detectAdapter(), AdapterType::vga);
    EXPECT_EQ(videoSegment, 0xB800);
    EXPECT_FALSE(snowCheck);
}

TEST(VideoWriter, CellOffsetsAndRunsAcrossRows) {
    TestMachine machine;
    videoInit();
    videoWrite("A", 1, 1, 0x1F);
    EXPECT_EQ(videoLoad(colourVideoSegment, 0), 0x1F41);
    videoWrite("Z", 25, 80, 0x4E);
    EXPECT_EQ(videoLoad(colourVideoSegment, 3998), 0x4E5A);
    videoWrite("xyz", 3, 79, 0x02);
    EXPECT_EQ(machine.screenRow(3).substr(78), "xy");
    EXPECT_EQ(machine.screenRow(4)[0], 'z');
    EXPECT_EQ(machine.attributeAt(1, 4), 0x02);
    videoWrite("", 5, 5, 0x70);
    EXPECT_EQ(machine.attributeAt(5, 5), 0x07);
}

TEST(VideoWriter, SnowCheckWaitsForRetraceAndStillStores) {
    TestMachine machine;
    videoInit();
    snowCheck = true;  // as on a CGA
    videoWrite("snow", 2, 1, 0x07);
    EXPECT_EQ(machine.screenRow(2).substr(0, 4), "snow");
    snowCheck = false;
}

}  // namespace
