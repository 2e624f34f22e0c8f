#include "platform/pc/interrupts.h"

void InterruptFlag::take() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
        // The other side holds the lock for one handler or one short
        // critical section at a time.
        lock_.lock();
        owner_.store(self, std::memory_order_relaxed);
    }
    heldHere_ = this;
}

void InterruptFlag::giveBack() {
    if (heldHere_ == this) {
        heldHere_ = nullptr;
    }
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    lock_.unlock();
}
