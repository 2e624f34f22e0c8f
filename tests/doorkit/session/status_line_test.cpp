// The sysop's status rows: layout, colours, modes and the F10 switch.
#include "doorkit/session/status_line.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "doorkit/session/time_accounting.h"
#include "tests/doorkit/session/session_fixture.h"

namespace {

class StatusLine : public SessionTest {
protected:
    void SetUp() override {
        drop.statusLineOn = true;
        writeFiles();
        ASSERT_EQ(start(), -1);
    }
    std::string field(int row, int column, int width) {
        return machine.screenRow(row).substr(column - 1, width);
    }
};

TEST_F(StatusLine, FullLayout) {
    session.drop.handle.set("A handle longer than twenty-eight");
    session.drop.securityLevel = 255;
    session.drop.uploadTotal = 1234.5;
    session.drop.uploadCount = 7;
    session.drop.downloadTotal = -2.5;
    session.drop.downloadCount = -1;
    session.drop.flagS = true;
    session.drop.flagF.raw = 2;
    drawStatusLine(StatusMode::full);
    EXPECT_EQ(field(1, 1, 28), "A handle longer than twenty-");
    EXPECT_EQ(field(1, 29, 1), " ") << "columns between fields keep what Clear left";
    EXPECT_EQ(field(1, 30, 12), "SecLvl:[255]");
    EXPECT_EQ(field(1, 61, 14), "Flags:[AScqF-]");
    EXPECT_EQ(field(1, 76, 5), "600kb");
    EXPECT_EQ(field(2, 1, 28), "Tallinn" + std::string(21, ' '));
    EXPECT_EQ(field(2, 43, 19), "UL:1235(7)         ");
    EXPECT_EQ(field(2, 62, 19), "DL:-3(-1)          ");
}

TEST_F(StatusLine, LeftShowsWholeMinutesTruncatedTowardZero) {
    const struct {
        std::int32_t secondsLeft;
        const char* shown;
    } cases[] = {{754, "12"}, {59, "0"}, {-30, "0"}, {-60, "-1"}, {-61, "-1"}, {120, "2"}};
    for (const auto& c : cases) {
        session.drop.secondsLeft = c.secondsLeft + elapsedSeconds(session.sessionStartTick);
        drawStatusLine(StatusMode::time);
        EXPECT_EQ(field(1, 43, 17), "Left: " + std::string(padRight(c.shown, 11).view()))
            << c.secondsLeft;
    }
}

// Thousands of bytes below a million; above, a unit that keeps the figure
// meaning something in five characters, up to the largest memory there is.
TEST_F(StatusLine, FreeMemoryFitsItsFiveCharacters) {
    const struct {
        std::int64_t bytes;
        const char* shown;
    } cases[] = {
        {600000, "600kb"},     {999, "  0kb"},         {5000, "  5kb"},
        {0, "  0kb"},          {-1, "  0kb"},          {999999, "999kb"},
        {1000000, "1.0mb"},    {1234567, "1.2mb"},     {9999999, "9.9mb"},
        {10000000, " 10mb"},   {812345678, "812mb"},   {999999999, "999mb"},
        {7834000000, "7.8gb"}, {64000000000, " 64gb"}, {1500000000000, "1.5tb"},
        {INT64_MAX, "9.2eb"},
    };
    for (const auto& c : cases) {
        machine.wiring.memoryFree = c.bytes;
        drawStatusLine(StatusMode::time);
        EXPECT_EQ(field(1, 76, 5), c.shown) << c.bytes;
    }
}

TEST_F(StatusLine, PagedHandleBlinksInItsOwnColour) {
    session.drop.chatRequested = true;
    drawStatusLine(StatusMode::full);
    EXPECT_EQ(machine.attributeAt(1, 1), 0x9E);
    EXPECT_EQ(machine.attributeAt(28, 1), 0x9E);
    EXPECT_EQ(machine.attributeAt(30, 1), 0x1F);
    session.drop.chatRequested = false;
    drawStatusLine(StatusMode::full);
    EXPECT_EQ(machine.attributeAt(1, 1), 0x1F);
}

// The BBS's colour bytes are taken as byte arithmetic, background x 16 +
// foreground, with 128 added for the paged handle: a background of 8 to 15
// blinks by itself (and the paged handle's 128 then carries out of the
// byte), a foreground past 15 carries into the background.
TEST_F(StatusLine, ColourSettingsAreByteArithmetic) {
    const struct {
        std::uint8_t foreground, background, pagedForeground;
        std::uint8_t normal, paged;
    } cases[] = {
        {15, 1, 14, 0x1F, 0x9E}, {7, 0, 12, 0x07, 0x8C},  {15, 9, 14, 0x9F, 0x1E},
        {17, 1, 30, 0x21, 0xAE}, {0, 15, 15, 0xF0, 0x7F},
    };
    session.drop.chatRequested = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.foreground) << " on " << int(c.background));
        session.config.statusForeground = c.foreground;
        session.config.statusBackground = c.background;
        session.config.statusPagedForeground = c.pagedForeground;
        drawStatusLine(StatusMode::clear);
        drawStatusLine(StatusMode::full);
        EXPECT_EQ(machine.attributeAt(1, 1), c.paged) << "the paged handle";
        EXPECT_EQ(machine.attributeAt(30, 1), c.normal) << "a field";
        EXPECT_EQ(machine.attributeAt(80, 2), c.normal) << "the cleared rows";
    }
}

TEST_F(StatusLine, TimeModeWithoutAHandleRewritesOnlyFreeMemory) {
    session.drop.handle.set("");
    videoWrite("xxxxxxxxxxxxxxxxx", 1, 43, 0x07);
    session.drop.secondsLeft = 9999;
    drawStatusLine(StatusMode::time);
    EXPECT_EQ(field(1, 43, 17), "xxxxxxxxxxxxxxxxx");
    EXPECT_EQ(field(1, 76, 5), "600kb");
}

TEST_F(StatusLine, ClearAndBlank) {
    drawStatusLine(StatusMode::clear);
    EXPECT_EQ(machine.screenRow(1), std::string(80, ' '));
    EXPECT_EQ(machine.attributeAt(80, 2), 0x1F);
    drawStatusLine(StatusMode::blank);
    EXPECT_EQ(machine.screenRow(2), std::string(80, ' '));
    EXPECT_EQ(machine.attributeAt(40, 1), 0x00);
}

TEST_F(StatusLine, DrawingMovesNeitherCursorNorWindow) {
    consoleMoveTo(9, 4);
    drawStatusLine(StatusMode::full);
    drawStatusLine(StatusMode::clear);
    EXPECT_EQ(consoleColumn(), 9);
    EXPECT_EQ(consoleRow(), 4);
    EXPECT_EQ(machine.pc.console.windowTop(), 3);
}

TEST_F(StatusLine, F10TwiceLeavesWindowAndCursorAsTheyWere) {
    consoleMoveTo(12, 6);
    toggleStatusLine();
    EXPECT_FALSE(session.drop.statusLineOn);
    EXPECT_EQ(machine.pc.console.windowTop(), 1);
    EXPECT_EQ(machine.pc.video.cursorRow(), 7);
    EXPECT_EQ(machine.attributeAt(1, 1), 0x00) << "the rows are blanked";
    toggleStatusLine();
    EXPECT_TRUE(session.drop.statusLineOn);
    EXPECT_EQ(machine.pc.console.windowTop(), 3);
    EXPECT_EQ(machine.pc.video.cursorRow(), 7);
    EXPECT_EQ(machine.pc.video.cursorColumn(), 11);
    EXPECT_EQ(field(1, 30, 12), "SecLvl:[20 ]");
}

TEST(StatusLineRows, FiftyRowWindowReachesTheLastRowInBothStates) {
    TestMachine machine(50);
    initDoorKit();
    session.screenRows = 50;
    session.drop.statusLineOn = true;
    consoleSetWindow(1, 3, 80, 50);
    toggleStatusLine();
    EXPECT_EQ(machine.pc.console.windowBottom(), 50);
    toggleStatusLine();
    EXPECT_EQ(machine.pc.console.windowBottom(), 50);
    EXPECT_EQ(machine.pc.console.windowTop(), 3);
}

TEST_F(StatusLine, FlagKeysInvertAndRedraw) {
    session.drop.flagC.raw = 2;
    toggleFlag(session.drop.flagC);
    EXPECT_EQ(session.drop.flagC.raw, 0);
    toggleFlag(session.drop.flagC);
    EXPECT_EQ(session.drop.flagC.raw, 1);
    EXPECT_EQ(field(1, 61, 14), "Flags:[AsCqf-]");
    toggleGraphicsMode();
    EXPECT_EQ(session.graphicsMode, "ASC");
    EXPECT_EQ(field(1, 61, 14), "Flags:[asCqf-]");
    toggleGraphicsMode();
    EXPECT_EQ(session.graphicsMode, "ANS");
}

}  // namespace
