// The lock the two sides of the PC share: one holder at a time, whether the
// others spin or sleep for it, and a sleeper is woken when it is let go.
#include "platform/pc/brief_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(BriefLock, OneHolderAtATimeAndEveryWaiterGetsIn) {
    BriefLock lock;
    long counted = 0;  // kept by the lock alone
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                std::lock_guard hold(lock);
                const long before = counted;
                if (i % 1000 == t) {
                    // Long enough that the others stop spinning and sleep.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                counted = before + 1;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counted, long{threads} * rounds);
}

TEST(BriefLock, TryLockFailsOnlyWhileItIsHeld) {
    BriefLock lock;
    ASSERT_TRUE(lock.try_lock());
    bool gotIt = true;
    std::thread([&] { gotIt = lock.try_lock(); }).join();
    EXPECT_FALSE(gotIt);
    lock.unlock();
    std::thread([&] {
        gotIt = lock.try_lock();
        if (gotIt) {
            lock.unlock();
        }
    }).join();
    EXPECT_TRUE(gotIt);
}

}  // namespace
