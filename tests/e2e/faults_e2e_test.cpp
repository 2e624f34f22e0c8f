// The real door when things go wrong around it: the caller or the BBS ends
// the visit at every kind of wait, the disk fails under it, it is killed in
// the middle of replacing the wall, the BBS hands it broken files, and the
// clock is set while a caller types.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <regex>

#include "tests/e2e/door_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Eleven wall lines and their who lines, as the nodes have left them.
std::string sampleWall() { return numberedWall("  who "); }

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
         {{menuShown, enter}, {"]", std::string(3000, 'x'), Side::sysop}}},
        {"a sysop's chat",
         {{menuShown, sysopF1, Side::sysop}, {chatShown, "hello"}, {"hello", ""}}},
        {"an escape from the caller", {{menuShown, "\x1b"}}, false, 200},
        {"an escape and [ from the caller", {{menuShown, "\x1b["}}, false, 200},
        {"output the caller does not read", {{menuShown, right}}, true, 0, true},
        {"the closing credit's pauses",
         {{menuShown, right + right + right + enter}, {"Thanks for writing", ""}}},
    };
    return waits;
}

// How the visit is ended at the wait; `none` leaves the door to end itself.
// The sysop's Alt-H keeps the caller on the line, back to the BBS.
enum class HangUp { callerCloses, sigterm, sighup, sigkill, sysopAltH, none };

// How long the door may take to end once the visit is ended: a door still
// running then is killed, and the test fails.
constexpr long endingDeadlineMs = 2000;
// A caller kept on the line has what the door sent drained first, for up to
// 100 ticks, and then, at the program's very end, what is still on its way
// to the caller for up to two seconds more: one who does not read makes the
// door's end wait that long too, before endingDeadlineMs for its own work.
constexpr long drainAtExitMs = 5600;
constexpr long finalFlushAtExitMs = 2000;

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
        DoorScript script(ending.local ? onTheSysopsTerminal(wait.steps) : wait.steps);
        int floodRounds = 0;
        Clock::time_point arrived;
        Clock::time_point endedAt;
        const Clock::time_point start = Clock::now();
        options.callerFd = line[1];
        options.whileRunning = [&](int pid, const DoorRun& soFar) {
            if (visit.ended) {
                const long deadline =
                    endingDeadlineMs + (ending.how == HangUp::sysopAltH && wait.outputBlocked
                                            ? drainAtExitMs + finalFlushAtExitMs
                                            : 0);
                if (ending.how != HangUp::none && !visit.missedDeadline &&
                    msSince(endedAt) > deadline) {
                    visit.missedDeadline = true;
                    kill(pid, SIGKILL);
                }
                return;
            }
            if (!script.advance(soFar, callerEnd())) {
                return;
            }
            if (!ending.local && !wait.outputBlocked) {
                callerReads();  // the caller goes on reading at the wait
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
                case HangUp::sigkill: signalDoor(pid, SIGKILL); break;
                case HangUp::sysopAltH: ASSERT_EQ(write(soFar.consoleFd, "\x1bh", 2), 2); break;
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
// visit ends as the sysop's Alt-H ends it. The sysop's own Alt-H ends a
// remote visit at each wait too, a caller who has stopped reading included.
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
            << "still running " << endingDeadlineMs
            << " ms after the visit was ended (and the exit's waits for the caller's output, "
               "where there are any)";
        EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
        EXPECT_TRUE(visit.run.consoleRestored);
        DoorDropRecord drop = dropOnDisk();
        EXPECT_EQ(bool(drop.carrierLost), !ending.local && ending.how != HangUp::sysopAltH);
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
                                           Ending{"RemoteSysopAltH", false, HangUp::sysopAltH},
                                           Ending{"LocalSigterm", true, HangUp::sigterm},
                                           Ending{"LocalSighup", true, HangUp::sighup}),
                         endingName);

// The sysop's Alt-H ends a visit whose caller has stopped reading: the door
// writes the drop file, waits for its output (drainAtExitMs) and then, at its
// very end, for what is still on its way. A hang-up signal in that last wait
// ends it at once, long before the wait's own bound would.
TEST_F(VisitToAWait, AHangUpSignalInTheFinalFlushEndsIt) {
    constexpr long finalFlushMs = 2000;       // the end's own bound on the wait
    constexpr long inTheFinalFlushMs = 6300;  // after the Alt-H: the drain is over
    freshVisit({"--graphics=ANS", "--securityLevel=60", "--handle=Remote Ann"});
    int small = 4096;
    for (int fd : line) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    enum class Stage { toTheMenu, flooding, altHSent, signalled } stage = Stage::toTheMenu;
    int rounds = 0;
    Clock::time_point altHAt;
    const Clock::time_point start = Clock::now();
    DoorOptions options;
    options.callerFd = line[1];
    options.whileRunning = [&](int pid, const DoorRun& soFar) {
        switch (stage) {
            case Stage::toTheMenu:
                if (contains(callerReads(), menuShown)) {
                    callerSends(right);
                    stage = Stage::flooding;
                }
                break;
            case Stage::flooding: {
                // WHO and back again and again, none of it read.
                const std::string keys = "\r \r \r ";
                send(line[0], keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (++rounds == 50) {
                    ASSERT_EQ(write(soFar.consoleFd, "\x1bh", 2), 2);
                    altHAt = Clock::now();
                    stage = Stage::altHSent;
                }
                break;
            }
            case Stage::altHSent:
                if (msSince(altHAt) >= inTheFinalFlushMs) {
                    signalDoor(pid, SIGTERM);
                    stage = Stage::signalled;
                }
                break;
            case Stage::signalled: break;
        }
    };
    DoorRun run = this->run({"1"}, options);
    const long msInAll = msSince(start);
    ASSERT_EQ(stage, Stage::signalled) << "the door ended before the signal";
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_LT(run.msFromSignalToEnd, finalFlushMs / 2);
    // Written at the Alt-H: the sysop ended the visit, the caller on the line.
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_LE(std::int32_t(drop.secondsLeft), 900);
    EXPECT_GE(std::int32_t(drop.secondsLeft), 900 - msInAll / 1000 - 1);
}

// A caller who stops reading, with a few seconds left and the sysop away:
// every byte the door sends waits for room, but those waits give way once
// the time is used up, and the time check ends the visit as it ends any
// other: exit 0, the drop file written back with the time used up, the
// caller still on the line.
TEST_F(VisitToAWait, ACallerWhoStopsReadingIsLetGoWhenTheTimeIsUsedUp) {
    constexpr int secondsLeft = 5;
    // Startup, the exit and a busy machine, with room to spare; each byte
    // would wait 5.5 s without the limit.
    constexpr long slackMs = 5000;
    freshVisit({"--graphics=ANS", "--securityLevel=60", "--handle=Remote Ann",
                "--secondsLeft=" + std::to_string(secondsLeft)});
    int small = 4096;
    for (int fd : line) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    bool flooding = false;
    const Clock::time_point start = Clock::now();
    DoorOptions options;
    options.callerFd = line[1];
    options.timeoutMs = secondsLeft * 1000 + 3 * slackMs;
    options.whileRunning = [&](int, const DoorRun&) {
        if (!flooding) {
            if (contains(callerReads(), menuShown)) {
                callerSends(right);
                flooding = true;
            }
            return;
        }
        // WHO and back again and again, none of it read.
        const std::string keys = "\r \r \r ";
        send(line[0], keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    DoorRun run = this->run({"1"}, options);
    const long msInAll = msSince(start);
    ASSERT_TRUE(flooding) << "the time ran out before the menu";
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_LT(msInAll, secondsLeft * 1000 + slackMs) << "the caller held the node past the time";
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_LE(std::int32_t(drop.secondsLeft), 0);
    EXPECT_GE(std::int32_t(drop.secondsLeft), -2);
}

// The wall clock set back or forward by an hour while the caller types a
// line or chats with the sysop: the caller is charged for the seconds spent,
// not for the step, and the step is no idleness that ends the visit.
TEST_F(VisitToAWait, AClockStepWhileTheCallerTypesOrChatsChargesNothing) {
    const Wait waits[] = {
        {"the add screen's input field",
         {{menuShown, enter}, {"]", "before the step"}, {"before the step", ""}},
         false,
         400},
        {"a sysop's chat",
         {{menuShown, sysopF1, Side::sysop}, {chatShown, "hello"}, {"hello", ""}},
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

// Another process holds the lock of one of the door's files, as a stuck
// node or tool would, while the door waits for it: the wall's while the
// caller saves a line, the drop file's while the door writes it back at its
// end. The caller's hang-up or the BBS's signal ends the wait at once, and
// the visit ends as a lost carrier, the drop file written back (taken over
// from its holder once the caller has gone), the wall and the log untouched.
class LockHeldByAnother : public VisitToAWait {
protected:
    ~LockHeldByAnother() override { release(); }

    // Holds the lock of `file` from the moment the node's files are written
    // until the next visit's are: `file` as it is then, not one that a visit
    // puts in its place.
    void holdDuringEachVisit(const std::string& file) {
        beforeTheDoor = [this, file] { hold(file); };
    }
    void release() {
        if (held_ >= 0) {
            close(held_);
        }
        held_ = -1;
    }

    // The caller saves a line; the door then waits for the wall's lock.
    const Wait savingTheLine = {"the wall's lock",
                                {{menuShown, enter},
                                 {"]", "a line held up" + enter},
                                 {"SAVE", enter},
                                 {"REAL HANDLE", enter}},
                                false,
                                500};
    // The caller quits; after the closing credit the door waits for the drop
    // file's lock.
    const Wait quitting = {"the drop file's lock at the end",
                           {{menuShown, right + right + right + enter}, {"Thanks for writing", ""}},
                           false,
                           1500};

private:
    void hold(const std::string& file) {
        release();
        held_ = open((dir.path() / file).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held_, 0) << file;
        ASSERT_EQ(flock(held_, LOCK_EX), 0);
    }

    int held_ = -1;
};

TEST_F(LockHeldByAnother, AHangUpEndsTheWaitAndTheVisitAsALostCarrier) {
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");
    struct Case {
        const Wait& wait;
        std::string heldFile;
    };
    const Case cases[] = {{savingTheLine, "door/kzd-dezi.dat"}, {quitting, "BBS/NODE1/SXDOOR.1"}};
    for (const Case& c : cases) {
        holdDuringEachVisit(c.heldFile);
        for (HangUp how : {HangUp::callerCloses, HangUp::sigterm, HangUp::sighup}) {
            SCOPED_TRACE(std::string(c.wait.where) + ", ending " + std::to_string(int(how)));
            release();
            Visit visit = endAt(c.wait, {"hang-up", false, how});
            ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
            EXPECT_FALSE(visit.missedDeadline)
                << "still waiting for the lock " << endingDeadlineMs << " ms after the hang-up";
            EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
            DoorDropRecord drop = dropOnDisk();
            EXPECT_TRUE(drop.carrierLost);
            EXPECT_LE(std::int32_t(drop.secondsLeft), 900);
            EXPECT_GE(std::int32_t(drop.secondsLeft), 900 - visit.msInAll / 1000 - 1);
            EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
            EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
        }
    }
}

// With the caller on the line, a lock still held after ten seconds ends the
// door with error 33, the BBS's drop file left as it was.
TEST_F(LockHeldByAnother, AWallLockStillHeldAfterTenSecondsIsErrorThirtyThree) {
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");
    holdDuringEachVisit("door/kzd-dezi.dat");
    Visit visit = endAt(savingTheLine, {"none", false, HangUp::none});
    ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
    EXPECT_EQ(visit.run.exitCode, 33) << visit.run.errorOutput;
    EXPECT_TRUE(contains(visit.run.errorOutput, "Lock violation")) << visit.run.errorOutput;
    EXPECT_GE(visit.msInAll, 10000);
    DoorDropRecord drop = dropOnDisk();
    EXPECT_FALSE(drop.carrierLost);
    EXPECT_EQ(std::int32_t(drop.secondsLeft), 900) << "the drop file was written back";
    EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
    EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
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
        {"a drop file a byte short",
         {},
         {{drop.c_str(), dropSize - 1}},
         "C:\\BBS",
         "1",
         100,
         dropUnread},
        {"a drop file a byte long", {}, {{drop.c_str(), dropSize + 1}}},
        {"a drop file twice as long", {}, {{drop.c_str(), 2 * dropSize}}},
        {"an empty CONFIG", {}, {{"CONFIG.1", 0}}, "C:\\BBS", "1", 100, configUnread},
        {"a CONFIG a byte short",
         {},
         {{"CONFIG.1", configSize - 1}},
         "C:\\BBS",
         "1",
         100,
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
        {"a SYSTEM of 300 characters, the BBS's folder and backslashes",
         {},
         {},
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

// --- The disk failing under the door -------------------------------------------

// A mount namespace of this test process's own, so that nothing a test
// mounts outlives it or is seen elsewhere; false where the host lets no
// test mount (a container without CAP_SYS_ADMIN).
bool ownMountNamespace() {
    static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A file system mounted over a folder for one test, and taken away again.
class MountedOver {
public:
    explicit MountedOver(std::filesystem::path at) : at_(std::move(at)) {}
    ~MountedOver() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    MountedOver(const MountedOver&) = delete;
    MountedOver& operator=(const MountedOver&) = delete;

    // The folder itself again, read-only.
    bool readOnly() {
        mounted_ = ::mount(at_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return mounted_ && ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                   nullptr) == 0;
    }
    // A small empty file system in place of the folder's content.
    bool smallTmpfs(std::size_t bytes) {
        std::string size = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
        return mounted_;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A tmpfs's unit of room.
constexpr std::size_t page = 4096;

// Writes to the file until the disk takes no more.
void fillUp(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(page, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// The lines of CR LF text; bytes after the last CR LF are a line too.
std::vector<std::string> crlfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2) {
        lines.push_back(bytes.substr(from, end - from));
    }
    if (from < bytes.size()) {
        lines.push_back(bytes.substr(from));
    }
    return lines;
}

std::string crlfText(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines) {
        bytes += l + "\r\n";
    }
    return bytes;
}

// `wall` is `before` with `text` added by Remote Ann, byte for byte but for
// the date and time of the new who line.
void expectLineAdded(const std::string& wall, const std::string& before, const std::string& text) {
    std::vector<std::string> now = crlfLines(wall);
    std::vector<std::string> old = crlfLines(before);
    ASSERT_EQ(old.size(), 22u);
    ASSERT_EQ(now.size(), 22u) << wall;
    static const std::regex newWhoLine(
        "  @X08Handle: @X07Remote Ann[^\r\n]  @X08Location:@X07 [^\r\n]{13} "
        "@X08Date: @X07[0-9]{2}/[0-9]{2}/[0-9]{4}  @X08Time: @X07[0-9]{2}:[0-9]{2}");
    EXPECT_TRUE(std::regex_match(now[21], newWhoLine)) << now[21];
    std::vector<std::string> expected(old.begin() + 1, old.begin() + 11);
    expected.push_back(text);
    expected.insert(expected.end(), old.begin() + 12, old.end());
    expected.push_back(now[21]);
    EXPECT_EQ(wall, crlfText(expected));
}

// Whole log records, the first given ones, that fill `bytes` bytes.
std::string logOfSize(std::size_t bytes) {
    const std::string head =
        "Line Added:  Handle: Someone      Location: Somewhere    \r\n"
        "Date: 01/02/2026  Time: 03:04 Line: ";
    const std::size_t shortest = head.size() + 2;
    std::string log;
    while (log.size() + 2 * shortest + 40 <= bytes) {
        log += head + std::string(38, 'w') + "\r\n";
    }
    log += head + std::string(bytes - log.size() - shortest, 'w') + "\r\n";
    return log;
}

// The names in a folder that start with a dot: a replacement's temporary
// files, which the door must never leave behind but after a crash.
std::vector<std::string> dotFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.front() == '.') {
            names.push_back(name);
        }
    }
    return names;
}

// The user a test run as root runs the door as when it must not be root.
constexpr unsigned nobody = 65534;

const std::string lineForTheWall = "a line for the wall";
const std::vector<Step> addALine = {
    {menuShown, enter}, {"]", lineForTheWall + enter}, {"SAVE", enter}, {"REAL HANDLE", enter}};
const std::vector<Step> deleteTheFirstLine = {{menuShown, right + right + enter},
                                              {"Press ENTER in the Line to delete", enter}};
const std::vector<Step> quit = {{menuShown, right + right + right + enter}};

// `steps` with `first` done at the step that waits for `awaited`.
std::vector<Step> doingAt(std::vector<Step> steps, const std::string& awaited,
                          const std::function<void()>& first) {
    for (Step& s : steps) {
        if (s.awaited == awaited) {
            s.action = [first](const DoorRun&) { first(); };
        }
    }
    return steps;
}

// The disk fails under the door, or the door's files are taken from it,
// while a caller adds or deletes a line or leaves: the run-time error for it
// on the sysop's screen and on stderr and as the exit code; the wall the old
// one or the new one byte for byte, never a mix; the log never holding part
// of a record; no temporary file left behind; the drop file as the BBS wrote
// it, the door having ended without its orderly exit.
class DiskFaults : public VisitToAWait {
protected:
    // The folder left as a case made it must still be removable.
    ~DiskFaults() override {
        std::error_code ignored;
        std::filesystem::permissions(dir / "door", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }

    enum class WallAfter { asItWas, lineAdded, aFolder };
    enum class LogAfter { asItWas, aRecordMore, gone };

    struct Case {
        const char* what;
        std::vector<Step> steps;
        int exitCode;
        std::string report;  // after "Runtime error N: "
        WallAfter wall;
        LogAfter log;
        // After the door's own files are written, before the door starts.
        std::function<void()> prepare = [] {};
        DoorOptions options = {};
        std::string wallBytes = sampleWall();
        std::size_t logBytes = page - 6;  // a record more takes another page
        bool dropFolderKept = true;
    };

    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        if (c.options.user) {
            // The test is marked skipped, saying why; the other cases still run.
            if (const std::string why = nobodyCannotRunTheDoor(); !why.empty()) {
                GTEST_SKIP() << c.what << ": " << why;
            }
        }
        const std::filesystem::path door = dir / "door";
        std::filesystem::create_directories(dir / "BBS" / "NODE1");
        // Write access back, where a case before took it.
        std::filesystem::permissions(door, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        for (const char* name : {"kzd-dezi.cnf", "kzd-dezi.dat", "kzd-dezi.log"}) {
            std::filesystem::remove_all(door / name);
        }
        dir.write("door/kzd-dezi.cnf", "50\r\n");
        dir.write("door/kzd-dezi.dat", c.wallBytes);
        dir.write("door/kzd-dezi.log", logOfSize(c.logBytes));
        const std::string wallBefore = c.wallBytes;
        const std::string logBefore = dir.read("door/kzd-dezi.log");
        std::string dropBefore;
        beforeTheDoor = [&] {
            dropBefore = dir.read("BBS/NODE1/SXDOOR.1");
            c.prepare();
        };
        Visit visit = endAt(
            {c.what, c.steps}, {"none", false, HangUp::none}, [] {}, c.options);
        beforeTheDoor = [] {};
        ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;

        const std::string report = "Runtime error " + std::to_string(c.exitCode) + ": " + c.report;
        EXPECT_EQ(visit.run.exitCode, c.exitCode) << visit.run.errorOutput;
        EXPECT_TRUE(contains(visit.run.errorOutput, "kzd-dezi: " + report))
            << visit.run.errorOutput;
        EXPECT_GT(screenOf(visit.run).rowShowing(report), 0) << visit.run.consoleBytes;

        switch (c.wall) {
            case WallAfter::asItWas: EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore); break;
            case WallAfter::lineAdded:
                expectLineAdded(dir.read("door/kzd-dezi.dat"), wallBefore, lineForTheWall);
                break;
            case WallAfter::aFolder:
                EXPECT_TRUE(std::filesystem::is_directory(door / "kzd-dezi.dat"));
                break;
        }
        const std::string log = dir.read("door/kzd-dezi.log");
        switch (c.log) {
            case LogAfter::asItWas:
                EXPECT_EQ(log.size(), logBefore.size()) << "no part of a record is kept";
                EXPECT_TRUE(log == logBefore);
                break;
            case LogAfter::aRecordMore: {
                ASSERT_GT(log.size(), logBefore.size());
                EXPECT_TRUE(log.compare(0, logBefore.size(), logBefore) == 0);
                const std::string record = log.substr(logBefore.size());
                std::vector<std::string> lines = crlfLines(record);
                ASSERT_EQ(lines.size(), 2u) << record;
                EXPECT_EQ(crlfText(lines), record);
                EXPECT_TRUE(lines[0].rfind("Line Added:  Handle: Remote Ann", 0) == 0 ||
                            lines[0].rfind("Line Deleted By Remote Ann:", 0) == 0)
                    << lines[0];
                EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u) << lines[1];
                break;
            }
            case LogAfter::gone: EXPECT_FALSE(std::filesystem::exists(door / "kzd-dezi.log"));
        }
        EXPECT_EQ(dotFiles(door), std::vector<std::string>{});
        if (c.dropFolderKept) {
            EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), dropBefore);
            EXPECT_EQ(dotFiles(dir / "BBS" / "NODE1"), std::vector<std::string>{});
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "BBS" / "NODE1"));
        }
    }

    // What a replacement of the wall that the door's folder refuses names:
    // the folder, where the new wall's temporary file is made, not the wall,
    // which the door may well write.
    std::string wallsFolderDenied() const {
        return "File access denied: folder " + std::filesystem::canonical(dir / "door").string() +
               ", where kzd-dezi.dat is replaced";
    }

    // Options and a change of the folders that leave the door free to read
    // its folder but not to write in it. Root may write anywhere, so a test
    // run as root runs the door as nobody and gives nobody the BBS's folder,
    // as a BBS user's would be; anyone else has the door's folder and files
    // made read-only.
    static bool asRoot() { return ::geteuid() == 0; }
    // Why a test run as root cannot run the door as nobody; "" when it can,
    // or when the test is not run as root (and so runs the door as itself).
    static std::string nobodyCannotRunTheDoor() {
        return asRoot() ? whyUserCannotRun(nobody, nobody, builtProgram("app/kzd-dezi")) : "";
    }
    static DoorOptions doorMayNotWrite() {
        DoorOptions options;
        if (asRoot()) {
            options.user = {{nobody, nobody}};
        }
        return options;
    }
    void takeTheDoorsWriteAccess() {
        namespace fs = std::filesystem;
        if (!asRoot()) {
            for (const char* name : {"kzd-dezi.cnf", "kzd-dezi.dat", "kzd-dezi.log"}) {
                fs::permissions(dir / "door" / name, fs::perms(0444));
            }
            fs::permissions(dir / "door", fs::perms(0555));
            return;
        }
        fs::permissions(dir.path(), fs::perms(0755));
        ASSERT_EQ(::chown((dir / "BBS").c_str(), nobody, nobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir / "BBS")) {
            ASSERT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0);
        }
    }
};

TEST_F(DiskFaults, AFolderTheDoorMayNotWriteIn) {
    const std::string wallDenied = wallsFolderDenied();
    const std::string logDenied = "File access denied: kzd-dezi.log";
    auto readOnly = [&] { takeTheDoorsWriteAccess(); };
    auto logWritable = [&] {
        takeTheDoorsWriteAccess();
        std::filesystem::permissions(dir / "door" / "kzd-dezi.log", std::filesystem::perms(0666));
    };
    const Case cases[] = {
        {"adding a line", addALine, 5, wallDenied, WallAfter::asItWas, LogAfter::asItWas, readOnly,
         doorMayNotWrite()},
        {"deleting a line", deleteTheFirstLine, 5, logDenied, WallAfter::asItWas, LogAfter::asItWas,
         readOnly, doorMayNotWrite()},
        // The log is written before the wall, and its record taken back when
        // the wall cannot be: the log as it was, as the wall is.
        {"deleting a line, the log writable", deleteTheFirstLine, 5, wallDenied, WallAfter::asItWas,
         LogAfter::asItWas, logWritable, doorMayNotWrite()},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST_F(DiskFaults, AReadOnlyMount) {
    if (!ownMountNamespace()) {
        GTEST_SKIP() << "this host lets no test mount a file system; AFolderTheDoorMayNotWriteIn "
                        "makes the door's folder unwritable for the door's user instead";
    }
    const Case cases[] = {
        {"adding a line", addALine, 5, wallsFolderDenied(), WallAfter::asItWas, LogAfter::asItWas},
        {"deleting a line", deleteTheFirstLine, 5, "File access denied: kzd-dezi.log",
         WallAfter::asItWas, LogAfter::asItWas},
    };
    for (Case c : cases) {
        MountedOver mount(dir / "door");
        c.prepare = [&] { ASSERT_TRUE(mount.readOnly()); };
        check(c);
    }
}

// A tmpfs of sixteen pages, filled up: no room for a new wall, or room for
// the new wall and none for the log's record, or none for the delete's record.
TEST_F(DiskFaults, AFullDisk) {
    if (!ownMountNamespace()) {
        GTEST_SKIP() << "this host lets no test mount a file system; AFileSizeLimit stops the "
                        "door's writes through RLIMIT_FSIZE instead";
    }
    const std::filesystem::path door = dir / "door";
    int oldWall = -1;
    // The disk full but for one page; the old wall kept open, so that its
    // page stays taken once the new wall is renamed over it.
    auto roomForTheNewWallOnly = [&] {
        oldWall = ::open((door / "kzd-dezi.dat").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(oldWall, 0);
        fillUp(door / "filler");
        ASSERT_EQ(
            ::truncate((door / "filler").c_str(),
                       static_cast<off_t>(std::filesystem::file_size(door / "filler") - page)),
            0);
    };
    const Case cases[] = {
        {"adding a line", addALine, 101, "Disk write error: kzd-dezi.dat", WallAfter::asItWas,
         LogAfter::asItWas, [&] { fillUp(door / "filler"); }},
        {"adding a line, room for the new wall", addALine, 101, "Disk write error: kzd-dezi.log",
         WallAfter::lineAdded, LogAfter::asItWas, roomForTheNewWallOnly},
        {"deleting a line", deleteTheFirstLine, 101, "Disk write error: kzd-dezi.log",
         WallAfter::asItWas, LogAfter::asItWas, [&] { fillUp(door / "filler"); }},
    };
    for (const Case& c : cases) {
        MountedOver mount(door);
        ASSERT_TRUE(mount.smallTmpfs(16 * page));
        check(c);
        if (oldWall >= 0) {
            ::close(oldWall);
            oldWall = -1;
        }
    }
}

// No file of the door's may grow past a limit: the same faults as a full
// disk's, on any host.
TEST_F(DiskFaults, AFileSizeLimit) {
    auto limitedTo = [](std::uint64_t bytes) {
        DoorOptions options;
        options.fileSizeLimit = bytes;
        return options;
    };
    // Who lines of 200 characters: a wall of more than 2048 bytes.
    std::string longWall;
    for (int i = 1; i <= 11; ++i) {
        longWall += "wall line " + std::to_string(i) + "\r\n";
    }
    for (int i = 1; i <= 11; ++i) {
        longWall += "  who " + std::to_string(i) + std::string(192, '.') + "\r\n";
    }
    const Case cases[] = {
        {"adding a line, the new wall too long", addALine, 101, "Disk write error: kzd-dezi.dat",
         WallAfter::asItWas, LogAfter::asItWas, [] {}, limitedTo(2048), longWall, 2048 - 6},
        {"adding a line, the log at the limit", addALine, 101, "Disk write error: kzd-dezi.log",
         WallAfter::lineAdded, LogAfter::asItWas, [] {}, limitedTo(4096)},
        {"deleting a line, the log at the limit", deleteTheFirstLine, 101,
         "Disk write error: kzd-dezi.log", WallAfter::asItWas, LogAfter::asItWas, [] {},
         limitedTo(4096)},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// --- A change's log record and a rewrite of the wall that fails ------------------
//
// A deletion's record goes to the log before the wall is rewritten, an
// addition's after: when the rewrite fails, the log is left byte for byte as
// it was, as the wall is, whichever the order, so that it never records a
// change the wall does not hold.
TEST_F(DiskFaults, ARewriteThatFailsLeavesNoRecordOfItsChange) {
    auto limitedTo = [](std::uint64_t bytes) {
        DoorOptions options;
        options.fileSizeLimit = bytes;
        return options;
    };
    auto logWritable = [&] {
        takeTheDoorsWriteAccess();
        std::filesystem::permissions(dir / "door" / "kzd-dezi.log", std::filesystem::perms(0666));
    };
    // A wall a few bytes under the limit: the log, far under it, takes the
    // deletion's record, and the wall, longer by the deleting handle and the
    // anonymous who line, does not fit.
    std::string nearTheLimit;
    for (int i = 1; i <= 11; ++i) {
        nearTheLimit += "wall line " + std::to_string(i) + "\r\n";
    }
    for (int i = 1; i <= 11; ++i) {
        nearTheLimit += "  who " + std::to_string(i) + std::string(60, '.') + "\r\n";
    }
    const std::uint64_t limit = nearTheLimit.size() + 20;
    const Case cases[] = {
        {"deleting a line, the new wall past the file size limit", deleteTheFirstLine, 101,
         "Disk write error: kzd-dezi.dat", WallAfter::asItWas, LogAfter::asItWas, [] {},
         limitedTo(limit), nearTheLimit, 512},
        {"adding a line, the new wall past the file size limit", addALine, 101,
         "Disk write error: kzd-dezi.dat", WallAfter::asItWas, LogAfter::asItWas, [] {},
         limitedTo(limit), nearTheLimit, 512},
        {"adding a line, the log writable and the folder not", addALine, 5, wallsFolderDenied(),
         WallAfter::asItWas, LogAfter::asItWas, logWritable, doorMayNotWrite()},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// The door's files taken away or changed while a caller is in the door: the
// wall a folder, the log removed, the drop file's folder removed before the
// door writes the drop file back at its end. The change already made stays.
TEST_F(DiskFaults, TheDoorsFilesTakenAwayWhileACallerIsIn) {
    const std::filesystem::path wall = dir / "door" / "kzd-dezi.dat";
    auto wallAFolder = [=] {
        std::filesystem::remove(wall);
        std::filesystem::create_directory(wall);
    };
    auto logRemoved = [&] { std::filesystem::remove(dir / "door" / "kzd-dezi.log"); };
    auto dropFolderRemoved = [&] { std::filesystem::remove_all(dir / "BBS" / "NODE1"); };
    const std::string dropGone = "Path not found: C:\\BBS\\NODE1\\SXDOOR.1";
    auto withTheDropFolderGone = [](Case c) {
        c.dropFolderKept = false;
        return c;
    };
    const Case cases[] = {
        {"the wall a folder from the start",
         {},
         5,
         "File access denied: kzd-dezi.dat",
         WallAfter::aFolder,
         LogAfter::asItWas,
         wallAFolder},
        {"the wall made a folder while the caller types", doingAt(addALine, "]", wallAFolder), 5,
         "File access denied: kzd-dezi.dat", WallAfter::aFolder, LogAfter::asItWas},
        {"the log removed while the caller types", doingAt(addALine, "]", logRemoved), 2,
         "File not found: kzd-dezi.log", WallAfter::lineAdded, LogAfter::gone},
        {"the log removed at the delete bar",
         doingAt(deleteTheFirstLine, "Press ENTER in the Line to delete", logRemoved), 2,
         "File not found: kzd-dezi.log", WallAfter::asItWas, LogAfter::gone},
        withTheDropFolderGone({"the drop folder removed before the line is signed",
                               doingAt(addALine, "REAL HANDLE", dropFolderRemoved), 3, dropGone,
                               WallAfter::lineAdded, LogAfter::aRecordMore}),
        withTheDropFolderGone({"the drop folder removed before the caller quits",
                               doingAt(quit, menuShown, dropFolderRemoved), 3, dropGone,
                               WallAfter::asItWas, LogAfter::asItWas}),
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// --- A crash in the middle of replacing the wall --------------------------------

// The door killed (SIGKILL: nothing of its own runs) while it replaces the
// wall: held by a preloaded library in the flush of the new wall's
// temporary file, or in the rename that would put it in place. The old wall
// is whole; the next visit adds its line at once, the lock having gone with
// the killed door; the temporary file left behind is never taken for the
// wall, and that visit's replacement of the wall removes it: no process
// holds its lock, as the writer of a temporary file does while it is there.
class KilledWhileReplacingTheWall : public VisitToAWait {
protected:
    // Preloads the hold library for `call` on the wall's temporary file;
    // the file it makes once the door is held.
    std::filesystem::path holdIn(const std::string& call) {
        std::filesystem::path cue = dir / "held";
        std::filesystem::remove(cue);
        env["LD_PRELOAD"] = builtProgram("tests/e2e/libkzd_hold_call_shim.so");
        env["KZD_TEST_HOLD_CALL"] = call;
        env["KZD_TEST_HOLD_NAME"] = "/.kzd-dezi.dat.";
        env["KZD_TEST_HOLD_CUE"] = cue.string();
        // The sanitizers' runtime need not come first with a library preloaded.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        return cue;
    }
    void holdNowhere() {
        for (const char* name : {"LD_PRELOAD", "KZD_TEST_HOLD_CALL", "KZD_TEST_HOLD_NAME",
                                 "KZD_TEST_HOLD_CUE", "ASAN_OPTIONS"}) {
            env.erase(name);
        }
    }
};

TEST_F(KilledWhileReplacingTheWall, LeavesTheOldWallAndTheNextVisitAddsItsLine) {
    const std::filesystem::path door = dir / "door";
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");
    const std::regex temporaryName("\\.kzd-dezi\\.dat\\.[0-9a-f]{8}");
    for (const char* call : {"fsync", "rename"}) {
        SCOPED_TRACE(call);
        dir.write("door/kzd-dezi.dat", wallBefore);
        dir.write("door/kzd-dezi.log", logBefore);
        for (const std::string& name : dotFiles(door)) {
            std::filesystem::remove(door / name);
        }
        const std::filesystem::path cue = holdIn(call);
        std::vector<Step> steps = {
            {menuShown, enter},
            {"]", "a line the crash took" + enter},
            {"SAVE", enter},
            {"REAL HANDLE", enter},
            {.ready = [&](const DoorRun&) { return std::filesystem::exists(cue); }}};
        std::string dropBefore;
        beforeTheDoor = [&] { dropBefore = dir.read("BBS/NODE1/SXDOOR.1"); };
        Visit killed = endAt({"held", steps}, {"kill -9", false, HangUp::sigkill});
        beforeTheDoor = [] {};
        ASSERT_TRUE(killed.reached) << killed.run.consoleBytes;
        EXPECT_FALSE(killed.missedDeadline);
        EXPECT_EQ(killed.run.exitCode, 128 + SIGKILL) << killed.run.errorOutput;
        EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
        EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
        EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), dropBefore);
        // The new wall was written whole before the flush that held it.
        std::vector<std::string> left = dotFiles(door);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(std::regex_match(left[0], temporaryName)) << left[0];
        const std::string temporary = dir.read("door/" + left[0]);
        expectLineAdded(temporary, wallBefore, "a line the crash took");

        holdNowhere();
        Visit next = endAt({"saved", addALine}, {"none", false, HangUp::none});
        EXPECT_EQ(next.run.exitCode, 0) << next.run.errorOutput;
        EXPECT_FALSE(contains(next.run.consoleBytes, "a line the crash took"))
            << "the temporary file was shown as the wall";
        expectLineAdded(dir.read("door/kzd-dezi.dat"), wallBefore, lineForTheWall);
        const std::string log = dir.read("door/kzd-dezi.log");
        EXPECT_EQ(log.rfind(logBefore + "Line Added:  Handle: Remote Ann", 0), 0u) << log;
        EXPECT_EQ(crlfLines(log).size(), crlfLines(logBefore).size() + 2);
        EXPECT_EQ(dotFiles(door), std::vector<std::string>{});
    }
}

// --- A file system that grants no locks -----------------------------------------

// The BBS's folders on a file system that refuses every lock (ENOLCK, as NFS
// without its lock service does), stood for by a preloaded library. A change
// of the wall or the log is a read-change-write that other nodes may make at
// the same time: it is refused with error 5, and the report names the lock,
// not the file, which the door may read and write; the wall and the log stay
// as they were. The drop file is written back whole at the end of the visit
// without the lock, which only kept another writer of the node's own record
// out, and the door says so.
class NoLockService : public VisitToAWait {
protected:
    NoLockService() {
        env["LD_PRELOAD"] = builtProgram("tests/e2e/libkzd_no_locks_shim.so");
        env["KZD_TEST_NO_LOCKS_UNDER"] = std::filesystem::canonical(dir.path()).string();
        // The sanitizers' runtime need not come first with a library preloaded.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
};

TEST_F(NoLockService, AChangeOfTheWallIsRefusedNamingTheLock) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string lockedFile;
    };
    const Case cases[] = {
        {"adding a line", addALine, "kzd-dezi.dat"},
        // The wall is locked before the deletion's record goes to the log.
        {"deleting a line", deleteTheFirstLine, "kzd-dezi.dat"},
    };
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = dir.read("door/kzd-dezi.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dropBefore;
        beforeTheDoor = [&] { dropBefore = dir.read("BBS/NODE1/SXDOOR.1"); };
        Visit visit = endAt({c.what, c.steps}, {"none", false, HangUp::none});
        beforeTheDoor = [] {};
        ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
        const std::string report =
            "Runtime error 5: File access denied: lock on " + c.lockedFile + ": no locks available";
        EXPECT_EQ(visit.run.exitCode, 5) << visit.run.errorOutput;
        EXPECT_TRUE(contains(visit.run.errorOutput, "kzd-dezi: " + report))
            << visit.run.errorOutput;
        EXPECT_GT(screenOf(visit.run).rowShowing(report), 0) << visit.run.consoleBytes;
        EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
        EXPECT_EQ(dir.read("door/kzd-dezi.log"), logBefore);
        EXPECT_EQ(dir.read("BBS/NODE1/SXDOOR.1"), dropBefore);
        EXPECT_EQ(dotFiles(dir / "door"), std::vector<std::string>{});
    }
}

TEST_F(NoLockService, TheDropFileIsWrittenBackWithoutTheLock) {
    struct Turn {
        const char* what;
        std::vector<Step> steps;
        HangUp how;
        bool carrierLost;
    };
    const Turn turns[] = {
        {"the caller quits", quit, HangUp::none, false},
        {"the caller hangs up", {{menuShown, ""}}, HangUp::callerCloses, true},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.what);
        const std::filesystem::path drop = dir / "BBS" / "NODE1" / "SXDOOR.1";
        struct stat before {};
        std::string recordBefore;
        beforeTheDoor = [&] {
            ASSERT_EQ(::stat(drop.c_str(), &before), 0);
            recordBefore = dir.read("BBS/NODE1/SXDOOR.1");
        };
        Visit visit = endAt({turn.what, turn.steps}, {"end", false, turn.how});
        beforeTheDoor = [] {};
        ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
        EXPECT_FALSE(visit.missedDeadline);
        EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
        EXPECT_TRUE(contains(visit.run.errorOutput,
                             "kzd-dezi: The file system refuses the lock on "
                             "C:\\BBS\\NODE1\\SXDOOR.1 (no locks available): it is written "
                             "without the lock"))
            << visit.run.errorOutput;
        struct stat after {};
        ASSERT_EQ(::stat(drop.c_str(), &after), 0);
        // A record the visit changed is written back; one it left as it was
        // is left on the disk unwritten.
        const bool changed = dir.read("BBS/NODE1/SXDOOR.1") != recordBefore;
        EXPECT_EQ(after.st_ino != before.st_ino, changed) << "changed: " << changed;
        EXPECT_TRUE(changed || !turn.carrierLost) << "the lost carrier was not written back";
        EXPECT_EQ(static_cast<bool>(dropOnDisk().carrierLost), turn.carrierLost);
        EXPECT_EQ(dotFiles(dir / "BBS" / "NODE1"), std::vector<std::string>{});
    }
}

// --- FIFOs, devices and links in the door's way ----------------------------------

// What a local user with bad intent puts where the door's files are: a FIFO,
// a link to a device, a link of their own to a file they may not write, or a
// link in a folder that is theirs. The door never waits on one, never reads
// one for ever and never writes through one: it ends at once with error 5
// naming the file, as it does for a folder, and leaves everything as it was.
class HostileFiles : public VisitToAWait {
protected:
    enum class Kind { fifo, deviceLink, othersLink, linkInOthersFolder };
    struct Case {
        const char* what;
        std::string file;  // under the test folder
        Kind kind;
        std::string named;  // as the run-time error names it
        bool capture = false;
    };

    // The file only root may read and write, that a planted link leads to.
    std::filesystem::path secret() {
        std::filesystem::path path = dir / "secret";
        if (!std::filesystem::exists(path)) {
            dir.write("secret", "root's alone");
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        return path;
    }

    // Puts the thing of `kind` at `file`, in place of whatever is there.
    void plant(const std::string& file, Kind kind) {
        const std::filesystem::path path = dir / file;
        std::filesystem::remove(path);
        std::filesystem::create_directories(path.parent_path());
        switch (kind) {
            case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
            case Kind::deviceLink: std::filesystem::create_symlink("/dev/zero", path); break;
            case Kind::othersLink:
                std::filesystem::create_symlink(secret(), path);
                ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
                break;
            case Kind::linkInOthersFolder:
                std::filesystem::create_symlink(secret(), path);
                ASSERT_EQ(::chown(path.parent_path().c_str(), nobody, nobody), 0);
                break;
        }
    }

    static bool needsRoot(Kind kind) {
        return kind == Kind::othersLink || kind == Kind::linkInOthersFolder;
    }

    void expectUntouched(const std::string& file, Kind kind) {
        namespace fs = std::filesystem;
        const fs::path path = dir / file;
        if (kind == Kind::fifo) {
            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::fifo);
        } else {
            EXPECT_TRUE(fs::is_symlink(path));
        }
        if (needsRoot(kind)) {
            EXPECT_EQ(dir.read("secret"), "root's alone");
        }
        for (const std::string& name : dotFiles(path.parent_path())) {
            ADD_FAILURE() << "a temporary file is left: " << name;
        }
    }
};

TEST_F(HostileFiles, TheDoorEndsAtOnceWithErrorFiveAndTouchesNothing) {
    const std::string capture = "C:\\BBS\\CAP\\SXCAP1.CAP";
    const std::string drop = "C:\\BBS\\NODE1\\SXDOOR.1";
    const Case cases[] = {
        {"the wall a FIFO", "door/kzd-dezi.dat", Kind::fifo, "kzd-dezi.dat"},
        {"the wall a link to /dev/zero", "door/kzd-dezi.dat", Kind::deviceLink, "kzd-dezi.dat"},
        {"the delete level a FIFO", "door/kzd-dezi.cnf", Kind::fifo, "kzd-dezi.cnf"},
        {"the delete level a link to /dev/zero", "door/kzd-dezi.cnf", Kind::deviceLink,
         "kzd-dezi.cnf"},
        {"the capture file a FIFO", "BBS/CAP/SXCAP1.CAP", Kind::fifo, capture, true},
        {"the capture file a link to /dev/zero", "BBS/CAP/SXCAP1.CAP", Kind::deviceLink, capture,
         true},
        {"the capture file another user's link", "BBS/CAP/SXCAP1.CAP", Kind::othersLink, capture,
         true},
        {"the capture file a link in another user's folder", "BBS/CAP/SXCAP1.CAP",
         Kind::linkInOthersFolder, capture, true},
        {"the drop file another user's link", "BBS/NODE1/SXDOOR.1", Kind::othersLink, drop},
    };
    for (const Case& c : cases) {
        if (needsRoot(c.kind) && ::geteuid() != 0) {
            continue;  // only root may give a link or a folder to another user
        }
        SCOPED_TRACE(c.what);
        freshVisit({"--captureOn=" + std::string(c.capture ? "true" : "false"),
                    "--captureDir=C:\\BBS\\CAP"});
        plant(c.file, c.kind);
        DoorOptions options;
        options.callerFd = line[1];
        options.timeoutMs = 5000;
        const Clock::time_point start = Clock::now();
        DoorRun result = run({"1"}, options);
        EXPECT_LT(msSince(start), 3000) << "the door waited or read on";
        const std::string report = "Runtime error 5: File access denied: " + c.named;
        EXPECT_EQ(result.exitCode, 5) << result.errorOutput;
        EXPECT_TRUE(contains(result.errorOutput, "kzd-dezi: " + report)) << result.errorOutput;
        EXPECT_GT(screenOf(result).rowStarting(report), 0) << result.consoleBytes;
        expectUntouched(c.file, c.kind);
        std::filesystem::remove(dir / c.file);
        ::chown((dir / c.file).parent_path().c_str(), 0, 0);
        dir.write("door/kzd-dezi.cnf", "50\r\n");
        dir.write("door/kzd-dezi.dat", sampleWall());
    }
}

// The drop file made a link by another user while the caller is in the door
// (or a link that stands in a folder of another user's): the write-back at
// the end goes nowhere, the file the link leads to stays as it was, and the
// door says why with error 5. A link of the door's own user, in a folder of
// theirs, is followed: the record lands where it leads and the link stays.
TEST_F(HostileFiles, TheDropFilesWriteBackGoesThroughNoLinkOfAnotherUsers) {
    namespace fs = std::filesystem;
    const fs::path dropFile = dir / "BBS" / "NODE1" / "SXDOOR.1";
    struct Turn {
        const char* what;
        std::function<void()> atTheMenu;
        bool refused;
        bool needsRoot;
    };
    const Turn turns[] = {
        {"another user's link", [&] { plant("BBS/NODE1/SXDOOR.1", Kind::othersLink); }, true, true},
        {"a link in another user's folder",
         [&] { plant("BBS/NODE1/SXDOOR.1", Kind::linkInOthersFolder); }, true, true},
        {"a link of the door's own user",
         [&] {
             fs::create_directories(dir / "BBS" / "real");
             fs::rename(dropFile, dir / "BBS" / "real" / "SXDOOR.1");
             fs::create_symlink("../real/SXDOOR.1", dropFile);
         },
         false, false},
    };
    for (const Turn& turn : turns) {
        if (turn.needsRoot && ::geteuid() != 0) {
            continue;
        }
        SCOPED_TRACE(turn.what);
        Visit visit = endAt({"the main menu", {{menuShown, ""}}},
                            {"hang-up", false, HangUp::callerCloses}, turn.atTheMenu);
        ASSERT_TRUE(visit.reached) << visit.run.consoleBytes;
        EXPECT_FALSE(visit.missedDeadline);
        EXPECT_TRUE(fs::is_symlink(dropFile));
        if (turn.refused) {
            const std::string report =
                "Runtime error 5: File access denied: C:\\BBS\\NODE1\\SXDOOR.1";
            EXPECT_EQ(visit.run.exitCode, 5) << visit.run.errorOutput;
            EXPECT_TRUE(contains(visit.run.errorOutput, "kzd-dezi: " + report))
                << visit.run.errorOutput;
            expectUntouched("BBS/NODE1/SXDOOR.1", Kind::othersLink);
        } else {
            EXPECT_EQ(visit.run.exitCode, 0) << visit.run.errorOutput;
            DoorDropRecord record{};
            const std::string bytes = dir.read("BBS/real/SXDOOR.1");
            ASSERT_EQ(bytes.size(), sizeof record);
            std::memcpy(&record, bytes.data(), sizeof record);
            EXPECT_TRUE(record.carrierLost) << "the record came back through the link";
        }
        fs::remove(dropFile);
        ::chown(dropFile.parent_path().c_str(), 0, 0);
    }
}

// The sysop's tools on a FIFO or a link to a device where a file should be:
// kzd-dezi-wall show gives the door's run-time error at once, with its number
// as the exit status; kzd-dezi-node show says the file is no file, exit 1.
TEST_F(HostileFiles, TheToolsEndAtOnceSayingTheFileIsNone) {
    for (Kind kind : {Kind::fifo, Kind::deviceLink}) {
        SCOPED_TRACE(kind == Kind::fifo ? "a FIFO" : "a link to /dev/zero");
        plant("door/kzd-dezi.dat", kind);
        DoorOptions options;
        options.timeoutMs = 5000;
        DoorRun wall = runInDoorFolder(builtProgram("tools/kzd-dezi-wall"), {"show"}, options);
        EXPECT_EQ(wall.exitCode, 5) << wall.errorOutput;
        EXPECT_EQ(wall.errorOutput,
                  "kzd-dezi-wall: Runtime error 5: File access denied: kzd-dezi.dat\n");
        expectUntouched("door/kzd-dezi.dat", kind);

        plant("BBS/CONFIG.1", kind);
        DoorRun node = runInDoorFolder(builtProgram("tools/kzd-dezi-node"),
                                       {"show", (dir / "BBS").string(), "1"}, options);
        EXPECT_EQ(node.exitCode, 1) << node.errorOutput;
        EXPECT_EQ(node.errorOutput,
                  "kzd-dezi-node: " + (dir / "BBS" / "CONFIG.1").string() + " is not a file\n");
        expectUntouched("BBS/CONFIG.1", kind);
    }
}

// The bridge run as root with a work folder that another user may write in
// (as /tmp), or that is another user's, in which that user has put a link
// named CONFIG.1 to a file only root may write: the bridge refuses the
// folder, exit 1, and the file stays as it was. In a folder of root's alone,
// such a link (put there while it was open) is refused too.
TEST_F(HostileFiles, TheBridgeWritesNoRecordThroughALinkAnotherUserPlanted) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a link or a folder to another user";
    }
    struct Folder {
        const char* what;
        mode_t mode;
        bool othersFolder;
        std::string says;
    };
    const Folder folders[] = {
        {"a work folder anyone may write", 01777, false,
         "may be written by other users (mode 1777)"},
        {"a work folder of another user's", 0700, true, "is another user's (uid 65534"},
        {"a work folder of root's alone", 0700, false,
         "CONFIG.1 is a symbolic link owned by another user (uid 65534)"},
    };
    fs::create_directories(dir / "temp1");
    dir.write("temp1/DOOR32.SYS",
              "0\r\n0\r\n0\r\nBBS\r\n1\r\nAnn\r\nAnnie\r\n10\r\n15\r\n1\r\n1\r\n");
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.what);
        const fs::path work = dir / "work";
        fs::remove_all(work);
        fs::create_directory(work);
        ASSERT_EQ(::chmod(work.c_str(), folder.mode), 0);
        fs::create_symlink(secret(), work / "CONFIG.1");
        ASSERT_EQ(::lchown((work / "CONFIG.1").c_str(), nobody, nobody), 0);
        if (folder.othersFolder) {
            ASSERT_EQ(::chown(work.c_str(), nobody, nobody), 0);
        }
        DoorOptions options;
        options.timeoutMs = 5000;
        DoorRun result = runInDoorFolder(builtProgram("tools/kzd-dezi-bridge"),
                                         {"--door", builtProgram("app/kzd-dezi"), "--work-dir",
                                          work.string(), (dir / "temp1/DOOR32.SYS").string(), "1"},
                                         options);
        EXPECT_EQ(result.exitCode, 1) << result.errorOutput;
        EXPECT_TRUE(contains(result.errorOutput, "kzd-dezi-bridge: ")) << result.errorOutput;
        EXPECT_TRUE(contains(result.errorOutput, folder.says)) << result.errorOutput;
        EXPECT_EQ(dir.read("secret"), "root's alone");
        EXPECT_TRUE(fs::is_symlink(work / "CONFIG.1"));
        EXPECT_FALSE(fs::exists(work / "SXDOOR.1"));
    }
}

}  // namespace
