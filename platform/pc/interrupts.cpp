#include "platform/pc/interrupts.h"

namespace {
// How many disables this thread holds; 0 means its interrupts are enabled.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): each thread's own count
thread_local unsigned disableDepth = 0;
}  // namespace

InterruptState InterruptFlag::disable() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
        // The other side holds the lock for one handler or one short
        // critical section at a time.
        lock_.lock();
        owner_.store(self, std::memory_order_relaxed);
    }
    ++held_;
    return InterruptState{disableDepth++};
}

void InterruptFlag::restore(InterruptState previous) {
    disableDepth = previous.depth;
    if (--held_ == 0) {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        lock_.unlock();
    }
}

bool InterruptFlag::enabledHere() { return disableDepth == 0; }
unsigned InterruptFlag::depthHere() { return disableDepth; }
