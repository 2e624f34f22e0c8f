// What the emulated PC is wired to: the host in production, an in-memory
// bench in tests. The platform's operations reach the outside world only
// through the installed Wiring.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/platform.h"

class Wiring {
public:
    virtual ~Wiring() = default;

    virtual std::uint32_t tickCount() = 0;
    virtual DateTime dateTime() = 0;
    // waitMs, waitForEvent and hangUpRequested of platform.h.
    virtual void wait(unsigned milliseconds) = 0;
    virtual void waitForEvent(unsigned milliseconds) = 0;
    // waitMsUnlessHungUp of platform.h; a wiring without a caller's line
    // waits on and tells of its hang-up requests alone.
    virtual bool waitUnlessHungUp(unsigned milliseconds) {
        wait(milliseconds);
        return hangUpRequested();
    }
    virtual bool hangUpRequested() = 0;
    virtual const std::vector<std::string>& parameters() = 0;
    virtual std::string environment(std::string_view name) = 0;
    virtual std::int64_t memoryAvailable() = 0;
    // A report that nobody may see on the local screen (run-time errors,
    // start-up failures): written where the sysop finds it, if anywhere.
    virtual void reportElsewhere(std::string_view text) = 0;
    // localConsolePresent of platform.h.
    virtual bool localConsolePresent() { return true; }
    // Ends the program once the exit chain has run.
    [[noreturn]] virtual void end(int code) = 0;
};

// The machine and its wiring in use. Both live until the program ends.
void installMachine(Pc* pc, Wiring* wiring);
Pc& pc();
Wiring& wiring();
