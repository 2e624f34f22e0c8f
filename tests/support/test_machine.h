// The test bench: the real emulated PC wired to a virtual clock, a scripted
// command line and environment, and a program end that unwinds back to the
// test instead of ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/wiring.h"

// Thrown where the program would end, after the exit chain has run.
struct ProgramEnded {
    int code;
};

class TestWiring : public Wiring {
public:
    std::uint32_t tickCount() override;
    DateTime dateTime() override { return now; }
    // Waiting moves the virtual clock on, then runs onWait; nothing else
    // passes time.
    void wait(unsigned milliseconds) override;
    // The same: onWait stands for whatever comes while the door sleeps.
    void waitForEvent(unsigned milliseconds) override { wait(milliseconds); }
    bool hangUpRequested() override { return hungUp; }
    // A lock's wait on the virtual clock: a try after each wait of
    // lockLookMs (onWait runs in each) until the lock is had, `milliseconds`
    // have passed or, when `untilHangUp`, hungUp is set.
    int lockWithin(int fd, unsigned milliseconds, bool untilHangUp, unsigned& waitedMs) override;
    const std::vector<std::string>& parameters() override { return params; }
    std::string environment(std::string_view name) override;
    std::int64_t memoryAvailable() override { return memoryFree; }
    bool localConsolePresent() override { return consolePresent; }
    void reportElsewhere(std::string_view text) override { reports.emplace_back(text); }
    [[noreturn]] void end(int code) override { throw ProgramEnded{code}; }

    // The virtual clock, in milliseconds since midnight; ticks follow from it.
    void advanceMs(std::int64_t ms) { clockMs += ms; }
    void advanceTicks(std::int64_t ticks);
    void setTicks(std::uint32_t ticks);

    std::int64_t clockMs = 0;
    DateTime now{2026, 12, 22, 2, 11, 30, 0, 0};
    std::vector<std::string> params;
    std::map<std::string, std::string, std::less<>> env;
    std::int64_t memoryFree = 600000;
    std::vector<std::string> reports;
    bool hungUp = false;
    bool consolePresent = true;
    // Run after every wait and waitForEvent, with its length: what other
    // processes and the outside world do while the program sleeps.
    std::function<void(unsigned milliseconds)> onWait;
    // Run on every read of the tick count (not from inside itself): the
    // driver's busy-wait loops read it, so a test makes time pass or
    // interrupts run from here.
    std::function<void()> onTickRead;

private:
    std::uint32_t ticksNow() const;
    bool inTickRead_ = false;
};

class TestMachine {
public:
    explicit TestMachine(int screenRows = 25);
    ~TestMachine();

    // Runs `body` and gives the exit code it ended the program with, or -1
    // when it returned without ending it.
    int run(const std::function<void()>& body);

    // The characters of screen row `row` (1-based), trailing blanks kept.
    std::string screenRow(int row) const;
    std::uint8_t attributeAt(int column, int row) const;
    // Pushes text onto the keyboard as plain keys.
    void type(std::string_view keys);
    void pressExtended(std::uint8_t scanCode);
    // Plugs a UART in at the BIOS address and IRQ of COM1..COM8 (0..7).
    Uart8250& addUart(int comIndex, UartKind kind = UartKind::uart16550A);
    // Delivers the interrupts now pending; answers how many handlers ran.
    int interrupts() { return pc.serviceInterrupts(); }
    // The interrupts run and `uart`'s output goes to the caller, until
    // nothing more moves; what the caller was sent.
    std::string moveLine(Uart8250& uart);

    Pc pc;
    TestWiring wiring;
};
