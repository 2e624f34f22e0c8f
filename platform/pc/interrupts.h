// The CPU side of interrupts: the vector table, the interrupt flag as one
// process-wide lock that nests on its thread, and taking the interrupts the controllers let
// through.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/pc/favoured_lock.h"
#include "platform/pc/pc_types.h"
#include "platform/pc/thread_mark.h"

// The interrupt flag. The first disable on a thread takes the lock, a
// disable nested in it only counts, and the restore that ends the outermost
// gives the lock back. Handlers run only while holding it. A nested disable
// is a few instructions, inline: every register access a handler makes is
// one. The thread that makes the flag (the main line, which makes the PC) is
// its lock's favoured thread: it takes the lock with no interlocked
// instruction, as it does for every byte sent.
class InterruptFlag {
public:
    InterruptState disable() {
        if (heldHere_ != this) {
            take();
        }
        ++held_;
        return InterruptState{disableDepth_++};
    }
    void restore(InterruptState previous) {
        disableDepth_ = previous.depth;
        if (--held_ == 0) {
            giveBack();
        }
    }
    // This thread holds the flag. (It may hold it and still be answered
    // false, after taking the flag of another PC since: a disable then
    // finds it held.)
    bool heldHere() const { return heldHere_ == this; }
    // Interrupts are enabled on this thread (it holds no disable).
    static bool enabledHere() { return disableDepth_ == 0; }
    // How many disables this thread holds.
    static unsigned depthHere() { return disableDepth_; }

private:
    // Takes the lock, unless this thread holds it already (under the flag
    // of another PC taken since).
    void take() {
        if (owner_.load(std::memory_order_relaxed) != threadMark()) {
            // The other side holds the lock for one handler or one short
            // critical section at a time.
            lock_.lock();
            owner_.store(threadMark(), std::memory_order_relaxed);
        }
        heldHere_ = this;
    }
    void giveBack() {
        if (heldHere_ == this) {
            heldHere_ = nullptr;
        }
        owner_.store(nullptr, std::memory_order_relaxed);
        lock_.unlock();
    }

    FavouredLock lock_;
    // The thread holding the lock, by its threadMark(): read by any thread,
    // which finds its own there only when it holds it.
    std::atomic<const char*> owner_{nullptr};
    // Disables the holder has not restored; the holder's alone.
    unsigned held_ = 0;
    // How many disables this thread holds; 0 means its interrupts are enabled.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): each thread's own count
    static inline thread_local unsigned disableDepth_ = 0;
    // The flag this thread took last and holds still, if any.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): each thread's own
    static inline thread_local const InterruptFlag* heldHere_ = nullptr;
};

// Every entry starts empty: the BIOS's default handler. Entries are atomic:
// the device thread reads them while the main line may replace one outside a
// critical section (the driver puts its saved vector back that way at close).
class VectorTable {
public:
    InterruptHandler get(std::uint8_t vector) const { return vectors_[vector].load(); }
    void set(std::uint8_t vector, InterruptHandler handler) { vectors_[vector].store(handler); }

private:
    std::array<std::atomic<InterruptHandler>, 256> vectors_{};
};
