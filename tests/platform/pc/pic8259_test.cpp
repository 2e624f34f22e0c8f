// The 8259A pair: masks, priority, cascade, in-service and end-of-interrupt.
#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

std::uint16_t lines(std::initializer_list<int> irqs) {
    std::uint16_t bits = 0;
    for (int irq : irqs) {
        bits |= static_cast<std::uint16_t>(1u << irq);
    }
    return bits;
}

TEST(Pic, MaskPortsReadBackWhatWasWritten) {
    TestMachine machine;
    outPort(picFirstMask, 0xA5);
    outPort(picSecondMask, 0x5A);
    EXPECT_EQ(inPort(picFirstMask), 0xA5);
    EXPECT_EQ(inPort(picSecondMask), 0x5A);
    EXPECT_EQ(machine.pc.pic.firstMask(), 0xA5);
    EXPECT_EQ(machine.pc.pic.secondMask(), 0x5A);
}

TEST(Pic, NextIrqFollowsMasksPriorityCascadeAndInService) {
    struct Case {
        const char* what;
        std::uint8_t firstMask, secondMask;
        std::initializer_list<int> inService;
        std::initializer_list<int> raised;
        int next;
    };
    const Case cases[] = {
        {"the serial IRQs start masked", 0xB8, 0xFF, {}, {3, 4}, -1},
        {"lower number first", 0x00, 0x00, {}, {3, 4}, 3},
        {"masked IRQ is skipped", 0x08, 0x00, {}, {3, 4}, 4},
        {"all masked", 0x18, 0x00, {}, {3, 4}, -1},
        {"IRQ 8-15 rank at IRQ 2", 0x00, 0x00, {}, {4, 9}, 9},
        {"IRQ 1 outranks the cascade", 0x00, 0x00, {}, {1, 9}, 1},
        {"second controller by its own order", 0x00, 0x00, {}, {15, 8}, 8},
        {"cascade masked blocks 8-15", 0x04, 0x00, {}, {9}, -1},
        {"masked on the second", 0x00, 0x02, {}, {9}, -1},
        {"higher priority interrupts a lower in service", 0x00, 0x00, {4}, {3}, 3},
        {"lower waits for a higher in service", 0x00, 0x00, {3}, {4}, -1},
        {"an IRQ in service is not taken again", 0x00, 0x00, {4}, {4}, -1},
        {"second controller IRQ in service holds the cascade", 0x00, 0x00, {12}, {9}, -1},
        {"and everything below IRQ 2", 0x00, 0x00, {12}, {3}, -1},
        {"but not IRQ 0-1", 0x00, 0x00, {12}, {0}, 0},
        {"nothing raised", 0x00, 0x00, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        Pic8259Pair& pic = machine.pc.pic;
        outPort(picFirstMask, c.firstMask);
        outPort(picSecondMask, c.secondMask);
        for (int irq : c.inService) {
            pic.acknowledge(irq);
        }
        EXPECT_EQ(pic.nextIrq(lines(c.raised)), c.next);
    }
}

TEST(Pic, AcknowledgeMarksInServiceWithTheCascade) {
    TestMachine machine;
    Pic8259Pair& pic = machine.pc.pic;
    pic.acknowledge(4);
    EXPECT_EQ(pic.firstInService(), 0x10);
    EXPECT_EQ(pic.secondInService(), 0x00);
    pic.acknowledge(11);
    EXPECT_EQ(pic.firstInService(), 0x14);
    EXPECT_EQ(pic.secondInService(), 0x08);
    // The command ports read as the in-service registers.
    EXPECT_EQ(inPort(picFirstCommand), 0x14);
    EXPECT_EQ(inPort(picSecondCommand), 0x08);
}

TEST(Pic, EndOfInterruptClearsTheHighestPriorityInServiceOfItsController) {
    TestMachine machine;
    Pic8259Pair& pic = machine.pc.pic;
    pic.acknowledge(4);
    pic.acknowledge(3);  // nested above 4
    pic.acknowledge(13);
    pic.acknowledge(10);

    outPort(picSecondCommand, picEndOfInterrupt);
    EXPECT_EQ(pic.secondInService(), 0x20) << "IRQ 10 ended, 13 still in service";
    EXPECT_EQ(pic.firstInService(), 0x1C) << "the first controller untouched";
    outPort(picFirstCommand, picEndOfInterrupt);
    EXPECT_EQ(pic.firstInService(), 0x18) << "the cascade (level 2) ended first";
    outPort(picFirstCommand, picEndOfInterrupt);
    EXPECT_EQ(pic.firstInService(), 0x10);
    outPort(picFirstCommand, 0x64);  // specific end-of-interrupt for level 4
    EXPECT_EQ(pic.firstInService(), 0x00);
    outPort(picFirstCommand, picEndOfInterrupt);  // nothing in service: harmless
    EXPECT_EQ(pic.firstInService(), 0x00);

    pic.acknowledge(3);
    outPort(picFirstCommand, 0x0B);  // an operation command other than end-of-interrupt
    EXPECT_EQ(pic.firstInService(), 0x08);
    EXPECT_EQ(pic.secondInService(), 0x20);
}

TEST(Pic, VectorsAreThoseTheBiosProgrammed) {
    const std::pair<int, std::uint8_t> cases[] = {
        {0, 0x08}, {3, 0x0B}, {4, 0x0C}, {7, 0x0F}, {8, 0x70}, {10, 0x72}, {15, 0x77},
    };
    for (auto [irq, vector] : cases) {
        EXPECT_EQ(irqVector(irq), vector) << "IRQ " << irq;
    }
}

}  // namespace
