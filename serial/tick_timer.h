// Time-outs in BIOS clock ticks, the wait for the transmit buffer to empty,
// and the memory and range helpers of the open path.
#pragma once

#include <cstdint>

#include "serial/port_ops.h"

struct TickTimer {
    std::int32_t start = 0;
    std::int32_t expiry = 0;
};

// Requests above one day are cut to one day; a negative one is taken as it is.
void startTimer(TickTimer& timer, std::int32_t ticks);
// True at the first reading past start + ticks, across midnight too.
bool timerExpired(TickTimer timer);
// Milliseconds until that reading, rounded up to whole ticks, so that one
// sleep of that length gets there; 0 once it is due.
unsigned msUntilExpired(TickTimer timer);
// Waits until nothing is left in the transmit buffer, at most `ticks` ticks,
// asleep while the line takes nothing; a time-out leaves 12923 in portStatus,
// an abort (the port's abort test, or a line the host hung up) 12926.
void drainOutput(ComPort* port, std::uint16_t ticks);

bool allocBlock(void*& block, std::uint16_t size);
void freeBlock(void*& block, std::uint16_t size);
bool inRange(std::uint16_t value, std::uint16_t low, std::uint16_t high);
