// The local console's teletype and window rules, on the emulated screen.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

class Console : public ::testing::Test {
protected:
    TestMachine machine;

    std::string rowText(int row, int from, int count) {
        return machine.screenRow(row).substr(from - 1, count);
    }
};

TEST_F(Console, TeletypeControlBytes) {
    consoleWrite("abc\rX");
    EXPECT_EQ(rowText(1, 1, 3), "Xbc");
    EXPECT_EQ(consoleColumn(), 2);

    consoleWrite("\n");
    EXPECT_EQ(consoleRow(), 2);
    EXPECT_EQ(consoleColumn(), 2) << "a line feed keeps the column";

    consoleWrite("\b\b\b");
    EXPECT_EQ(consoleColumn(), 1) << "backspace stops at column 1";
    EXPECT_EQ(rowText(1, 1, 3), "Xbc") << "backspace erases nothing";

    consolePut(7);
    EXPECT_EQ(machine.pc.console.takeBells(), 1u);
    EXPECT_EQ(consoleColumn(), 1) << "the bell does not move the cursor";
    EXPECT_EQ(machine.screenRow(2)[0], ' ');
}

TEST_F(Console, WrapsAfterColumn80) {
    consoleWrite(std::string(79, '-'));
    EXPECT_EQ(consoleColumn(), 80);
    consoleWrite("#");
    EXPECT_EQ(machine.screenRow(1)[79], '#');
    EXPECT_EQ(consoleRow(), 2);
    EXPECT_EQ(consoleColumn(), 1);
}

TEST_F(Console, LineFeedOnLastRowScrollsTheWindowInTheCurrentAttribute) {
    consoleSetWindow(1, 3, 80, 25);
    videoStore(colourVideoSegment, 0, 0x4141);  // row 1 lies outside the window
    consoleWrite("top");
    consoleMoveTo(1, 23);
    consoleWrite("bottom");
    consoleSetAttribute(0x1E);
    consoleLineEnd();

    EXPECT_EQ(consoleRow(), 23);
    EXPECT_EQ(consoleColumn(), 1);
    EXPECT_EQ(rowText(24, 1, 6), "bottom") << "the window moved up by one row";
    EXPECT_EQ(rowText(3, 1, 3), "   ") << "the window's first row scrolled away";
    EXPECT_EQ(machine.attributeAt(1, 25), 0x1E) << "the new row is blank in the current attribute";
    EXPECT_EQ(machine.screenRow(25)[0], ' ');
    EXPECT_EQ(machine.screenRow(1)[0], 'A') << "rows outside the window stay";
}

TEST_F(Console, WrapOnTheLastCellScrolls) {
    consoleMoveTo(1, 25);
    consoleWrite(std::string(80, 'z'));
    EXPECT_EQ(consoleRow(), 25);
    EXPECT_EQ(consoleColumn(), 1);
    EXPECT_EQ(rowText(24, 1, 80), std::string(80, 'z'));
}

TEST_F(Console, MovesOutsideTheWindowAreIgnored) {
    consoleSetWindow(1, 3, 80, 25);
    consoleMoveTo(5, 4);
    const struct { int column, row; } outside[] = {{0, 1}, {1, 0}, {81, 1}, {1, 24}, {5, -1}};
    for (auto target : outside) {
        consoleMoveTo(target.column, target.row);
        EXPECT_EQ(consoleColumn(), 5) << target.column << "," << target.row;
        EXPECT_EQ(consoleRow(), 4) << target.column << "," << target.row;
    }
    consoleMoveTo(80, 23);
    EXPECT_EQ(consoleColumn(), 80);
    EXPECT_EQ(consoleRow(), 23);
    EXPECT_EQ(machine.pc.video.cursorRow(), 24) << "window row 23 is screen row 25";
}

TEST_F(Console, SettingAWindowHomesTheCursor) {
    consoleMoveTo(10, 10);
    consoleSetWindow(1, 3, 80, 25);
    EXPECT_EQ(consoleColumn(), 1);
    EXPECT_EQ(consoleRow(), 1);
    EXPECT_EQ(machine.pc.video.cursorRow(), 2);

    consoleMoveTo(7, 7);
    consoleSetWindow(1, 0, 80, 25);  // impossible: ignored
    EXPECT_EQ(consoleRow(), 7);
    consoleSetWindow(1, 3, 80, 26);
    EXPECT_EQ(consoleRow(), 7);
}

TEST_F(Console, ClearAndClearToEndOfLine) {
    consoleWrite("keep");
    consoleSetWindow(1, 2, 80, 25);
    consoleWrite("abcdef");
    consoleSetAttribute(0x17);
    consoleMoveTo(3, 1);
    consoleClearEol();
    EXPECT_EQ(rowText(2, 1, 6), "ab    ");
    EXPECT_EQ(machine.attributeAt(80, 2), 0x17);
    EXPECT_EQ(consoleColumn(), 3) << "clearing to the end of the line leaves the cursor";

    consoleSetAttribute(0x20);
    consoleClear();
    EXPECT_EQ(rowText(1, 1, 4), "keep") << "clearing blanks the window only";
    EXPECT_EQ(machine.attributeAt(40, 25), 0x20);
    EXPECT_EQ(consoleColumn(), 1);
    EXPECT_EQ(consoleRow(), 1);
}

TEST_F(Console, ColourSetters) {
    consoleSetAttribute(0x07);
    consoleSetForeground(14);
    consoleSetBackground(1);
    EXPECT_EQ(consoleAttribute(), 0x1E);
    consoleSetForeground(14 + 16);  // 16 and up blink
    EXPECT_EQ(consoleAttribute(), 0x9E);
    consoleSetBackground(9);  // backgrounds are 0-7
    EXPECT_EQ(consoleAttribute(), 0x9E);
    consolePut('Q');
    EXPECT_EQ(machine.attributeAt(1, 1), 0x9E);
}

TEST(ConsoleRows, FiftyRowScreen) {
    TestMachine machine(50);
    EXPECT_EQ(consoleScreenRows(), 50);
    consoleMoveTo(1, 50);
    EXPECT_EQ(consoleRow(), 50);
    consoleLineEnd();
    EXPECT_EQ(consoleRow(), 50);
}

}  // namespace
