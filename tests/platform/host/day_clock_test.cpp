#include "platform/host/day_clock.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

constexpr std::int64_t msPerDay = 86400000;

std::uint32_t ticksOfTimeOfDay(std::int64_t ms) {
    return static_cast<std::uint32_t>(ms * ticksPerDay / msPerDay);
}

// The count follows the monotonic clock from its anchor, a day of ticks long,
// starting again at 0 at local midnight.
TEST(DayClock, CountsFromTheTimeOfDayAndWrapsAtMidnight) {
    struct Case {
        std::int64_t anchorTimeOfDayMs;
        std::int64_t elapsedMs;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {0, 0, 0},
        {12 * 3600000, 0, ticksPerDay / 2},
        {12 * 3600000, 55, ticksPerDay / 2 + 1},
        {msPerDay - 1000, 999, ticksPerDay - 1},  // the last tick of the day
        {msPerDay - 1000, 1000, 0},               // midnight
        {msPerDay - 1000, 3000, ticksOfTimeOfDay(2000)},
        {3600000, 3 * msPerDay, ticksOfTimeOfDay(3600000)},  // three days later
    };
    for (const Case& c : cases) {
        DayClock clock(c.anchorTimeOfDayMs, 5000);
        EXPECT_EQ(clock.ticks(5000 + c.elapsedMs), c.ticks)
            << c.anchorTimeOfDayMs << " + " << c.elapsedMs;
    }
}

TEST(DayClock, StartsAtTheLocalTimeOfDay) {
    DayClock clock = DayClock::startingNow();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::int64_t now = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    std::int64_t timeOfDay =
        ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL + ts.tv_nsec / 1000000;
    std::int64_t difference =
        static_cast<std::int64_t>(clock.ticks(now)) - ticksOfTimeOfDay(timeOfDay);
    // Within a couple of ticks, or across midnight a day apart.
    EXPECT_TRUE(std::abs(difference) <= 2 || std::abs(difference) >= ticksPerDay - 2) << difference;
}

}  // namespace
