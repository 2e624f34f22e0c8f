// Tick timers across midnight, the wait for the transmit buffer, and the
// memory helpers of the open path.
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/serial/serial_fixture.h"

namespace {

class TickTimerTest : public SerialTest {};

TEST_F(TickTimerTest, TimerExpiresAtTheFirstReadingPastItsEndAcrossMidnight) {
    struct Case {
        std::uint32_t start;
        std::int32_t ticks;
        std::uint32_t reading;
        bool expired;
    };
    const Case cases[] = {
        {1000, 100, 1000, false},  {1000, 100, 1100, false},
        {1000, 100, 1101, true},   {1573000, 100, 1573039, false},
        {1573000, 100, 0, false},  {1573000, 100, 10, false},  // 10 + a day = 1573050
        {1573000, 100, 60, false}, {1573000, 100, 61, true},   // 1573101
        {500, 0, 500, false},      {500, 0, 501, true},
        {500, -5, 500, true},  // a negative request is taken as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.ticks << " at " << c.reading);
        machine.wiring.setTicks(c.start);
        TickTimer timer;
        startTimer(timer, c.ticks);
        EXPECT_EQ(timer.start, static_cast<std::int32_t>(c.start));
        machine.wiring.setTicks(c.reading);
        EXPECT_EQ(timerExpired(timer), c.expired);
    }
}

TEST_F(TickTimerTest, RequestsLongerThanADayAreCutToADay) {
    machine.wiring.setTicks(1234);
    TickTimer timer;
    startTimer(timer, 2000000);
    EXPECT_EQ(timer.expiry - timer.start, 1573040);
    startTimer(timer, 1573040);
    EXPECT_EQ(timer.expiry - timer.start, 1573040);
    startTimer(timer, 1573039);
    EXPECT_EQ(timer.expiry - timer.start, 1573039);
}

TEST_F(TickTimerTest, DrainOutputTimesOutAgainstAHeldTransmitter) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    portOps.setHardwareFlow(port, true, 100, 50, interruptService::hwFlowWatchCts);
    putText(port, "held");
    ASSERT_EQ(port->outCount.load(), 4);

    machine.wiring.setTicks(1572990);  // the wait crosses midnight
    const std::uint32_t before = tickCount();
    machine.wiring.onTickRead = [this] {
        machine.wiring.advanceMs(20);
        machine.interrupts();
    };
    // Nothing leaves, so nothing wakes the wait: it sleeps through to the
    // time-out in one or two sleeps, never polling.
    std::vector<unsigned> sleeps;
    machine.wiring.onWait = [&](unsigned ms) { sleeps.push_back(ms); };
    drainOutput(port, 100);
    machine.wiring.onTickRead = nullptr;
    machine.wiring.onWait = nullptr;
    const std::uint32_t after = tickCount();
    EXPECT_GE(sleeps.size(), 1u);
    EXPECT_LE(sleeps.size(), 2u);

    EXPECT_EQ(portStatus, statusTimedOut + warningClass);
    EXPECT_EQ(hookCodes(), std::vector<std::uint16_t>{statusTimedOut + warningClass});
    const std::uint32_t waited = (after + ticksPerDay - before) % ticksPerDay;
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 101u);
    EXPECT_EQ(port->outCount.load(), 4) << "what was queued stays queued";
    EXPECT_EQ(sent(uart), "");
}

TEST_F(TickTimerTest, DrainOutputReturnsOnceTheInterruptsHaveSentEverything) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    putText(port, "gone");
    ASSERT_EQ(port->outCount.load(), 3);
    // The interrupts come only once the wait has looked at the clock twice.
    int reads = 0;
    machine.wiring.onTickRead = [&] {
        if (++reads > 2) {
            machine.interrupts();
        }
    };
    drainOutput(port, 100);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_TRUE(hookCodes().empty());
    EXPECT_EQ(port->outCount.load(), 0);
    EXPECT_EQ(sent(uart), "gone");
    EXPECT_GE(reads, 3) << "it waited for the interrupts";

    reads = 0;
    drainOutput(port, 100);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(reads, 1) << "an empty buffer returns at once";
    EXPECT_TRUE(hookCodes().empty());
}

// The host hung the line up: nobody is left to wait for, even where the
// port's interrupt never comes to take the characters.
TEST_F(TickTimerTest, DrainOutputEndsAtOnceOnAHungUpLine) {
    machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    portOps.setHardwareFlow(port, true, 100, 50, interruptService::hwFlowWatchCts);
    putText(port, "held");
    machine.wiring.hungUp = true;
    int sleeps = 0;
    machine.wiring.onWait = [&](unsigned) { ++sleeps; };
    drainOutput(port, 100);
    machine.wiring.onWait = nullptr;
    EXPECT_EQ(portStatus, statusAborted + warningClass);
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(carrierDetect(port)) << "nor has it a carrier";
}

TEST_F(TickTimerTest, DrainOutputStopsWhenTheAbortTestAnswersTrue) {
    machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    portOps.setHardwareFlow(port, true, 100, 50, interruptService::hwFlowWatchCts);
    putChar(port, 'a');
    port->abortProc = [] { return true; };
    drainOutput(port, 100);
    EXPECT_EQ(portStatus, statusAborted + warningClass);
    EXPECT_EQ(hookCodes(), std::vector<std::uint16_t>{statusAborted + warningClass});
    EXPECT_EQ(port->outCount.load(), 1);
}

TEST_F(TickTimerTest, BlocksAreAllocatedAndReleasedOnce) {
    void* block = nullptr;
    ASSERT_TRUE(allocBlock(block, 100));
    ASSERT_NE(block, nullptr);
    freeBlock(block, 100);
    EXPECT_EQ(block, nullptr);
    freeBlock(block, 100);  // a second release of the same reference does nothing
    EXPECT_EQ(block, nullptr);

    machine.wiring.memoryFree = 99;
    block = &machine;
    EXPECT_FALSE(allocBlock(block, 100));
    EXPECT_EQ(block, nullptr);
}

}  // namespace
