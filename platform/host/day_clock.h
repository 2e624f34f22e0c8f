// The PC's timer tick count on the host: ticks since local midnight, 1573040
// a day. It runs on the monotonic clock from the local time of day taken when
// the door starts, so it wraps at midnight as a PC's count does, while a step
// of the wall clock during a visit (set by hand, by NTP, for daylight saving
// time) moves it not at all: the caller is charged for the time spent only.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class DayClock {
public:
    // The local time of day `timeOfDayMs` (milliseconds since midnight) is
    // the monotonic clock's `monotonicMs`.
    DayClock(std::int64_t timeOfDayMs, std::int64_t monotonicMs);
    // Anchored now.
    static DayClock startingNow();

    std::uint32_t ticks(std::int64_t monotonicMs) const;

private:
    std::int64_t timeOfDayMs_;
    std::int64_t monotonicMs_;
};

// The date and time of the host's wall clock in local time, as the door's
// currentDateTime gives them (a leap second reads as second 59).
DateTime localDateTime();
