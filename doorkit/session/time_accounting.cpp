#include "doorkit/session/time_accounting.h"

#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/session/status_line.h"
#include "doorkit/terminal/colour_output.h"
#include "platform/platform.h"
#include "serial/tick_timer.h"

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

unsigned msUntilRefreshDue() {
    // Due at the first reading a whole second (18.2 ticks) on: the first
    // reading past 18 ticks.
    constexpr std::int32_t ticksBeforeASecond = 18;
    TickTimer refresh{session.statusRefreshTick, session.statusRefreshTick + ticksBeforeASecond};
    return msUntilExpired(refresh);
}

void adjustTimeLeft(std::int16_t deltaSeconds) {
    // Wraps like the 32-bit field it is rather than overflowing.
    session.drop.secondsLeft = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(session.drop.secondsLeft) +
        static_cast<std::uint32_t>(static_cast<std::int32_t>(deltaSeconds)));
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::time);
    }
}

void checkTime(bool keyCame) {
    if (keyCame) {
        session.lastActivityTick = static_cast<std::int32_t>(tickCount());
    }
    if (timeLeft() <= 0) {
        leaveDoor();
    }
    if (timeLeft() <= warningSeconds && !session.twoMinuteWarned) {
        session.twoMinuteWarned = true;
        writeColour("\r\nWarning only 2 minutes left!!!\r\n\n");
    }
    if (timeLeft() > warningSeconds && session.twoMinuteWarned) {
        session.twoMinuteWarned = false;
    }
    if (idleLeft() <= 0) {
        leaveDoor();
    }
    if (refreshDue() <= 0) {
        if (session.drop.statusLineOn) {
            drawStatusLine(StatusMode::time);
        }
        session.statusRefreshTick = static_cast<std::int32_t>(tickCount());
    }
}
