// A lock for the short stretches the main line and the device thread share
// (one register access, one handler): a thread that finds it taken spins a
// little before it sleeps in the kernel, since the holder lets go within
// microseconds and a sleep and wake-up cost more than the wait.
#pragma once

#include <mutex>

class BriefLock {
public:
    void lock() {
        constexpr int spinsBeforeSleeping = 200;
        for (int i = 0; i < spinsBeforeSleeping; ++i) {
            if (lock_.try_lock()) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        lock_.lock();
    }
    bool try_lock() { return lock_.try_lock(); }
    void unlock() { lock_.unlock(); }

private:
    std::mutex lock_;
};
