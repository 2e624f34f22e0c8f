// A visit written as a script: each step waits until the door has shown
// something, then types keys, on the caller's line or on the sysop's
// terminal. One driver plays every script against the running door.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/door_process.h"

// The caller's side of the door, or the sysop's terminal.
enum class Side { caller, sysop };

struct Step {
    // Shown on `shownOn` since the last step typed its keys; "" for a step
    // that waits only on `ready`.
    std::string awaited = {};
    std::string keys = {};
    Side typedOn = Side::caller;
    Side shownOn = Side::caller;
    // Done once the wait is over, before the keys are typed.
    std::function<void(const DoorRun& soFar)> action = {};
    // Must hold too before the step is taken, when given.
    std::function<bool(const DoorRun& soFar)> ready = {};
};

// `steps` with everything shown and typed on the sysop's terminal, as for a
// local caller, who sits at it.
std::vector<Step> onTheSysopsTerminal(std::vector<Step> steps);

// The caller's end of the line as a script sees it.
struct CallerEnd {
    // Everything the caller has been sent so far, read off the line first.
    std::function<const std::string&()> reads;
    std::function<void(const std::string&)> types;
};

class DoorScript {
public:
    explicit DoorScript(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // One look at the running door: takes the next step when its wait is
    // over. True once every step has been taken.
    bool advance(const DoorRun& soFar, const CallerEnd& caller);

    bool done() const { return next_ == steps_.size(); }
    std::size_t stepsTaken() const { return next_; }
    // The step the door never came to, for a failure's message.
    std::string whereItStopped() const;

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // How much of each side had been shown when the last keys were typed.
    std::size_t callerMark_ = 0;
    std::size_t sysopMark_ = 0;
};
