// The CPU side of interrupts: the vector table, the interrupt flag as one
// process-wide recursive lock, and taking the interrupts the controllers let
// through.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

// The interrupt flag. Disabling takes the lock (again, on the same thread);
// restoring gives it back. Handlers run only while holding it.
class InterruptFlag {
public:
    InterruptState disable();
    void restore(InterruptState previous);
    // Interrupts are enabled on this thread (it holds no disable).
    static bool enabledHere();
    // How many disables this thread holds.
    static unsigned depthHere();

private:
    std::recursive_mutex lock_;
};

// Every entry starts at biosDefaultInterrupt. Entries are atomic: the device
// thread reads them while the main line may replace one outside a critical
// section (the driver puts its saved vector back that way at close).
class VectorTable {
public:
    VectorTable();
    InterruptHandler get(std::uint8_t vector) const { return vectors_[vector].load(); }
    void set(std::uint8_t vector, InterruptHandler handler) { vectors_[vector].store(handler); }

private:
    std::array<std::atomic<InterruptHandler>, 256> vectors_{};
};

// The BIOS's default hardware-interrupt handler: end-of-interrupt to the
// second controller when one of its IRQs is in service, then to the first,
// and nothing else.
void biosDefaultInterrupt();
