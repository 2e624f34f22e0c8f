// The caller's time in the door, counted in timer ticks.
#pragma once

#include <cstdint>

constexpr double ticksPerSecond = 18.2;
constexpr std::int32_t warningSeconds = 120;
constexpr std::int32_t inactivitySeconds = 300;
constexpr std::int16_t sysopTimeStep = 300;

// Whole seconds since `fromTick`, counting on across midnight, at the tick
// count `now` (tickCount() when not given).
std::int32_t elapsedSeconds(std::int32_t fromTick, std::uint32_t now);
std::int32_t elapsedSeconds(std::int32_t fromTick);
// Seconds the caller has left now; may be negative, and stops at the ends of
// the drop file's field. The checks of one poll read the clock once and
// give the count to each.
std::int32_t timeLeft(std::uint32_t now);
std::int32_t timeLeft();
// Seconds until the caller is put out for pressing no key.
std::int32_t idleLeft(std::uint32_t now);
std::int32_t idleLeft();
// Whether the caller's time is used up or the idle limit has passed: the
// time check of the next poll ends the visit.
bool visitTimeIsUp();
// Ticks until the earlier of the two, rounded up; 0 once one has passed.
std::int32_t ticksUntilVisitTimeIsUp();
// Seconds until the once-a-second status refresh, by its long-standing name:
// the refresh is due when this is 0 or less.
std::int32_t refreshDue(std::uint32_t now);
std::int32_t refreshDue();
// Milliseconds until the status refresh is due (0 when it is).
unsigned msUntilRefresh();
// Gives (or takes) time, as far as the drop file's field reaches; the status
// line shows it at once.
void adjustTimeLeft(std::int16_t deltaSeconds);
