// A lock that one thread takes far more often than any other: the main line
// takes the interrupt flag for every byte a caller sends or is sent, and for
// every handler it runs; the device thread takes it now and then. The
// favoured thread, the one that made the lock, takes it and lets it go with
// plain stores and loads; any other thread pays for both sides.
//
// Each side says it is coming, then looks whether the other is there (the
// two-flag handshake). That needs every store to be seen before the load
// that follows it, which a plain store does not promise: the favoured thread
// orders its own only for the compiler, and another thread asks the kernel
// (membarrier) to make every running thread of the process pass a full
// memory barrier before it looks. Then either it sees the favoured thread
// in, and waits for it to leave, or the favoured thread sees it coming, and
// queues behind it at the gate the other threads take in turn. Where the
// kernel offers no such barrier, both sides make their stores with a full
// barrier instead.
#pragma once

#include <atomic>

#include "platform/pc/brief_lock.h"
#include "platform/pc/thread_mark.h"

class FavouredLock {
public:
    // How the two sides order their handshake.
    enum class Ordering {
        kernelBarrier,  // membarrier, where the kernel has it; else as `fullBarriers`
        fullBarriers,   // each side makes its handshake stores with a full barrier
    };

    // The thread that makes the lock is its favoured one.
    explicit FavouredLock(Ordering ordering = Ordering::kernelBarrier);
    FavouredLock(const FavouredLock&) = delete;
    FavouredLock& operator=(const FavouredLock&) = delete;

    void lock() {
        if (!favouredHere()) {
            lockAsOther();
            return;
        }
        favouredSays(1);
        if (othersIn_.load(std::memory_order_seq_cst) != 0) {
            lockFavouredAtTheGate();
        }
    }

    void unlock() {
        if (!favouredHere()) {
            unlockAsOther();
            return;
        }
        if (favouredAtTheGate_) {
            favouredAtTheGate_ = false;
            gate_.unlock();
            return;
        }
        // Another thread that found the favoured one in sleeps until it
        // leaves; it said it was coming before it looked, so this sees it.
        favouredSays(0);
        if (othersIn_.load(std::memory_order_seq_cst) != 0) {
            wakeOthers();
        }
    }

private:
    bool favouredHere() const { return favoured_ == threadMark(); }
    // The favoured side's store of the handshake, seen before the load
    // that follows it.
    void favouredSays(int in) {
        if (kernelBarrier_) {
            favouredIn_.store(in, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            favouredIn_.store(in, std::memory_order_seq_cst);
        }
    }
    void lockFavouredAtTheGate();
    void wakeOthers();
    void lockAsOther();
    void unlockAsOther();

    const char* const favoured_;
    const bool kernelBarrier_;
    // Written by the favoured thread alone: 1 while it is in or coming in
    // past the handshake.
    std::atomic<int> favouredIn_{0};
    // 1 while a thread other than the favoured one holds the gate: in, or
    // coming in.
    std::atomic<int> othersIn_{0};
    // The other threads take turns here, and the favoured thread queues
    // here when it finds one coming.
    BriefLock gate_;
    // The favoured thread's alone: it holds the gate now.
    bool favouredAtTheGate_ = false;
};
