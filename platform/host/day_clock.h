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

    // The count now, for the one thread that owns this clock. The door asks
    // for it several times for every key it takes, so one reading of the
    // monotonic clock serves them all until the coarse clock (a jiffy, a few
    // ms) moves on or newPass() says the owner has slept: a count is never
    // older than a jiffy, and the first count after a wait is exact.
    std::uint32_t ticksNow();
    void newPass() { passFresh_ = false; }

    // The monotonic clock in ms to within a jiffy, at a fraction of the cost
    // of an exact reading.
    static std::int64_t coarseMs();

private:
    std::int64_t timeOfDayMs_;
    std::int64_t monotonicMs_;
    bool passFresh_ = false;
    std::int64_t passCoarseMs_ = 0;
    std::uint32_t passTicks_ = 0;
};

// The date and time of the host's wall clock in local time, as the door's
// currentDateTime gives them (a leap second reads as second 59).
DateTime localDateTime();
