#include "serial/tick_timer.h"

namespace {

constexpr std::int32_t ticksInDay = static_cast<std::int32_t>(ticksPerDay);
constexpr std::int64_t msPerDay = 86400000;

}  // namespace

void startTimer(TickTimer& timer, std::int32_t ticks) {
    if (ticks > ticksInDay) {
        ticks = ticksInDay;
    }
    timer.start = static_cast<std::int32_t>(tickCount());
    timer.expiry = timer.start + ticks;
}

unsigned msUntilExpired(TickTimer timer) {
    std::int64_t now = static_cast<std::int32_t>(tickCount());
    if (now < timer.start) {
        now += ticksInDay;  // past midnight since the start
    }
    std::int64_t ticks = static_cast<std::int64_t>(timer.expiry) + 1 - now;
    if (ticks < 1) {
        return 0;
    }
    return static_cast<unsigned>((ticks * msPerDay + ticksPerDay - 1) / ticksPerDay);
}

bool timerExpired(TickTimer timer) {
    std::int32_t now = static_cast<std::int32_t>(tickCount());
    if (now > timer.expiry) {
        return true;
    }
    if (now < timer.start) {
        return now + ticksInDay > timer.expiry;
    }
    return false;
}

void drainOutput(ComPort* port, std::uint16_t ticks) {
    portStatus = statusOk;
    TickTimer timer;
    startTimer(timer, ticks);
    AbortProc aborted = port->abortProc ? port->abortProc : defaultAbortProc;
    while (portStatus == statusOk && port->outCount != 0) {
        if (timerExpired(timer)) {
            portStatus = statusTimedOut;
        } else if (aborted() || hangUpRequested()) {
            // A line the host hung up has nobody left to wait for.
            portStatus = statusAborted;
        } else {
            // The interrupt's sending the last character wakes the wait,
            // and so does anything else a loop may wait for.
            waitForEvent(msUntilExpired(timer));
        }
    }
    std::uint16_t code = portStatus % warningClass;
    if (code == statusTimedOut || code == statusAborted) {
        reportError(port, static_cast<std::uint16_t>(code + warningClass));
    }
}

bool allocBlock(void*& block, std::uint16_t size) {
    block = memoryAllocate(size);
    return block != nullptr;
}

void freeBlock(void*& block, std::uint16_t) {
    if (block) {
        memoryRelease(block);
        block = nullptr;
    }
}

bool inRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
    return low <= value && value <= high;
}
