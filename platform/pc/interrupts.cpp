#include "platform/pc/interrupts.h"

#include "platform/pc/pic8259.h"

namespace {
// How many disables this thread holds; 0 means its interrupts are enabled.
thread_local unsigned disableDepth = 0;
}  // namespace

InterruptState InterruptFlag::disable() {
    lock_.lock();
    return InterruptState{disableDepth++};
}

void InterruptFlag::restore(InterruptState previous) {
    disableDepth = previous.depth;
    lock_.unlock();
}

bool InterruptFlag::enabledHere() { return disableDepth == 0; }
unsigned InterruptFlag::depthHere() { return disableDepth; }

VectorTable::VectorTable() {
    for (auto& entry : vectors_) {
        entry.store(biosDefaultInterrupt);
    }
}

void biosDefaultInterrupt() {
    // A read of a command port gives its in-service register.
    if (inPort(picSecondCommand) != 0) {
        outPort(picSecondCommand, picEndOfInterrupt);
    }
    outPort(picFirstCommand, picEndOfInterrupt);
}
