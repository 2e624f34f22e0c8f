#include "platform/host/day_clock.h"

#include <time.h>

#include "platform/host/posix_support.h"
#include "platform/platform.h"

namespace {
constexpr std::int64_t msPerDay = 86400000;
}

DayClock::DayClock(std::int64_t timeOfDayMs, std::int64_t monotonicMs)
    : timeOfDayMs_(timeOfDayMs), monotonicMs_(monotonicMs) {}

DayClock DayClock::startingNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // A leap second counts as the last second of the day.
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    std::int64_t ms =
        ((local.tm_hour * 60 + local.tm_min) * 60 + second) * 1000LL + ts.tv_nsec / 1000000;
    return DayClock(ms, monotonicMs());
}

std::uint32_t DayClock::ticks(std::int64_t monotonicMs) const {
    std::int64_t ms = (timeOfDayMs_ + (monotonicMs - monotonicMs_)) % msPerDay;
    if (ms < 0) {
        ms += msPerDay;
    }
    return static_cast<std::uint32_t>(ms * ticksPerDay / msPerDay);
}

std::uint32_t DayClock::ticksNow() {
    const std::int64_t coarse = coarseMs();
    if (!passFresh_ || coarse != passCoarseMs_) {
        passTicks_ = ticks(monotonicMs());
        passCoarseMs_ = coarse;
        passFresh_ = true;
    }
    return passTicks_;
}

std::int64_t DayClock::coarseMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

DateTime localDateTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    DateTime now;
    now.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    now.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    now.day = static_cast<std::uint8_t>(local.tm_mday);
    now.dayOfWeek = static_cast<std::uint8_t>(local.tm_wday);
    now.hour = static_cast<std::uint8_t>(local.tm_hour);
    now.minute = static_cast<std::uint8_t>(local.tm_min);
    now.second = static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    now.hundredths = static_cast<std::uint8_t>(ts.tv_nsec / 10000000);
    return now;
}
