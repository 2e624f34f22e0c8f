// The wall across two BBSes on one machine, carried by the network software
// their sysops run: each BBS has its own crashmail tosser and binkd mailer,
// linked for the echo KZD_WALL, and its door is a point of its system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_process.h"
#include "tests/e2e/ftn_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vterm_screen.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The packets a flow file names, without the "^" that tells the reader to
// delete each once it is read.
std::vector<fs::path> packetsNamedIn(const fs::path& flowFile) {
    std::vector<fs::path> packets;
    std::istringstream lines(readFile(flowFile));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) {
            line.erase(0, 1);
        }
        if (!line.empty()) {
            packets.emplace_back(line);
        }
    }
    return packets;
}

// What a caller waits to see, and then types.
struct CallerStep {
    std::vector<std::string> waitFor;  // every one of these, after the last step's
    std::string send;
};

// The caller's steps to add a line, signed or anonymous.
std::vector<CallerStep> addingSteps(const std::string& text, bool anonymous) {
    return {
        {{"QUIT", "}"}, "\r"},  // ADD A LINE, highlighted when the menu comes
        {{"]"}, text + "\r"},
        {{"SAVE"}, "\r"},
        {{"REAL HANDLE"}, anonymous ? "\x1b[C\r" : "\r"},  // right to ANONYMOUS
    };
}
// The caller's steps to look at the wall and the who lines, then hang up.
const std::vector<CallerStep> lookingSteps = {
    {{"QUIT", "}"}, "\x1b[C\r"},  // right to WHO
    {{"Space to Resume"}, ""},
};

// The caller's screen as libvterm draws it, row by row (0-based), without
// trailing blanks.
std::vector<std::string> screenRows(const std::string& bytes) {
    VtScreen screen(25, 80);
    screen.feed(bytes);
    std::vector<std::string> rows;
    for (int r = 0; r < 25; ++r) {
        std::string text = screen.rowText(r);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    return rows;
}
std::string screenText(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// What a caller saw on one visit.
struct Visit {
    DoorRun run;
    std::string callerBytes;
    std::size_t stepsTaken = 0;
    // The bytes the caller had when each step's wait was met.
    std::vector<std::string> seenAtStep;
};

// A BBS with the door on nodes 1 to 8, a point of the BBS's FTN system.
class DoorBbs {
public:
    explicit DoorBbs(FtnSystem& system) : system_(system) {
        fs::create_directories(system_.doorDir());
        write(system_.doorDir() / "kzd-dezi.cnf", "0\r\n");
        write(system_.doorDir() / "kzd-dezi.dat", "");
        write(system_.doorDir() / "kzd-dezi.log", "");
        for (int node = 1; node <= 8; ++node) {
            fs::create_directories(bbsDir() / ("NODE" + std::to_string(node)));
        }
    }

    fs::path bbsDir() const { return system_.root() / "BBS"; }
    fs::path doorDir() const { return system_.doorDir(); }
    FtnSystem& system() { return system_; }

    // The door's network settings, with `extraLines` after them.
    void joinTheNetwork(const std::vector<std::string>& extraLines = {}) {
        write(doorDir() / "kzd-dezi-net.cnf", system_.doorNetSettings(extraLines));
    }

    // A remote caller on `node` with `handle` and `location`.
    void callerOn(int node, const std::string& handle, const std::string& location) {
        std::string command = "DOOR_DRIVE_C='" + system_.root().string() + "' '" +
                              builtProgram("tools/kzd-dezi-node") + "' write '" +
                              bbsDir().string() + "' " + std::to_string(node) +
                              " '--dropFileDir=C:\\BBS\\NODE" + std::to_string(node) +
                              "' --localMode=false --comPort=1 --baudRate=19200 "
                              "--secondsLeft=900 --carrierLost=false --graphics=ANS "
                              "--securityLevel=10 '--handle=" +
                              handle + "' '--location=" + location + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The caller on `node` follows `steps`; then the line is closed, as a
    // caller hangs up, unless the door ended first. `beforeLastStep`, when
    // set, is called once before the last step is sent.
    Visit visit(int node, const std::vector<CallerStep>& steps,
                const std::function<void()>& beforeLastStep = {}) {
        int line[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        Visit visit;
        std::size_t mark = 0;
        DoorOptions options;
        options.env = {{"DOOR_DRIVE_C", system_.root().string()},
                       {"SYSTEM", "C:\\BBS"},
                       {"DOOR_COM1", "fd:3"}};
        options.workDir = doorDir().string();
        options.callerFd = line[1];
        options.whileRunning = [&](int, const DoorRun&) {
            char buffer[4096];
            ssize_t n;
            while (line[0] >= 0 && (n = recv(line[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                visit.callerBytes.append(buffer, static_cast<std::size_t>(n));
            }
            if (line[0] < 0) {
                return;
            }
            if (visit.stepsTaken == steps.size()) {
                close(line[0]);  // the caller hangs up
                line[0] = -1;
                return;
            }
            const CallerStep& step = steps[visit.stepsTaken];
            for (const std::string& text : step.waitFor) {
                if (visit.callerBytes.find(text, mark) == std::string::npos) {
                    return;
                }
            }
            visit.seenAtStep.push_back(visit.callerBytes);
            if (visit.stepsTaken + 1 == steps.size() && beforeLastStep) {
                beforeLastStep();
            }
            mark = visit.callerBytes.size();
            send(line[0], step.send.data(), step.send.size(), MSG_NOSIGNAL);
            ++visit.stepsTaken;
        };
        visit.run = runDoor(builtProgram("app/kzd-dezi"), {std::to_string(node)}, options);
        for (int fd : line) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return visit;
    }

    // A caller on `node` adds `text`; the door ends after the save.
    Visit add(int node, const std::string& text, bool anonymous,
              const std::function<void()>& beforeSaving = {}) {
        Visit done = visit(node, addingSteps(text, anonymous), beforeSaving);
        EXPECT_EQ(done.stepsTaken, 4u) << screenText(screenRows(done.callerBytes));
        EXPECT_EQ(done.run.exitCode, 0) << done.run.errorOutput;
        return done;
    }

    // A caller's look at the wall: the main screen and the who view.
    struct Look {
        std::vector<std::string> wall;
        std::vector<std::string> who;
        std::string errorOutput;
    };
    Look look(int node = 1) {
        Visit done = visit(node, lookingSteps);
        EXPECT_EQ(done.stepsTaken, 2u) << screenText(screenRows(done.callerBytes));
        Look seen;
        if (done.seenAtStep.size() == 2) {
            seen.wall = screenRows(done.seenAtStep[0]);
            seen.who = screenRows(done.seenAtStep[1]);
        }
        seen.errorOutput = done.run.errorOutput;
        return seen;
    }

    std::string wallFile() const { return readFile(doorDir() / "kzd-dezi.dat"); }
    std::string logFile() const { return readFile(doorDir() / "kzd-dezi.log"); }

private:
    static void write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    FtnSystem& system_;
};

// Two BBSes, A and B, linked for the echo.
class TwoBbses : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = whyFtnProgramsAreMissing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        a = std::make_unique<FtnSystem>(dir / "A", settingA);
        b = std::make_unique<FtnSystem>(dir / "B", settingB);
        a->linkTo(*b);
        b->linkTo(*a);
        doorA = std::make_unique<DoorBbs>(*a);
        doorB = std::make_unique<DoorBbs>(*b);
    }

    // Carries what waits in A's tosser inbound over to B's door point: A's
    // tosser tosses, A's mailer calls B's, B's tosser tosses.
    void carryFromAToB() { carry(*a, *b); }
    void carryFromBToA() { carry(*b, *a); }
    static void carry(FtnSystem& from, FtnSystem& to) {
        from.toss();
        to.startMailer();
        from.poll(to);
        to.stopMailer();
        to.toss();
    }

    TempDir dir;
    FtnSystemSetting settingA{.bbsName = "Harbour BBS", .node = 100};
    FtnSystemSetting settingB{.bbsName = "Hilltop BBS", .node = 101};
    std::unique_ptr<FtnSystem> a;
    std::unique_ptr<FtnSystem> b;
    std::unique_ptr<DoorBbs> doorA;
    std::unique_ptr<DoorBbs> doorB;
};

// The network alone, with a packet from crashmail's own crashwrite in the
// door's place: the door point's packet dropped in A's inbound reaches B's
// door point byte for byte, and not A's own point.
TEST_F(TwoBbses, APointsPacketReachesTheOtherSystemsPointByteForByte) {
    // Code page 437 text above 7Fh and the wall's colour codes.
    const std::string text = "@X0E\x8E\x84hne Kl\x84ng @X0C\xC9\xCD\xBB \xE1 end";
    fs::path textFile = dir / "text.txt";
    std::ofstream(textFile, std::ios::binary) << text << "\n";
    ASSERT_EQ(
        runQuietly({"/usr/bin/crashwrite", "DIR", a->tosserInbound().string(), "FROMNAME", "Door",
                    "FROMADDR", a->doorAddress(), "TOADDR", a->address(), "AREA", "KZD_WALL",
                    "TEXT", textFile.string(), "PASSWORD", settingA.doorPassword}),
        0);

    carryFromAToB();

    ASSERT_TRUE(fs::exists(b->doorFlowFile())) << b->listing();
    std::vector<fs::path> packets = packetsNamedIn(b->doorFlowFile());
    ASSERT_EQ(packets.size(), 1u) << readFile(b->doorFlowFile());
    const std::string packet = readFile(packets[0]);
    EXPECT_TRUE(contains(packet, "AREA:KZD_WALL\r")) << packet;
    EXPECT_TRUE(contains(packet, "\r" + text + "\r")) << "the text byte for byte";
    EXPECT_FALSE(fs::exists(a->doorFlowFile())) << "A's point gets its own line back";
    EXPECT_TRUE(fs::is_empty(a->tosserInbound())) << a->listing();
    EXPECT_TRUE(fs::is_empty(b->tosserInbound())) << b->listing();
}

// A door without network settings writes no packet: nothing changes for a
// BBS that does not ask for it.
TEST_F(TwoBbses, ADoorWithoutNetworkSettingsSendsNothing) {
    doorA->callerOn(1, "Mara", "Tallinn");
    doorA->add(1, "a line that stays home", false);
    doorA->callerOn(2, "Priit", "Tartu");
    doorA->add(2, "and one more", true);
    EXPECT_TRUE(contains(doorA->wallFile(), "a line that stays home\r\n"));
    EXPECT_TRUE(fs::is_empty(a->tosserInbound())) << a->listing();
    DoorBbs::Look seen = doorA->look(1);
    EXPECT_TRUE(contains(screenText(seen.wall), "a line that stays home")) << screenText(seen.wall);
    EXPECT_TRUE(contains(screenText(seen.who), "Mara")) << screenText(seen.who);
    EXPECT_TRUE(contains(screenText(seen.who), "Handle: Anonymous    Location: Anonymous"))
        << screenText(seen.who);
}

// The worked configuration in the README is the one these tests run, with
// the README's folders, host names and port.
TEST(SharingTheWallReadme, ShowsTheSettingsTheBenchRuns) {
    const std::string readme = readFile(fs::path(KZD_SOURCE_DIR) / "README.md");
    FtnLayout harbour;
    harbour.root = "/var/spool/ftn";
    harbour.setting = {.bbsName = "Harbour BBS", .node = 100};
    harbour.links = {{.node = 101, .host = "hilltop.example.org"}};
    const struct {
        std::string file;
        std::string expected;
    } blocks[] = {
        {"kzd-dezi-net.cnf", doorNetSettingsText(harbour)},
        {"crashmail.prefs", tosserSettingsText(harbour)},
        {"binkd.cfg", mailerSettingsText(harbour)},
    };
    for (const auto& block : blocks) {
        const std::string marker = "<!-- checked: harbour " + block.file + " -->\n";
        const std::size_t at = readme.find(marker);
        ASSERT_NE(at, std::string::npos) << "the README shows no " << block.file;
        // The indented lines after the marker, without their indent.
        std::string shown;
        std::istringstream lines(readme.substr(at + marker.size()));
        for (std::string line; std::getline(lines, line) && line.starts_with("    ");) {
            shown += line.substr(4) + "\n";
        }
        EXPECT_EQ(shown, block.expected) << block.file;
    }
}

}  // namespace
