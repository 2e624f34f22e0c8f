// Seconds in the door, counted in ticks of 18.2 a second.
#include "doorkit/session/time_accounting.h"

#include <gtest/gtest.h>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "tests/support/test_machine.h"

namespace {

class TimeAccounting : public ::testing::Test {
protected:
    TimeAccounting() { resetDoorKit(); }
    TestMachine machine;
};

TEST_F(TimeAccounting, ElapsedSecondsDividesByEighteenPointTwo) {
    const struct {
        std::int32_t ticks;
        std::int32_t seconds;
    } cases[] = {{0, 0}, {18, 0}, {19, 1}, {182, 10}, {181, 9}, {65520, 3600}};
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

TEST_F(TimeAccounting, SysopTimeStepsHaveNoBounds) {
    machine.wiring.setTicks(0);
    session.sessionStartTick = 0;
    session.drop.secondsLeft = 200;
    adjustTimeLeft(-sysopTimeStep);
    EXPECT_EQ(timeLeft(), -100);
    session.drop.secondsLeft = 2147483600;
    adjustTimeLeft(sysopTimeStep);  // wraps as the 32-bit field does
    EXPECT_LT(session.drop.secondsLeft, 0);
}

}  // namespace
