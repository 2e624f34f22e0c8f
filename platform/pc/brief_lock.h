// A lock for the short stretches the threads of the PC share (one register
// access, one handler, one device event): a thread that finds it taken spins
// a little before it sleeps in the kernel, since the holder lets go within
// microseconds and a sleep and wake-up cost more than the wait. Taking and
// letting go of it uncontended is one atomic instruction each, inline.
#pragma once

#include <atomic>

class BriefLock {
public:
    void lock() {
        if (try_lock()) {
            return;
        }
        constexpr int spinsBeforeSleeping = 200;
        for (int i = 0; i < spinsBeforeSleeping; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (state_.load(std::memory_order_relaxed) == free && try_lock()) {
                return;
            }
        }
        // Marked as slept on, so that the holder's unlock wakes a sleeper.
        while (state_.exchange(heldWithSleepers, std::memory_order_acquire) != free) {
            state_.wait(heldWithSleepers, std::memory_order_relaxed);
        }
    }
    bool try_lock() {
        int expected = free;
        return state_.compare_exchange_strong(expected, held, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void unlock() {
        if (state_.exchange(free, std::memory_order_release) == heldWithSleepers) {
            state_.notify_one();
        }
    }

private:
    static constexpr int free = 0;
    static constexpr int held = 1;
    static constexpr int heldWithSleepers = 2;
    std::atomic<int> state_{free};
};
