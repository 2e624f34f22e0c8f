#include "platform/pc/pic8259.h"

namespace {

constexpr std::uint8_t picSpecificEndOfInterrupt = 0x60;  // OCW2 with the level in bits 0-2
constexpr std::uint8_t picCascadeBit = 1 << picCascadeIrq;

// The level of the highest-priority bit (the lowest-numbered), 8 when none.
int highestLevel(std::uint8_t bits) {
    for (int level = 0; level < 8; ++level) {
        if (bits & (1 << level)) {
            return level;
        }
    }
    return 8;
}

// The request a controller passes on: the highest-priority unmasked one that
// outranks everything in service (fully nested mode). -1 when none.
int passedRequest(std::uint8_t requests, std::uint8_t mask, std::uint8_t inService) {
    int level = highestLevel(requests & ~mask);
    return level < highestLevel(inService) ? level : -1;
}

}  // namespace

std::uint8_t Pic8259Pair::read(std::uint16_t port) {
    int controller = controllerOf(port);
    if (port == picFirstMask || port == picSecondMask) {
        return mask_[controller];
    }
    return inService_[controller];
}

void Pic8259Pair::write(std::uint16_t port, std::uint8_t value) {
    int controller = controllerOf(port);
    if (port == picFirstMask || port == picSecondMask) {
        mask_[controller] = value;
    } else if (value == picEndOfInterrupt) {
        endOfInterrupt(controller, highestLevel(inService_[controller]));
    } else if ((value & 0xF8) == picSpecificEndOfInterrupt) {
        endOfInterrupt(controller, value & 0x07);
    }
}

void Pic8259Pair::endOfInterrupt(int controller, int level) {
    if (level < 8) {
        inService_[controller] &= static_cast<std::uint8_t>(~(1 << level));
    }
}

int Pic8259Pair::nextIrq(std::uint16_t raisedLines) const {
    int second =
        passedRequest(static_cast<std::uint8_t>(raisedLines >> 8), mask_[1], inService_[1]);
    std::uint8_t firstRequests = static_cast<std::uint8_t>(raisedLines & 0xFF);
    if (second >= 0) {
        firstRequests |= picCascadeBit;
    }
    int first = passedRequest(firstRequests, mask_[0], inService_[0]);
    if (first == picCascadeIrq && second >= 0) {
        return 8 + second;
    }
    // A line raised on IRQ 2 itself with nothing from the second controller
    // is taken as IRQ 2, as on a machine with one controller.
    return first;
}

bool Pic8259Pair::passes(int irq) const {
    if (irq < 8) {
        return !(mask_[0] & (1 << irq));
    }
    return !(mask_[1] & (1 << (irq - 8))) && !(mask_[0] & picCascadeBit);
}

void Pic8259Pair::acknowledge(int irq) {
    if (irq < 8) {
        inService_[0] |= static_cast<std::uint8_t>(1 << irq);
    } else {
        inService_[1] |= static_cast<std::uint8_t>(1 << (irq - 8));
        inService_[0] |= picCascadeBit;
    }
}
