// A scope with interrupts disabled: the serial interrupt cannot run inside
// it, and the previous interrupt state comes back when it ends.
#pragma once

#include "platform/platform.h"

class CriticalSection {
public:
    CriticalSection() : previous_(disableInterrupts()) {}
    ~CriticalSection() { restoreInterrupts(previous_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    InterruptState previous_;
};
