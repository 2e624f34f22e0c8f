// The wall across two BBSes on one machine, carried by the network software
// their sysops run: each BBS has its own crashmail tosser and binkd mailer,
// linked for the echo KZD_WALL, and its door is a point of its system.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/door_bbs.h"
#include "tests/support/child_process.h"
#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Every file under `root` that holds `bytes`, as paths relative to it.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& bytes) {
    std::vector<std::string> holding;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && contains(readFile(entry.path()), bytes)) {
            holding.push_back(fs::relative(entry.path(), root).string());
        }
    }
    return holding;
}

// The screen's row that holds `text`, or "" when none does.
std::string rowWith(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
        if (contains(row, text)) {
            return row;
        }
    }
    return "";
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
    // tosser tosses, A's mailer calls B's, B's tosser tosses. `atEachStop`,
    // when set, looks at the packets where each step left them.
    void carryFromAToB(const std::function<void()>& atEachStop = {}) { carry(*a, *b, atEachStop); }
    void carryFromBToA(const std::function<void()>& atEachStop = {}) { carry(*b, *a, atEachStop); }
    static void carry(FtnSystem& from, FtnSystem& to, const std::function<void()>& atEachStop) {
        const std::function<void()> stop = atEachStop ? atEachStop : [] {};
        stop();
        from.toss();
        stop();
        to.startMailer();
        from.poll(to);
        to.stopMailer();
        stop();
        to.toss();
        stop();
    }

    // A look, at each stop of a carriage, for `bytes` in the packets on their
    // way: the door's and the tosser's on `from`, and anything on `to`;
    // where they are seen goes into `seenIn`.
    static std::function<void()> packetsHolding(const std::string& bytes, const FtnSystem& from,
                                                const FtnSystem& to,
                                                std::vector<std::string>& seenIn) {
        return [bytes, &from, &to, &seenIn] {
            for (const fs::path& folder :
                 {from.tosserInbound(), from.root() / "packets", from.outbound()}) {
                for (const std::string& file : filesHolding(folder, bytes)) {
                    seenIn.push_back(from.setting().bbsName + ": " + file);
                }
            }
            for (const std::string& file : filesHolding(to.root(), bytes)) {
                seenIn.push_back(to.setting().bbsName + ": " + file);
            }
        };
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

// A caller on each of two nodes of A adds a line, one signed, one
// anonymous; the tossers and mailers carry them; B's next caller sees both,
// A's name in the who line, the anonymous one anonymous; and back again.
TEST_F(TwoBbses, ASignedAndAnAnonymousLineCrossInBothDirections) {
    doorA->joinTheNetwork();
    doorB->joinTheNetwork();
    // Colour codes and code page 437 bytes above 7Fh, as a caller types them.
    const std::string signedText = "@X0ETere from the harbour, \x8E\x84 \xC9\xCD\xBB";
    const std::string anonymousText = "a word from nobody in particular";
    // B's onlooker is set up before the clock runs; the visit, with nothing
    // to take in, is the reference for the door's own start.
    const DoorBbs::Look reference = doorB->look(1);
    doorA->callerOn(1, "Mara", "Tallinn");
    doorA->add(1, signedText, false);
    doorA->callerOn(2, "Priit Salu", "Tartu");
    Visit saved = doorA->add(2, anonymousText, true);
    const std::int64_t savedMs = monotonicMs();
    ASSERT_FALSE(fs::is_empty(a->tosserInbound())) << "no packet from A's door\n"
                                                   << saved.run.errorOutput << a->listing();

    // The anonymous writer's handle is in no packet on its way (A's own log
    // names the writer, as it always has). Reading a few small files at each
    // stop costs the timing next to nothing.
    std::vector<std::string> handleSeenIn;
    const std::int64_t carryStartMs = monotonicMs();
    carryFromAToB(packetsHolding("Priit", *a, *b, handleSeenIn));
    const std::int64_t carriedMs = monotonicMs();
    EXPECT_TRUE(handleSeenIn.empty()) << ::testing::PrintToString(handleSeenIn);
    DoorBbs::Look onB = doorB->look(1);
    std::cout << "A's save to B's wall: " << onB.wallShownMs - savedMs
              << " ms, of which toss, call and toss " << carriedMs - carryStartMs
              << " ms and B's door from its start to its main screen, taking the lines in, "
              << onB.wallShownMs - onB.startedMs << " ms (with nothing to take in, "
              << reference.wallShownMs - reference.startedMs << " ms)\n"
              << "B's caller sees the wall:\n"
              << screenText(onB.wall) << "and the who lines:\n"
              << screenText(onB.who);
    RecordProperty("save_to_wall_ms", std::to_string(onB.wallShownMs - savedMs));

    const std::string wallB = doorB->wallFile();
    EXPECT_EQ(occurrences(wallB, signedText + "\r\n"), 1u) << "the text byte for byte\n" << wallB;
    EXPECT_EQ(occurrences(wallB, anonymousText + "\r\n"), 1u) << wallB;
    EXPECT_NE(rowWith(onB.wall, "      Tere from the harbour, \u00C4\u00E4 \u2554\u2550\u2557"), "")
        << screenText(onB.wall);
    EXPECT_NE(rowWith(onB.wall, anonymousText), "") << screenText(onB.wall);
    const std::string signedWho = rowWith(onB.who, "Mara");
    EXPECT_TRUE(contains(signedWho, "Harbour BBS")) << screenText(onB.who);
    EXPECT_FALSE(contains(signedWho, "Tallinn")) << "the BBS stands in the location's place";
    // The newest line is the anonymous one, on row 16 of the who view.
    EXPECT_TRUE(contains(onB.who[15], "Anonymous")) << screenText(onB.who);
    EXPECT_TRUE(filesHolding(b->root(), "Priit").empty())
        << "the anonymous writer's handle reached B in "
        << ::testing::PrintToString(filesHolding(b->root(), "Priit"));
    EXPECT_TRUE(contains(doorB->logFile(), "Harbour BBS")) << doorB->logFile();
    EXPECT_TRUE(contains(doorB->logFile(), a->doorAddress())) << doorB->logFile();
    EXPECT_FALSE(fs::exists(b->doorFlowFile())) << "the door took its packets";
    // B's sysop sees where each line came from, the anonymous one too.
    ProgramResult shown =
        runProgram(builtProgram("tools/kzd-dezi-wall"),
                   {"show", "--who", "--door-dir=" + doorB->doorDir().string()}, dir.path());
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(occurrences(shown.out, "From: Harbour BBS (21:1/100.1)\n"), 2u) << shown.out;
    EXPECT_TRUE(contains(shown.out, anonymousText + "\n  Handle: Anonymous")) << shown.out;

    // And from B back to A.
    doorB->callerOn(3, "Kalle", "Hilltop");
    doorB->add(3, "greetings back from the hill", false);
    doorB->callerOn(4, "Ene Kask", "Hilltop");
    doorB->add(4, "and a quiet one from the hill", true);
    handleSeenIn.clear();
    carryFromBToA(packetsHolding("Ene Kask", *b, *a, handleSeenIn));
    EXPECT_TRUE(handleSeenIn.empty()) << ::testing::PrintToString(handleSeenIn);
    DoorBbs::Look onA = doorA->look(5);
    std::cout << "A's caller sees the wall:\n"
              << screenText(onA.wall) << "and the who lines:\n"
              << screenText(onA.who);
    const std::string wallA = doorA->wallFile();
    EXPECT_EQ(occurrences(wallA, "greetings back from the hill\r\n"), 1u) << wallA;
    EXPECT_EQ(occurrences(wallA, "and a quiet one from the hill\r\n"), 1u) << wallA;
    EXPECT_TRUE(contains(rowWith(onA.who, "Kalle"), "Hilltop BBS")) << screenText(onA.who);
    EXPECT_TRUE(contains(onA.who[15], "Anonymous")) << screenText(onA.who);
    EXPECT_TRUE(filesHolding(a->root(), "Ene Kask").empty())
        << ::testing::PrintToString(filesHolding(a->root(), "Ene Kask"));
    // A's own lines did not come back to it.
    EXPECT_EQ(occurrences(wallA, signedText + "\r\n"), 1u) << wallA;
    EXPECT_EQ(occurrences(wallA, anonymousText + "\r\n"), 1u) << wallA;
}

// A line that comes round again is added once. Both tossers are told to
// ignore their dupe checks, as on a network with a loop somewhere: B's
// tosser passes on a second copy of A's packet (as a mailer sends one again
// after a session broke off), and A's tosser passes A's own line, sent back
// by B, on to A's door point. (crashmail never sends a message back to the
// system it came from, so the packet from B is A's packet with its two node
// numbers swapped.)
TEST_F(TwoBbses, ALineThatComesRoundAgainIsAddedOnce) {
    settingA.dupeMode = "IGNORE";
    settingB.dupeMode = "IGNORE";
    a = std::make_unique<FtnSystem>(dir / "A2", settingA);
    b = std::make_unique<FtnSystem>(dir / "B2", settingB);
    a->linkTo(*b);
    b->linkTo(*a);
    doorA = std::make_unique<DoorBbs>(*a);
    doorB = std::make_unique<DoorBbs>(*b);
    doorA->joinTheNetwork();
    doorB->joinTheNetwork();
    const std::string text = "once is enough";
    doorA->callerOn(1, "Mara", "Tallinn");
    doorA->add(1, text, false);

    a->toss();
    b->startMailer();
    a->poll(*b);
    b->stopMailer();
    std::vector<fs::path> received;
    for (const fs::directory_entry& entry : fs::directory_iterator(b->tosserInbound())) {
        received.push_back(entry.path());
    }
    ASSERT_EQ(received.size(), 1u) << b->listing();
    const std::string onTheWire = readFile(received[0]);
    b->toss();
    doorB->look(1);
    EXPECT_EQ(occurrences(doorB->wallFile(), text + "\r\n"), 1u) << doorB->wallFile();

    // The same packet again, under another name.
    std::ofstream(b->tosserInbound() / "0badcafe.pkt", std::ios::binary) << onTheWire;
    b->toss();
    ASSERT_TRUE(fs::exists(b->doorFlowFile())) << "the second copy went to B's door too\n"
                                               << b->listing();
    doorB->look(1);
    EXPECT_EQ(occurrences(doorB->wallFile(), text + "\r\n"), 1u) << doorB->wallFile();
    EXPECT_FALSE(fs::exists(b->doorFlowFile()));

    // A's line back from B: the packet header's first two words are the
    // sender's node and the addressee's (FTS-0001), both in net 1 here.
    ASSERT_GE(onTheWire.size(), 4u);
    std::string fromB = onTheWire;
    std::swap(fromB[0], fromB[2]);
    std::swap(fromB[1], fromB[3]);
    std::ofstream(a->tosserInbound() / "0c0ffee0.pkt", std::ios::binary) << fromB;
    a->toss();
    ASSERT_TRUE(fs::exists(a->doorFlowFile())) << "A's tosser sent A's own line to its door\n"
                                               << a->listing();
    doorA->look(2);
    EXPECT_EQ(occurrences(doorA->wallFile(), text + "\r\n"), 1u) << doorA->wallFile();
    EXPECT_FALSE(fs::exists(a->doorFlowFile())) << "the packet was taken all the same";
}

// B's sysop blocks A's door, then A's whole system: no line of theirs is
// added, and the packets are taken all the same.
TEST_F(TwoBbses, ALineFromABlockedAddressIsNotAdded) {
    doorA->joinTheNetwork();
    const struct {
        std::string blocked;
        std::string text;
    } cases[] = {
        {"blocked=" + a->doorAddress(), "the door is blocked"},
        {"blocked=21:1/999, " + a->address(), "the whole system is blocked"},
    };
    int node = 1;
    for (const auto& each : cases) {
        doorB->joinTheNetwork({each.blocked});
        doorA->callerOn(node, "Mara", "Tallinn");
        doorA->add(node, each.text, false);
        carryFromAToB();
        ASSERT_TRUE(fs::exists(b->doorFlowFile())) << b->listing();
        doorB->look(1);
        EXPECT_FALSE(contains(doorB->wallFile(), each.text)) << each.blocked;
        EXPECT_FALSE(fs::exists(b->doorFlowFile())) << each.blocked;
        ++node;
    }
    // Unblocked, the next line comes in.
    doorB->joinTheNetwork();
    doorA->callerOn(node, "Mara", "Tallinn");
    doorA->add(node, "now it may", false);
    carryFromAToB();
    doorB->look(1);
    EXPECT_EQ(occurrences(doorB->wallFile(), "now it may\r\n"), 1u) << doorB->wallFile();
}

// Eight nodes of A save their lines at the same moment; the tossers run
// once after the batch, as a sysop's event does: every line reaches B
// exactly once.
TEST_F(TwoBbses, EightNodesAddingAtOnceReachTheOtherBbsExactlyOnce) {
    doorA->joinTheNetwork();
    doorB->joinTheNetwork();
    constexpr int nodes = 8;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<std::unique_ptr<ChildProcess>> callers;
    for (int node = 1; node <= nodes; ++node) {
        doorA->callerOn(node, "Caller " + std::to_string(node), "Node " + std::to_string(node));
    }
    for (int node = 1; node <= nodes; ++node) {
        callers.push_back(std::make_unique<ChildProcess>([&, node](ChildReport& report) {
            close(go[1]);  // the parent's alone, or no caller sees the start
            const auto waitForTheOthers = [&] {
                report.say("ready\n");
                pollfd start{go[0], POLLIN, 0};
                poll(&start, 1, 20000);
            };
            Visit done = doorA->visit(
                node, addingSteps("line of node " + std::to_string(node), node % 2 == 0),
                DoorBbs::AfterSteps::doorEnds, waitForTheOthers);
            report.say("steps " + std::to_string(done.stepsTaken) + ", exit code " +
                       std::to_string(done.run.exitCode) + "\n" + done.run.errorOutput);
            return done.stepsTaken == 4 && done.run.exitCode == 0 ? 0 : 1;
        }));
    }
    for (auto& caller : callers) {
        ASSERT_TRUE(caller->waitForReport("ready")) << caller->report();
    }
    close(go[1]);  // every caller chooses at once
    for (auto& caller : callers) {
        EXPECT_EQ(caller->wait(), 0) << caller->report();
    }
    close(go[0]);
    for (int node = 1; node <= nodes; ++node) {
        EXPECT_EQ(occurrences(doorA->wallFile(), "line of node " + std::to_string(node) + "\r\n"),
                  1u);
    }

    carryFromAToB();
    // The sysop's event after the toss takes them in: all eight came in the
    // one packet the one toss wrote for the door's point.
    ProgramResult synced =
        runProgram(builtProgram("tools/kzd-dezi-wall"),
                   {"sync", "--door-dir=" + doorB->doorDir().string()}, dir.path());
    EXPECT_EQ(synced.exitCode, 0) << synced.err;
    EXPECT_TRUE(contains(synced.out, "took 8 lines from 1 packet:\n")) << synced.out;
    DoorBbs::Look onB = doorB->look(1);
    const std::string wallB = doorB->wallFile();
    for (int node = 1; node <= nodes; ++node) {
        EXPECT_EQ(occurrences(wallB, "line of node " + std::to_string(node) + "\r\n"), 1u)
            << "node " << node << "\n"
            << wallB;
        EXPECT_NE(rowWith(onB.wall, "line of node " + std::to_string(node)), "")
            << screenText(onB.wall);
    }
    EXPECT_EQ(occurrences(doorB->logFile(), "Harbour BBS"), static_cast<std::size_t>(nodes))
        << doorB->logFile();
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
