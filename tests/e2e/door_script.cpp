#include "tests/e2e/door_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

std::vector<Step> onTheSysopsTerminal(std::vector<Step> steps) {
    for (Step& step : steps) {
        step.typedOn = Side::sysop;
        step.shownOn = Side::sysop;
    }
    return steps;
}

bool DoorScript::advance(const DoorRun& soFar, const CallerEnd& caller) {
    if (done()) {
        return true;
    }
    const std::string& callerShown = caller.reads();
    const std::string& sysopShown = soFar.consoleBytes;
    const Step& step = steps_[next_];
    const bool shown = step.shownOn == Side::caller
                           ? callerShown.find(step.awaited, callerMark_) != std::string::npos
                           : sysopShown.find(step.awaited, sysopMark_) != std::string::npos;
    if (!shown || (step.ready && !step.ready(soFar))) {
        return false;
    }
    if (step.action) {
        step.action(soFar);
    }
    callerMark_ = callerShown.size();
    sysopMark_ = sysopShown.size();
    if (step.keys.empty()) {
        // Nothing to type, and perhaps no line left to type on.
    } else if (step.typedOn == Side::caller) {
        caller.types(step.keys);
    } else {
        EXPECT_EQ(write(soFar.consoleFd, step.keys.data(), step.keys.size()),
                  static_cast<ssize_t>(step.keys.size()));
    }
    ++next_;
    return done();
}

std::string DoorScript::whereItStopped() const {
    if (done()) {
        return "every step was taken";
    }
    const Step& step = steps_[next_];
    return "step " + std::to_string(next_ + 1) + " of " + std::to_string(steps_.size()) +
           " never came: it waited for \"" + step.awaited + "\" on the " +
           (step.shownOn == Side::caller ? "caller's" : "sysop's") + " side" +
           (step.ready ? " and a condition of its own" : "");
}
