#include "platform/pc/interrupts.h"

namespace {
// How many disables this thread holds; 0 means its interrupts are enabled.
thread_local unsigned disableDepth = 0;
}  // namespace

InterruptState InterruptFlag::disable() {
    // The other side holds the lock for one handler or one short critical
    // section at a time: spinning a little is cheaper than going to sleep in
    // the kernel and being woken again.
    constexpr int spinsBeforeSleeping = 200;
    bool locked = false;
    for (int i = 0; i < spinsBeforeSleeping && !(locked = lock_.try_lock()); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    if (!locked) {
        lock_.lock();
    }
    return InterruptState{disableDepth++};
}

void InterruptFlag::restore(InterruptState previous) {
    disableDepth = previous.depth;
    lock_.unlock();
}

bool InterruptFlag::enabledHere() { return disableDepth == 0; }
unsigned InterruptFlag::depthHere() { return disableDepth; }
