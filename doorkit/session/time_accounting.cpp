#include "doorkit/session/time_accounting.h"

#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "platform/platform.h"

std::int32_t elapsedSeconds(std::int32_t fromTick) {
    std::int32_t ticks = static_cast<std::int32_t>(tickCount()) - fromTick;
    // The tick count starts again at 0 at midnight; a visit that spans it must
    // not win back a day of time.
    if (ticks < 0) {
        ticks += static_cast<std::int32_t>(ticksPerDay);
    }
    return static_cast<std::int32_t>(ticks / ticksPerSecond);
}

std::int32_t timeLeft() {
    // The drop file may hold any value; the difference wraps as 32-bit
    // arithmetic does instead of overflowing.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(session.drop.secondsLeft) -
        static_cast<std::uint32_t>(elapsedSeconds(session.sessionStartTick)));
}

std::int32_t idleLeft() { return inactivitySeconds - elapsedSeconds(session.lastActivityTick); }

std::int32_t refreshDue() { return 1 - elapsedSeconds(session.statusRefreshTick); }

void adjustTimeLeft(std::int16_t deltaSeconds) {
    // Wraps like the 32-bit field it is rather than overflowing.
    session.drop.secondsLeft = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(session.drop.secondsLeft) +
        static_cast<std::uint32_t>(static_cast<std::int32_t>(deltaSeconds)));
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::time);
    }
}
