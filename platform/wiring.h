// What the emulated PC is wired to: the host in production, an in-memory
// bench in tests. The platform's operations reach the outside world only
// through the installed Wiring.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "platform/pc/pc.h"
#include "platform/platform.h"

// The wiring is also how the DOS files wait for a lock (LockWaiting of
// host_files.h).
class Wiring : public LockWaiting {
public:
    ~Wiring() override = default;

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
    // The kernel's blocking lock (blockingLock) in pieces of lockLookMs, and
    // before each a look that serves the host's edges as every wait does
    // and, when `untilHangUp`, asks waitUnlessHungUp(0) whether a hang-up
    // has come: the lock is taken the moment it is let go, a hang-up ends
    // the wait within lockLookMs.
    int lockWithin(int fd, unsigned milliseconds, bool untilHangUp, unsigned& waitedMs) override;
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

// The machine and its wiring in use. Both live until the program ends. A
// program that runs the door's files, clock and program end but has no
// screen, keyboard or ports (a sysop's tool) installs a wiring alone, with
// no PC: nothing that reaches the PC may be called then, and a run-time
// error is reported through the wiring only.
void installMachine(Pc* pc, Wiring* wiring);
Pc& pc();
Wiring& wiring();
