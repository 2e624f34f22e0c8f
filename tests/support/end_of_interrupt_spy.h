// Stands between the CPU and the interrupt controllers on the I/O bus and
// notes every end-of-interrupt command, passing everything on: for tests of
// which controllers a handler acknowledges, and in what order.
#pragma once

#include <string>

#include "platform/pc/pc.h"

class EndOfInterruptSpy : public IoDevice {
public:
    explicit EndOfInterruptSpy(Pc& pc) : pc_(pc) {
        pc_.io.detach(&pc_.pic);
        pc_.io.attach(picFirstCommand, 2, this);
        pc_.io.attach(picSecondCommand, 2, this);
    }
    ~EndOfInterruptSpy() override {
        pc_.io.detach(this);
        pc_.io.attach(picFirstCommand, 2, &pc_.pic);
        pc_.io.attach(picSecondCommand, 2, &pc_.pic);
    }
    EndOfInterruptSpy(const EndOfInterruptSpy&) = delete;
    EndOfInterruptSpy& operator=(const EndOfInterruptSpy&) = delete;

    std::uint8_t read(std::uint16_t port) override { return pc_.pic.read(port); }
    void write(std::uint16_t port, std::uint8_t value) override {
        // Non-specific (20h) and specific (60h-67h) end-of-interrupt.
        if ((port == picFirstCommand || port == picSecondCommand) &&
            (value == picEndOfInterrupt || (value & 0xF8) == 0x60)) {
            log += port == picFirstCommand ? "first " : "second ";
        }
        pc_.pic.write(port, value);
    }

    // "second first " for an end-of-interrupt to the second controller, then
    // to the first.
    std::string log;

private:
    Pc& pc_;
};
