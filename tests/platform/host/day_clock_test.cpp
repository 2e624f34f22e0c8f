#include "platform/host/day_clock.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

constexpr std::int64_t msPerDay = 86400000;

std::int64_t monotonicMsForTest() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

// The shared count of a pass is the exact one at its first reading and
// after every newPass, and never more than a jiffy behind between them.
TEST(DayClock, TheCountOfAPassIsFreshAfterEveryWait) {
    // Anchored at noon, so that no reading here crosses midnight.
    DayClock clock(12 * 3600000, monotonicMsForTest());
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
    const std::int64_t jiffyMs = resolution.tv_nsec / 1000000 + 1;
    for (int pass = 0; pass < 20; ++pass) {
        clock.newPass();
        const std::uint32_t exactBefore = clock.ticks(monotonicMsForTest());
        const std::uint32_t shared = clock.ticksNow();
        const std::uint32_t exactAfter = clock.ticks(monotonicMsForTest());
        EXPECT_GE(shared, exactBefore);
        EXPECT_LE(shared, exactAfter);
        // Later readings of the same pass lag the clock by a jiffy at most.
        for (int i = 0; i < 1000; ++i) {
            const std::uint32_t again = clock.ticksNow();
            const std::uint32_t exact = clock.ticks(monotonicMsForTest());
            const std::uint32_t lagging = clock.ticks(monotonicMsForTest() - jiffyMs);
            EXPECT_GE(again, shared);
            EXPECT_LE(again, exact);
            EXPECT_GE(again, lagging);
        }
        // A tick is about 55 ms: a wait of that long moves the count on.
        if (pass == 0) {
            timespec nap{0, 60 * 1000000};
            nanosleep(&nap, nullptr);
            clock.newPass();
            EXPECT_GT(clock.ticksNow(), shared);
        }
    }
}

}  // namespace
