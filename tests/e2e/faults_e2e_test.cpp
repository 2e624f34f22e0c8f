// The real door when things go wrong around it: the caller or the BBS ends
// the visit at every kind of wait, the disk fails under it, it is killed in
// the middle of replacing the wall, the BBS hands it broken files, and the
// clock is set while a caller types.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "tests/e2e/door_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Eleven wall lines and their who lines, as the nodes have left them.
std::string sampleWall() {
    std::string wall;
    for (int i = 1; i <= 11; ++i) {
        wall += "wall line " + std::to_string(i) + "\r\n";
    }
    for (int i = 1; i <= 11; ++i) {
        wall += "  who " + std::to_string(i) + "\r\n";
    }
    return wall;
}

const std::string sampleLog =
    "Line Added:  Handle: Someone      Location: Somewhere    \r\n"
    "Date: 01/02/2026  Time: 03:04 Line: wall line 11\r\n";

// The caller's keys: ENTER, the cursor keys as a terminal sends them.
const std::string enter = "\r";
const std::string right = "\x1b[C";
const std::string down = "\x1b[B";
// F1 on the sysop's terminal.
const std::string sysopF1 = "\x1bOP";

const std::string menuShown = "QUIT";
const std::string chatShown = "This is Sysop, How can I help you?";

// One step towards a wait: once `awaited` has been shown since the last
// keys, `first` is done and `keys` are typed, by the caller or on the
// sysop's terminal.
struct Step {
    std::string awaited;
    std::string keys;
    bool onConsole = false;
    std::function<void()> first = {};
};

// A place where the door waits for its caller, and the way there.
struct Wait {
    const char* where;
    std::vector<Step> steps;
    // A remote caller's wait only: what a local caller cannot do.
    bool remoteOnly = false;
    // How long after the last keys the door is surely in the wait, when it
    // shows nothing on arriving there.
    int settleMs = 0;
    // The caller stops reading and makes the door write on and on.
    bool outputBlocked = false;
};

const std::vector<Wait>& everyWait() {
    static const std::vector<Wait> waits = {
        {"the main menu", {{menuShown, ""}}},
        {"the add screen's input field, half a line typed",
         {{menuShown, enter}, {"]", "half a line"}, {"half a line", ""}}},
        {"the save bar on SAVE",
         {{menuShown, enter}, {"]", "a line never saved" + enter}, {"SAVE", ""}}},
        {"the save bar on ABORT",
         {{menuShown, enter}, {"]", "a line never saved" + enter}, {"SAVE", right}, {"ABORT", ""}}},
        {"the handle bar on REAL HANDLE",
         {{menuShown, enter},
          {"]", "a line never signed" + enter},
          {"SAVE", enter},
          {"REAL HANDLE", ""}}},
        {"the handle bar on ANONYMOUS",
         {{menuShown, enter},
          {"]", "a line never signed" + enter},
          {"SAVE", enter},
          {"REAL HANDLE", right},
          {"ANONYMOUS", ""}}},
        {"the who view's pause prompt", {{menuShown, right + enter}, {"Space to Resume", ""}}},
        {"the delete bar",
         {{menuShown, right + right + enter},
          {"Press ENTER in the Line to delete", down},
          {"wall line 2", ""}}},
        {"the add screen's input field, a paste of the sysop's waiting to be read",
         {{menuShown, enter}, {"]", std::string(3000, 'x'), true}}},
        {"a sysop's chat", {{menuShown, sysopF1, true}, {chatShown, "hello"}, {"hello", ""}}},
        {"an escape from the caller", {{menuShown, "\x1b"}}, false, 200},
        {"an escape and [ from the caller", {{menuShown, "\x1b["}}, false, 200},
        {"output the caller does not read", {{menuShown, right}}, true, 0, true},
    };
    return waits;
}

// How the visit is ended at the wait; `none` leaves the door to end itself.
enum class HangUp { callerCloses, sigterm, sighup, none };

// How long the door may take to end once the visit is ended: a door still
// running then is killed, and the test fails.
constexpr long endingDeadlineMs = 2000;

struct Ending {
    const char* what;
    bool local;
    HangUp how;
};

std::string endingName(const ::testing::TestParamInfo<Ending>& info) { return info.param.what; }
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.what; }

// Drives the door to a wait and ends the visit there, by the caller hanging
// up or by the BBS's signal.
class VisitToAWait : public RemoteDoorProgram {
protected:
    VisitToAWait() {
        // A delete level the caller has.
        dir.write("door/kzd-dezi.cnf", "50\r\n");
        dir.write("door/kzd-dezi.dat", sampleWall());
        dir.write("door/kzd-dezi.log", sampleLog);
    }

    struct Visit {
        DoorRun run;
        bool reached = false;
        bool ended = false;
        // Still running endingDeadlineMs after the ending, and killed.
        bool missedDeadline = false;
        long msInAll = 0;
    };

    // `atTheWait` runs once the door is there, and the visit ends
    // `wait.settleMs` later. The door runs with `options` besides the
    // caller's line; `beforeTheDoor` runs once the node's files are written.
    Visit endAt(const Wait& wait, const Ending& ending, const std::function<void()>& atTheWait = {},
                DoorOptions options = {}) {
        freshVisit({"--localMode=" + std::string(ending.local ? "true" : "false"), "--graphics=ANS",
                    "--securityLevel=60", "--handle=Remote Ann"});
        beforeTheDoor();
        if (wait.outputBlocked) {
            // Small socket buffers, so that they fill soon.
            int small = 4096;
            for (int fd : line) {
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            }
        }
        Visit visit;
        std::size_t step = 0;
        std::size_t mark = 0;
        int floodRounds = 0;
        Clock::time_point arrived;
        Clock::time_point endedAt;
        const Clock::time_point start = Clock::now();
        options.callerFd = line[1];
        options.whileRunning = [&](int pid, const DoorRun& soFar) {
            if (visit.ended) {
                if (ending.how != HangUp::none && !visit.missedDeadline &&
                    msSince(endedAt) > endingDeadlineMs) {
                    visit.missedDeadline = true;
                    kill(pid, SIGKILL);
                }
                return;
            }
            const bool reading = !(wait.outputBlocked && step == wait.steps.size());
            const std::string& seen = ending.local ? soFar.consoleBytes
                                      : reading    ? callerReads()
                                                   : callerBytes;
            if (step < wait.steps.size()) {
                const Step& s = wait.steps[step];
                if (seen.find(s.awaited, mark) == std::string::npos) {
                    return;
                }
                if (s.first) {
                    s.first();
                }
                if (ending.local || s.onConsole) {
                    ASSERT_EQ(write(soFar.consoleFd, s.keys.data(), s.keys.size()),
                              static_cast<ssize_t>(s.keys.size()));
                } else {
                    callerSends(s.keys);
                }
                mark = seen.size();
                if (++step < wait.steps.size()) {
                    return;
                }
            }
            if (!visit.reached) {
                visit.reached = true;
                arrived = Clock::now();
                if (atTheWait) {
                    atTheWait();
                }
            }
            if (wait.outputBlocked && floodRounds < 50) {
                // ENTER and space again and again on WHO: every round draws
                // the main screen anew, far more than the socket holds.
                const std::string keys = "\r \r \r ";
                send(line[0], keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                ++floodRounds;
                return;
            }
            if (msSince(arrived) < wait.settleMs) {
                return;
            }
            visit.ended = true;
            endedAt = Clock::now();
            switch (ending.how) {
                case HangUp::callerCloses:
                    close(line[0]);
                    line[0] = -1;
                    break;
                case HangUp::sigterm: signalDoor(pid, SIGTERM); break;
                case HangUp::sighup: signalDoor(pid, SIGHUP); break;
                case HangUp::none: break;
            }
        };
        visit.run = run({"1"}, options);
        visit.msInAll = msSince(start);
        return visit;
    }

    std::function<void()> beforeTheDoor = [] {};
};

// The door driven to each wait in turn and ended there; a local caller's
// visit ends as the sysop's Alt-H ends it.
class EndingAtEveryWait : public VisitToAWait, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingAtEveryWait, EndsTheVisitInOrderWithTheWallAndTheLogUntouched) {
    const Ending& ending = GetParam();
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");
    for (const Wait& wait : everyWait()) {
        if (ending.local && wait.remoteOnly) {
            continue;
        }
        SCOPED_TRACE(wait.where);
        Visit visit = endAt(wait, ending);
        ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
        EXPECT_TRUE(visit.ended);
        EXPECT_FALSE(visit.missedDeadline)
            << "still running " << endingDeadlineMs << " ms after the visit was ended";
        EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
        EXPECT_TRUE(visit.run.consoleRestored);
        DoorDropRecord drop = dropOnDisk();
        EXPECT_EQ(bool(drop.carrierLost), !ending.local);
        // Charged for the seconds the visit took, no more and no fewer.
        const std::int32_t secondsLeft = drop.secondsLeft;
        EXPECT_LE(secondsLeft, 900);
        EXPECT_GE(secondsLeft, 900 - visit.msInAll / 1000 - 1);
        EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
        EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EndingAtEveryWait,
                         ::testing::Values(Ending{"RemoteCallerHangsUp", false,
                                                  HangUp::callerCloses},
                                           Ending{"RemoteSigterm", false, HangUp::sigterm},
                                           Ending{"RemoteSighup", false, HangUp::sighup},
                                           Ending{"LocalSigterm", true, HangUp::sigterm},
                                           Ending{"LocalSighup", true, HangUp::sighup}),
                         endingName);

// The wall clock set back or forward by an hour while the caller types a
// line or chats with the sysop: the caller is charged for the seconds spent,
// not for the step, and the step is no idleness that ends the visit.
TEST_F(VisitToAWait, AClockStepWhileTheCallerTypesOrChatsChargesNothing) {
    const Wait waits[] = {
        {"the add screen's input field",
         {{menuShown, enter}, {"]", "before the step"}, {"before the step", ""}},
         false,
         400},
        {"a sysop's chat", {{menuShown, sysopF1, true}, {chatShown, "hello"}, {"hello", ""}},
         false,
         400},
    };
    for (const Wait& wait : waits) {
        for (long step : {-3600L, 3600L}) {
            SCOPED_TRACE(std::string(wait.where) + ", " + std::to_string(step));
            std::filesystem::path cue = stepClocksOnCue(step, 0);
            Visit visit = endAt(wait, {"hang-up", false, HangUp::callerCloses},
                                [&] { dir.write(cue.filename().string(), ""); });
            ASSERT_TRUE(visit.reached);
            EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
            DoorDropRecord drop = dropOnDisk();
            EXPECT_TRUE(drop.carrierLost) << "the visit ended at the caller's hang-up";
            EXPECT_LE(std::int32_t(drop.secondsLeft), 900);
            EXPECT_GE(std::int32_t(drop.secondsLeft), 900 - visit.msInAll / 1000 - 1);
        }
    }
}

// What the BBS hands the door, spoilt: files of a wrong length, string
// fields whose length byte is more than their room, numbers out of range, a
// SYSTEM longer than a BBS path can be, a node number in another spelling.
// The door either runs the visit as it should or ends at once saying why,
// with the exit code it gives for that, and leaves the BBS's files as they
// were.
class SpoiltBbsFiles : public RemoteDoorProgram {
protected:
    // A change to one of the node's files after the sysop tool wrote it.
    struct Spoil {
        const char* file;  // "CONFIG.1" or "NODE1/SXDOOR.1", under BBS/
        long size = -1;    // cut or padded (with 5Ah) to this, when not -1
        std::vector<std::pair<std::size_t, char>> bytes = {};  // then these set
    };
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        std::vector<Spoil> spoils;
        std::string system = "C:\\BBS";
        std::string node = "1";
        // -1: the visit runs; else the door ends at once with this code,
        // saying `says` on the sysop's screen and on stderr.
        int exitCode = -1;
        std::string says = "";
        // Run after the node is written, before the door starts.
        std::function<void()> prepare = [] {};
    };

    void spoil(const Spoil& s) {
        std::string name = std::string("BBS/") + s.file;
        std::string bytes = dir.read(name);
        if (s.size >= 0) {
            bytes.resize(static_cast<std::size_t>(s.size), '\x5A');
        }
        for (const auto& [offset, byte] : s.bytes) {
            bytes[offset] = byte;
        }
        dir.write(name, bytes);
    }

    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> fields = {"--statusLineOn=true", "--graphics=ANS"};
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        // The tool keeps the bytes it does not set: each case starts anew.
        std::filesystem::remove(dir / "BBS" / "CONFIG.1");
        std::filesystem::remove(dir / "BBS" / "NODE1" / "SXDOOR.1");
        freshVisit(fields);
        for (const Spoil& s : c.spoils) {
            spoil(s);
        }
        c.prepare();
        env["SYSTEM"] = c.system;
        const std::string configBefore = dir.read("BBS/CONFIG.1");
        const std::string dropBefore = dir.read("BBS/NODE1/SXDOOR.1");
        DoorOptions options;
        options.callerFd = line[1];
        options.timeoutMs = 10000;
        options.whileRunning = [&](int, const DoorRun& soFar) {
            if (line[0] >= 0 && waiting(soFar)) {
                close(line[0]);  // the caller hangs up at the menu
                line[0] = -1;
            }
        };
        DoorRun result = run({c.node}, options);
        env["SYSTEM"] = "C:\\BBS";
        EXPECT_EQ(dir.read("BBS/CONFIG.1"), configBefore);
        if (c.exitCode < 0) {
            EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
            EXPECT_TRUE(waiting(result)) << result.consoleBytes;
            // The record comes back with the seconds left and the lost
            // carrier; every other byte of it as the BBS wrote it.
            std::string expected = dropBefore.substr(0, sizeof(DoorDropRecord));
            std::string after = dir.read("BBS/NODE1/SXDOOR.1");
            ASSERT_EQ(after.size(), expected.size());
            std::memcpy(expected.data() + offsetof(DoorDropRecord, secondsLeft),
                        after.data() + offsetof(DoorDropRecord, secondsLeft), 4);
            expected[offsetof(DoorDropRecord, carrierLost)] = 1;
            EXPECT_EQ(after, expected);
            return;
        }
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errorOutput;
        EXPECT_NE(result.errorOutput.find("kzd-dezi: " + c.says), std::string::npos)
            << result.errorOutput;
        EXPECT_GT(screenOf(result).rowStarting(c.says.substr(0, 80)), 0) << result.consoleBytes;
        EXPECT_FALSE(waiting(result));
        EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), dropBefore);
    }
};

TEST_F(SpoiltBbsFiles, EachRunsOrEndsSayingWhy) {
    const std::string drop = "NODE1/SXDOOR.1";
    const long dropSize = sizeof(DoorDropRecord);
    const long configSize = sizeof(BbsConfigRecord);
    const std::string dropUnread = "Runtime error 100: Disk read error: C:\\BBS\\NODE1\\SXDOOR.1";
    const std::string configUnread = "Runtime error 100: Disk read error: C:\\BBS\\CONFIG.1";
    const std::string noUart = square + "Failed to open port: 8906";
    const char tooLong = '\xFF';
    const std::string longName(72, 'A');
    const Case cases[] = {
        {"an empty drop file", {}, {{drop.c_str(), 0}}, "C:\\BBS", "1", 100, dropUnread},
        {"a drop file a byte short", {}, {{drop.c_str(), dropSize - 1}}, "C:\\BBS", "1", 100,
         dropUnread},
        {"a drop file a byte long", {}, {{drop.c_str(), dropSize + 1}}},
        {"a drop file twice as long", {}, {{drop.c_str(), 2 * dropSize}}},
        {"an empty CONFIG", {}, {{"CONFIG.1", 0}}, "C:\\BBS", "1", 100, configUnread},
        {"a CONFIG a byte short", {}, {{"CONFIG.1", configSize - 1}}, "C:\\BBS", "1", 100,
         configUnread},
        {"a CONFIG a byte long", {}, {{"CONFIG.1", configSize + 1}}},
        {"a CONFIG twice as long", {}, {{"CONFIG.1", 2 * configSize}}},
        {"a handle's length byte past its room",
         {},
         {{drop.c_str(), -1, {{offsetof(DoorDropRecord, handle), tooLong}}}}},
        {"a location's length byte past its room",
         {"--location=Tartu"},
         {{drop.c_str(), -1, {{offsetof(DoorDropRecord, location), tooLong}}}}},
        {"a graphics mode's length byte past its room",
         {},
         {{drop.c_str(), -1, {{offsetof(DoorDropRecord, graphics), tooLong}}}}},
        {"a conference list's length byte past its room",
         {},
         {{drop.c_str(), -1, {{offsetof(DoorDropRecord, conferenceAccess), tooLong}}}}},
        {"port texts' length bytes past their room",
         {},
         {{"CONFIG.1",
           -1,
           {{offsetof(BbsConfigRecord, portVectorText), tooLong},
            {offsetof(BbsConfigRecord, portBaseText), tooLong}}}}},
        {"a macro's length byte past its room",
         {"--macro1=hello"},
         {{"CONFIG.1", -1, {{offsetof(BbsConfigRecord, sysopMacros), tooLong}}}}},
        {"COM0", {"--comPort=0"}, {}, "C:\\BBS", "1", 0, noUart},
        {"COM9", {"--comPort=9"}, {}, "C:\\BBS", "1", 0, noUart},
        {"a speed of 0", {"--baudRate=0"}, {}},
        {"a speed of 1", {"--baudRate=1"}, {}},
        {"a speed of 2^31-1", {"--baudRate=2147483647"}, {}},
        {"a node number with leading zeros", {}, {}, "C:\\BBS", "001"},
        {"a SYSTEM of 300 characters, the BBS's folder and backslashes", {}, {},
         "C:\\BBS" + std::string(294, '\\')},
        // Cut to the 80 characters the door holds, this SYSTEM would name
        // the folder above the BBS's, where another BBS keeps a node 1.
        {"a SYSTEM of 300 characters, one folder in another",
         {},
         {},
         "C:\\BBS\\" + longName + "\\" + std::string(220, 'B'),
         "1",
         0,
         square + "SYSTEM is 300 characters long; the door takes 80 at most",
         [&] {
             std::filesystem::create_directories(dir / "BBS" / longName);
             dir.write("BBS/" + longName + "/CONFIG.1", dir.read("BBS/CONFIG.1"));
         }},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

}  // namespace
