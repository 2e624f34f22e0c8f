// The lock the main line takes with plain stores: one holder at a time
// whichever thread takes it, the favoured one or another, with the kernel's
// barrier or with full barriers, and whoever waits gets in once it is let go.
#include "platform/pc/favoured_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class FavouredLockOrdering : public ::testing::TestWithParam<FavouredLock::Ordering> {};

// The test's own thread makes the lock, so it is the favoured one, and
// takes it as often as the three others together. Now and then a holder
// stays long enough that those who wait sleep.
TEST_P(FavouredLockOrdering, OneHolderAtATimeWhoeverTakesIt) {
    FavouredLock lock(GetParam());
    long counted = 0;  // kept by the lock alone
    std::atomic<int> inside{0};
    std::atomic<int> together{0};  // the most holders seen at once
    constexpr int others = 3;
    constexpr int rounds = 3000;
    auto take = [&](int turn, int i) {
        std::lock_guard hold(lock);
        together.store(std::max(together.load(), inside.fetch_add(1) + 1));
        const long before = counted;
        if (i % 500 == turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        counted = before + 1;
        inside.fetch_sub(1);
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < others; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                take(t, i);
            }
        });
    }
    for (int i = 0; i < rounds * others; ++i) {
        take(others, i);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counted, long{others} * rounds * 2);
    EXPECT_EQ(together.load(), 1);
}

// A thread that holds the lock keeps the favoured one out until it lets go,
// and the favoured one, holding it, keeps the other out in turn.
TEST_P(FavouredLockOrdering, EachSideWaitsForTheOther) {
    FavouredLock lock(GetParam());
    std::atomic<bool> otherHolds{false};
    std::atomic<bool> otherLetGo{false};
    std::thread other([&] {
        lock.lock();
        otherHolds.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        otherLetGo.store(true);
        lock.unlock();
    });
    while (!otherHolds.load()) {
        std::this_thread::yield();
    }
    lock.lock();
    EXPECT_TRUE(otherLetGo.load());
    std::atomic<bool> otherIn{false};
    std::thread again([&] {
        lock.lock();
        otherIn.store(true);
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherIn.load());
    lock.unlock();
    again.join();
    other.join();
    EXPECT_TRUE(otherIn.load());
}

INSTANTIATE_TEST_SUITE_P(Orderings, FavouredLockOrdering,
                         ::testing::Values(FavouredLock::Ordering::kernelBarrier,
                                           FavouredLock::Ordering::fullBarriers),
                         [](const ::testing::TestParamInfo<FavouredLock::Ordering>& param) {
                             return param.param == FavouredLock::Ordering::kernelBarrier
                                        ? "KernelBarrier"
                                        : "FullBarriers";
                         });

}  // namespace
