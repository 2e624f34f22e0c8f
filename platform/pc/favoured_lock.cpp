#include "platform/pc/favoured_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int membarrier(int command) { return static_cast<int>(::syscall(SYS_membarrier, command, 0, 0)); }

// The process asks once for the barrier that reaches only its own running
// threads; a kernel without it (before 4.14, or one that filters the call)
// leaves the locks to full barriers on both sides.
bool kernelBarrierRegistered() {
    static const bool registered = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return registered;
}

}  // namespace

FavouredLock::FavouredLock(Ordering ordering)
    : favoured_(threadMark()),
      kernelBarrier_(ordering == Ordering::kernelBarrier && kernelBarrierRegistered()) {}

void FavouredLock::lockFavouredAtTheGate() {
    // Another thread is coming or in: step back, so that one that saw the
    // favoured thread in goes on, and queue behind it.
    favouredSays(0);
    wakeOthers();
    gate_.lock();
    favouredAtTheGate_ = true;
}

void FavouredLock::wakeOthers() {
    // The store that let the sleeper go is seen before the wake looks at
    // who sleeps: an interlocked add of nothing is a full barrier (and only
    // the favoured thread writes here).
    favouredIn_.fetch_add(0, std::memory_order_seq_cst);
    favouredIn_.notify_all();
}

void FavouredLock::lockAsOther() {
    gate_.lock();
    if (kernelBarrier_) {
        othersIn_.store(1, std::memory_order_relaxed);
        // Registered, the call cannot fail; a lock that went on without it
        // could let two threads in at once.
        if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
            std::perror("kzd-dezi: membarrier");
            std::abort();
        }
    } else {
        othersIn_.store(1, std::memory_order_seq_cst);
    }
    while (favouredIn_.load(std::memory_order_seq_cst) != 0) {
        favouredIn_.wait(1, std::memory_order_acquire);
    }
}

void FavouredLock::unlockAsOther() {
    othersIn_.store(0, std::memory_order_release);
    gate_.unlock();
}
