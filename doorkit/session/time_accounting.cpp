#include "doorkit/session/time_accounting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "platform/platform.h"
#include "serial/tick_timer.h"

namespace {

// A count of seconds as the drop file's 32-bit field can hold it: past
// either end it stays at that end. Wrapping round would turn the most time
// into none (the visit ended) or a time long past into days.
std::int32_t fieldSeconds(std::int64_t seconds) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t elapsedSeconds(std::int32_t fromTick) { return elapsedSeconds(fromTick, tickCount()); }

std::int32_t elapsedSeconds(std::int32_t fromTick, std::uint32_t now) {
    std::int32_t ticks = static_cast<std::int32_t>(now) - fromTick;
    // The tick count starts again at 0 at midnight; a visit that spans it must
    // not win back a day of time.
    if (ticks < 0) {
        ticks += static_cast<std::int32_t>(ticksPerDay);
    }
    // 18.2 ticks a second is 91 ticks every 5 seconds: in whole numbers the
    // quotient is the real one truncated, exactly, and the checks that every
    // key makes need no floating point.
    return static_cast<std::int32_t>(std::int64_t{ticks} * 5 / 91);
}

std::int32_t timeLeft(std::uint32_t now) {
    // The drop file may hold any value.
    return fieldSeconds(std::int64_t{session.drop.secondsLeft} -
                        elapsedSeconds(session.sessionStartTick, now));
}

std::int32_t timeLeft() { return timeLeft(tickCount()); }

std::int32_t idleLeft(std::uint32_t now) {
    return inactivitySeconds - elapsedSeconds(session.lastActivityTick, now);
}

std::int32_t idleLeft() { return idleLeft(tickCount()); }

bool visitTimeIsUp() { return timeLeft() <= 0 || idleLeft() <= 0; }

std::int32_t ticksUntilVisitTimeIsUp() {
    const std::int32_t seconds = std::min(timeLeft(), idleLeft());
    if (seconds <= 0) {
        return 0;
    }
    // Whole seconds are counted down in truncated ticks: one tick more
    // reaches the second that ends the visit.
    const double ticks = std::ceil(seconds * ticksPerSecond) + 1;
    return static_cast<std::int32_t>(
        std::min<double>(ticks, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t refreshDue(std::uint32_t now) {
    return 1 - elapsedSeconds(session.statusRefreshTick, now);
}

std::int32_t refreshDue() { return refreshDue(tickCount()); }

unsigned msUntilRefresh() {
    // Due at the first reading a whole second (18.2 ticks) on: the first
    // reading past 18 ticks.
    constexpr std::int32_t ticksBeforeASecond = 18;
    TickTimer refresh{session.statusRefreshTick, session.statusRefreshTick + ticksBeforeASecond};
    return msUntilExpired(refresh);
}

void adjustTimeLeft(std::int16_t deltaSeconds) {
    session.drop.secondsLeft = fieldSeconds(std::int64_t{session.drop.secondsLeft} + deltaSeconds);
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::time);
    }
}
