// The PC's pair of 8259A interrupt controllers: the first at 20h/21h serves
// IRQ 0-7, the second at A0h/A1h serves IRQ 8-15 and is cascaded on IRQ 2.
// A set mask bit blocks its IRQ; an IRQ taken stays in service until a
// non-specific end-of-interrupt (20h) to its controller.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/io_registers.h"
#include "platform/pc/io_bus.h"

class Pic8259Pair : public IoDevice {
public:
    // Mask ports read and write the mask. Command ports take non-specific
    // (20h) and specific (60h-67h) end-of-interrupt; initialisation and the
    // other operation commands are ignored (the BIOS set-up is fixed), and a
    // read gives the in-service register.
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // The IRQ the CPU would take now, given the raised lines (bit n for IRQ
    // n): unmasked (and for 8-15 the cascade unmasked too), not blocked by an
    // IRQ of equal or higher priority in service. -1 when none.
    int nextIrq(std::uint16_t raisedLines) const;
    // A request on `irq` can reach the CPU: its mask bit is clear, and for
    // IRQ 8-15 the cascade's on the first controller too.
    bool passes(int irq) const;
    // The CPU takes `irq`: it is in service from now on (with the cascade
    // for 8-15) until its end-of-interrupt.
    void acknowledge(int irq);

    std::uint8_t firstMask() const { return mask_[0]; }
    std::uint8_t secondMask() const { return mask_[1]; }
    std::uint8_t firstInService() const { return inService_[0]; }
    std::uint8_t secondInService() const { return inService_[1]; }

private:
    // 0 for the first controller, 1 for the second.
    static int controllerOf(std::uint16_t port) { return port >= picSecondCommand ? 1 : 0; }
    void endOfInterrupt(int controller, int level);

    // The CPU reaches the controllers with interrupts disabled or from a
    // handler, so the interrupt lock orders these; they are atomic so that a
    // stray look from elsewhere is no data race.
    // As the BIOS leaves them: the timer, keyboard and cascade open.
    std::atomic<std::uint8_t> mask_[2] = {0xB8, 0xFF};
    std::atomic<std::uint8_t> inService_[2] = {0, 0};
};
