// Seconds in the door, counted in ticks of 18.2 a second.
#include "doorkit/session/time_accounting.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "tests/support/test_machine.h"

namespace {

class TimeAccounting : public ::testing::Test {
protected:
    TimeAccounting() { initDoorKit(); }
    TestMachine machine;
};

TEST_F(TimeAccounting, ElapsedSecondsDividesByEighteenPointTwo) {
    const struct {
        std::int32_t ticks;
        std::int32_t seconds;
    } cases[] = {{0, 0},    {18, 0},  {19, 1},       {90, 4},       {91, 5},
                 {182, 10}, {181, 9}, {65520, 3600}, {65519, 3599}, {1573039, 86430}};
    for (const auto& c : cases) {
        machine.wiring.setTicks(10000);
        std::int32_t from = static_cast<std::int32_t>(tickCount());
        machine.wiring.advanceTicks(c.ticks);
        EXPECT_EQ(elapsedSeconds(from), c.seconds) << c.ticks << " ticks";
    }
}

TEST_F(TimeAccounting, LongVisitKeepsCounting) {
    machine.wiring.setTicks(1000);
    session.sessionStartTick = static_cast<std::int32_t>(tickCount());
    session.drop.secondsLeft = 10000;
    machine.wiring.advanceMs(70 * 60 * 1000);
    EXPECT_NEAR(timeLeft(), 10000 - 4200, 1);
}

TEST_F(TimeAccounting, VisitAcrossMidnightWinsNoTimeBack) {
    machine.wiring.setTicks(ticksPerDay - 182);  // ten seconds before midnight
    session.sessionStartTick = static_cast<std::int32_t>(tickCount());
    session.drop.secondsLeft = 600;
    machine.wiring.advanceTicks(364);  // ten seconds after midnight
    EXPECT_LT(tickCount(), 1000u);
    EXPECT_EQ(timeLeft(), 580);
}

TEST_F(TimeAccounting, IdleAndRefresh) {
    machine.wiring.setTicks(500);
    session.lastActivityTick = static_cast<std::int32_t>(tickCount());
    session.statusRefreshTick = session.lastActivityTick;
    EXPECT_EQ(idleLeft(), 300);
    EXPECT_EQ(refreshDue(), 1);
    machine.wiring.advanceTicks(18);
    EXPECT_EQ(refreshDue(), 1) << "18 ticks are less than a second";
    machine.wiring.advanceTicks(1);
    EXPECT_EQ(refreshDue(), 0);
    machine.wiring.advanceTicks(5460 - 19);  // 300 seconds in all
    EXPECT_EQ(idleLeft(), 0);
}

// The sysop's steps move the time left as far as the 32-bit field reaches,
// and stop there: a step past the top must not turn into no time at all, nor
// one past the bottom into days of it.
TEST_F(TimeAccounting, SysopTimeStepsStopAtTheLimitsOfTheField) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
    machine.wiring.setTicks(0);
    session.sessionStartTick = 0;
    const struct {
        std::int32_t before;
        std::int16_t step;
        std::int32_t after;
    } cases[] = {
        {200, -sysopTimeStep, -100},          {200, sysopTimeStep, 500},
        {most - 300, sysopTimeStep, most},    {most - 299, sysopTimeStep, most},
        {most, sysopTimeStep, most},          {least + 300, -sysopTimeStep, least},
        {least + 299, -sysopTimeStep, least}, {least, -sysopTimeStep, least},
        {most, -sysopTimeStep, most - 300},   {least, sysopTimeStep, least + 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " and " + std::to_string(c.step));
        session.drop.secondsLeft = c.before;
        adjustTimeLeft(c.step);
        EXPECT_EQ(std::int32_t(session.drop.secondsLeft), c.after);
        EXPECT_EQ(timeLeft(), c.after);
    }
}

// The seconds spent are taken from the time left without wrapping past the
// bottom of the field into a time left without end.
TEST_F(TimeAccounting, TheTimeLeftStopsAtTheBottomOfTheField) {
    machine.wiring.setTicks(0);
    session.sessionStartTick = 0;
    session.drop.secondsLeft = std::numeric_limits<std::int32_t>::min() + 5;
    machine.wiring.advanceTicks(182);  // ten seconds
    EXPECT_EQ(timeLeft(), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
