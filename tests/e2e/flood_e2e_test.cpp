// A caller flooding the line, with the real binary: a megabyte of random
// bytes or ten thousand escape sequences, sent as fast as the door takes them,
// at the main menu or in the add screen's field. While the flood comes the
// sysop's F10 still hides and shows the status rows; afterwards the caller's
// keys still lead out of the door as ever, the wall and the log are as they
// were, and the door's memory has not grown with what it was sent.
#include <signal.h>

#include <chrono>
#include <memory>

#include "tests/e2e/door_fixture.h"
#include "tests/support/caller_flood.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Where { menu, field };

struct FloodCase {
    Flood flood;
    Where where;
    const char* name;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

const FloodCase floodCases[] = {
    {Flood::random, Where::menu, "RandomAtTheMenu"},
    {Flood::random, Where::field, "RandomInTheField"},
    {Flood::escapes, Where::menu, "EscapesAtTheMenu"},
    {Flood::escapes, Where::field, "EscapesInTheField"},
};

// How long the sysop's key, or the door's answer to the caller, may take
// before the test calls the door stuck: a deadline, not a speed. The flood
// itself lasts as long as the door takes to read it.
constexpr auto stepDeadline = std::chrono::seconds(10);
// What the door may grow by from the middle of the flood's first pass to its
// end: far less than the rest of the flood, so that a door keeping what it
// is sent, or what it sends, is caught. From the middle, so that what the
// door and the sanitizer's allocator take once, when the flood starts, is in
// the figure it grows from.
constexpr long growthLimitKb = 384;

const std::string f10 = "\x1b[21~";  // as the sysop's xterm sends it
const std::string rightKey = "\x1b[C";

class FloodProgram : public RemoteDoorProgram, public ::testing::WithParamInterface<FloodCase> {
protected:
    FloodProgram() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=Remote Ann", "--statusLineOn=true", "--graphics=ANS"});
        dir.write("door/kzd-dezi.dat", numberedWall());
        dir.write("door/kzd-dezi.log", "Line Added:  an earlier record\r\n");
        // The sanitizer's quarantine keeps the blocks the door frees, and it
        // records the call stack of every allocation, so its memory would
        // grow with every allocation and every new way to one (up to 400 kB
        // on a busy machine); without both, what grows is what the door
        // keeps.
        env["ASAN_OPTIONS"] =
            "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:malloc_context_size=0";
    }

    // The sysop's screen, fed with what the door has drawn since last time.
    const VtScreen& sysopScreen(const DoorRun& soFar) {
        sysop.feed(std::string_view(soFar.consoleBytes).substr(sysopFed));
        sysopFed = soFar.consoleBytes.size();
        return sysop;
    }
    bool statusShown(const DoorRun& soFar) {
        return sysopScreen(soFar).rowText(0).starts_with("Remote Ann");
    }

    VtScreen sysop{26, 80};
    std::size_t sysopFed = 0;
};

TEST_P(FloodProgram, TheSysopsKeyActsAndTheFloodLeavesNoTrace) {
#if defined(__SANITIZE_THREAD__)
    // Every lock the main line and the device thread share costs so much
    // under ThreadSanitizer that a door echoing a flood takes well under a
    // kilobyte a second, and a door that slow cannot be told from a stuck
    // one within the deadlines. This test runs in the other builds; under
    // ThreadSanitizer every other end-to-end test checks the door's threads.
    GTEST_SKIP() << "too slow under ThreadSanitizer to tell slow from stuck";
#endif
    const FloodCase& c = GetParam();
    const std::string flood = callerFlood(c.flood);
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");

    enum Step {
        atMenu,
        enteringField,
        flooding,
        hiding,
        showing,
        draining,
        settling,
        leaving,
        killed
    };
    Step step = atMenu;
    std::unique_ptr<FloodingCaller> caller;
    Clock::time_point since = Clock::now();
    long rssMidFlood = -1;
    long peakKb = -1;
    std::size_t mark = 0;
    DoorOptions options;
    options.callerFd = line[1];
    options.timeoutMs = 120000;
    options.whileRunning = [&](int pid, const DoorRun& soFar) {
        auto next = [&](Step s) {
            step = s;
            since = Clock::now();
        };
        // The flood's own steps last as long as the door takes to read it;
        // a door that stops reading stops the caller.
        const bool keyStep = step == enteringField || step == hiding || step == showing ||
                             step == settling || step == leaving;
        if ((keyStep && Clock::now() - since > stepDeadline) || (caller && caller->stuck())) {
            ADD_FAILURE() << "stuck at step " << step << " after " << (caller ? caller->sent() : 0)
                          << " bytes of the flood";
            kill(pid, SIGKILL);
            step = killed;
            return;
        }
        switch (step) {
            case atMenu:
                if (waiting(soFar) && callerReads().find("QUIT") != std::string::npos &&
                    statusShown(soFar)) {
                    if (c.where == Where::field) {
                        mark = callerBytes.size();
                        callerSends("\r");  // ADD A LINE
                        next(enteringField);
                    } else {
                        caller = std::make_unique<FloodingCaller>(line[0], flood);
                        next(flooding);
                    }
                }
                break;
            case enteringField:
                if (callerReads().find(']', mark) != std::string::npos) {
                    caller = std::make_unique<FloodingCaller>(line[0], flood);
                    next(flooding);
                }
                break;
            case flooding:
                // Half the first pass is sent: the door has a flood to read
                // for some time yet, and its socket is full.
                if (caller->sent() >= flood.size() / 2) {
                    rssMidFlood = statusKb(pid, "VmRSS");
                    ASSERT_EQ(write(soFar.consoleFd, f10.data(), f10.size()),
                              static_cast<ssize_t>(f10.size()));
                    next(hiding);
                }
                break;
            case hiding:
                // The passes go on until both keys have acted: a key that
                // waits for the flood to end never does.
                if (!statusShown(soFar)) {
                    ASSERT_EQ(write(soFar.consoleFd, f10.data(), f10.size()),
                              static_cast<ssize_t>(f10.size()));
                    next(showing);
                }
                break;
            case showing:
                if (statusShown(soFar)) {
                    caller->finish();
                    next(draining);
                }
                break;
            case draining:
                if (caller->done()) {
                    EXPECT_GE(caller->passes(), 1);
                    caller.reset();
                    next(settling);
                }
                break;
            case settling:
                // All of it read off the line, while the caller goes on
                // taking what the door sends.
                callerReads();
                if (unreadBytes(line[0]) == 0) {
                    peakKb = statusKb(pid, "VmHWM");
                    // The field ends with a key of its own, whatever the
                    // flood left in it, and ABORT takes the text back;
                    // QUIT, the last item, ends the visit.
                    std::string keys;
                    if (c.where == Where::field) {
                        keys = "x\r" + rightKey + "\r";
                    }
                    keys += rightKey + rightKey + rightKey + "\r";
                    callerSends(keys);
                    next(leaving);
                }
                break;
            case leaving: callerReads(); break;
            case killed: break;
        }
    };
    DoorRun result = run({"1"}, options);
    EXPECT_EQ(step, leaving);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
    EXPECT_FALSE(dropOnDisk().carrierLost) << "the visit ended through QUIT";
    EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
    EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
    ASSERT_GT(rssMidFlood, 0);
    ASSERT_GT(peakKb, 0);
    EXPECT_LT(peakKb - rssMidFlood, growthLimitKb)
        << "kB in the middle of the flood " << rssMidFlood << ", at the most " << peakKb;
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodProgram, ::testing::ValuesIn(floodCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
