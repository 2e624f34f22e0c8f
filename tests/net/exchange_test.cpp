// The network's files on scratch folders: packets dropped in the tosser's
// inbound, the spool when that folder cannot be written, and the point's
// mail taken from the binkley-style outbound onto the wall.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>

#include "tests/net/net_fixture.h"
#include "tests/support/child_process.h"

namespace {

using NetExport = NetTest;
using NetImport = NetTest;

const OutgoingLine signedLine{"hello \x82\xC9 @X0Ewall", false, "Ann Other", "26/12/2026", "06:03"};
const OutgoingLine anonymousLine{"who am I \xB0@X1F", true, "Ann Other", "26/12/2026", "06:04"};

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message without the last bytes of its text and its NUL.
std::string cutShort(const std::string& message) { return message.substr(0, message.size() - 10); }

PacketReading readPacketFile(const fs::path& path) { return readPacket(fileBytes(path)); }

std::string eightHexDotPkt(const fs::path& path) {
    std::string name = path.filename().string();
    EXPECT_EQ(name.size(), 12u) << name;
    EXPECT_EQ(name.substr(8), ".pkt") << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u) << name;
    return name;
}

TEST_F(NetExport, ASavedLineIsOnePacketInTheTossersInboundWithItsOwnMsgid) {
    std::vector<std::string> ids;
    for (const OutgoingLine& line : {signedLine, anonymousLine}) {
        ExportResult result;
        EXPECT_EQ(onBench([&] { result = exportLine(settings(), line); }), -1);
        EXPECT_EQ(result.outcome, ExportResult::Outcome::sent) << result.problem;
        EXPECT_EQ(result.problem, "");
        ASSERT_TRUE(fs::exists(result.packet));
        eightHexDotPkt(result.packet);
        PacketReading packet = readPacketFile(result.packet);
        EXPECT_EQ(packet.damage, "");
        ASSERT_TRUE(packet.header);
        EXPECT_EQ(packet.header->from, doorA);
        EXPECT_EQ(packet.header->to, systemA);
        EXPECT_EQ(packet.header->password, "secret");
        ASSERT_EQ(packet.messages.size(), 1u);
        EXPECT_NE(packet.messages[0].text.find("\r" + line.text.str() + "\r"), std::string::npos);
        ids.push_back(messageId(packet.messages[0]));
    }
    EXPECT_EQ(packetsIn(dir / "tosser-in").size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // The serial goes on from the file, not from the clock.
    const std::string serial = dir.read("door/kzd-dezi-net.seq");
    EXPECT_EQ(ids[1], "21:1/100.1 " + serial.substr(0, 8));
    dir.write("door/kzd-dezi-net.seq", "00000100\n");
    ExportResult result;
    onBench([&] { result = exportLine(settings(), signedLine); });
    EXPECT_EQ(messageId(readPacketFile(result.packet).messages.at(0)), "21:1/100.1 00000101");
    // No temporary file is left beside the packets.
    for (const std::string& name : namesIn(dir / "tosser-in")) {
        EXPECT_EQ(name.substr(8), ".pkt") << name;
    }
}

// A temporary file left by a writer that died is removed by the next write
// in its folder; one whose writer still holds it stays.
TEST_F(NetExport, TemporaryFilesOfDeadWritersAreRemoved) {
    dir.write("tosser-in/.kzd-dezi-0badf00d.tmp", "half a packet");
    dir.write("tosser-in/.kzd-dezi-0000beef.tmp", "being written");
    const int held = ::open((dir / "tosser-in/.kzd-dezi-0000beef.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ExportResult result;
    onBench([&] { result = exportLine(settings(), signedLine); });
    EXPECT_EQ(result.outcome, ExportResult::Outcome::sent);
    EXPECT_FALSE(fs::exists(dir / "tosser-in/.kzd-dezi-0badf00d.tmp"));
    EXPECT_TRUE(fs::exists(dir / "tosser-in/.kzd-dezi-0000beef.tmp"));
    ::close(held);
}

// A name already there, another node's packet of the same second, is never
// written over: the packet takes the next free name.
TEST_F(NetExport, APacketNeverTakesTheNameOfOneThere) {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    char name[16];
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::snprintf(name, sizeof name, "%08x.pkt", now + i);
        dir.write(std::string("tosser-in/") + name, "another node's");
    }
    ExportResult result;
    onBench([&] { result = exportLine(settings(), signedLine); });
    ASSERT_EQ(result.outcome, ExportResult::Outcome::sent) << result.problem;
    EXPECT_EQ(packetsIn(dir / "tosser-in").size(), 4u);
    for (const fs::path& packet : packetsIn(dir / "tosser-in")) {
        if (packet != fs::path(result.packet)) {
            EXPECT_EQ(fileBytes(packet), "another node's");
        }
    }
}

// Eight nodes saving lines at the same moment: every line in a packet of its
// own, none written over, every MSGID different.
TEST_F(NetExport, NodesSavingAtOnceNeverShareANameOrAMsgid) {
    constexpr int nodes = 8;
    constexpr int linesEach = 5;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int node = 0; node < nodes; ++node) {
        children.push_back(std::make_unique<ChildProcess>([&, node](ChildReport& report) {
            // The other nodes really hold the lock meanwhile: a wait for it
            // takes real time here.
            machine.wiring.onWait = [](unsigned ms) { ::usleep(ms * 1000); };
            for (int i = 0; i < linesEach; ++i) {
                OutgoingLine line = signedLine;
                line.text = Text("node " + std::to_string(node) + " line " + std::to_string(i));
                ExportResult result;
                if (onBench([&] { result = exportLine(settings(), line); }) != -1 ||
                    result.outcome != ExportResult::Outcome::sent) {
                    report.say(result.problem);
                    return 1;
                }
            }
            return 0;
        }));
    }
    for (const std::unique_ptr<ChildProcess>& child : children) {
        EXPECT_EQ(child->wait(), 0) << child->report();
    }
    std::set<std::string> texts;
    std::set<std::string> ids;
    const std::vector<fs::path> packets = packetsIn(dir / "tosser-in");
    EXPECT_EQ(packets.size(), static_cast<std::size_t>(nodes * linesEach));
    for (const fs::path& path : packets) {
        PacketReading packet = readPacketFile(path);
        EXPECT_EQ(packet.damage, "");
        for (const PackedMessage& message : packet.messages) {
            std::variant<IncomingLine, Refusal> read = readWallMessage(settingsOfB(), message);
            ASSERT_TRUE(std::holds_alternative<IncomingLine>(read));
            texts.insert(std::get<IncomingLine>(read).text.str());
            ids.insert(messageId(message));
        }
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(nodes * linesEach));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(nodes * linesEach));
}

// A folder that cannot be written keeps the lines in the spool, in order,
// each with its MSGID; the next start sends them in one packet, once.
TEST_F(NetExport, LinesWaitInTheSpoolAndGoOutOnceAtTheNextStart) {
    fs::remove_all(dir / "tosser-in");
    std::vector<ExportResult> results(2);
    onBench([&] {
        results[0] = exportLine(settings(), signedLine);
        results[1] = exportLine(settings(), anonymousLine);
    });
    for (const ExportResult& result : results) {
        EXPECT_EQ(result.outcome, ExportResult::Outcome::spooled);
        EXPECT_EQ(result.problem, "cannot use the outbound folder " + (dir / "tosser-in").string() +
                                      ": No such file or directory; the line waits in "
                                      "kzd-dezi-net.spl");
    }
    NetStatus status;
    onBench([&] { status = netStatus(); });
    EXPECT_EQ(status.spooled, 2);

    // Still no folder: the flush keeps them.
    FlushResult flush;
    onBench([&] { flush = flushSpool(settings()); });
    EXPECT_FALSE(flush.sent);
    EXPECT_EQ(flush.messages, 2);
    EXPECT_TRUE(fs::exists(dir / "door/kzd-dezi-net.spl"));

    std::vector<std::string> spooledIds;
    for (const PackedMessage& message :
         readPackedMessages(dir.read("door/kzd-dezi-net.spl"), false).messages) {
        spooledIds.push_back(messageId(message));
    }
    fs::create_directories(dir / "tosser-in");
    onBench([&] { flush = flushSpool(settings()); });
    EXPECT_TRUE(flush.sent) << flush.problem;
    EXPECT_EQ(flush.problem, "");
    EXPECT_FALSE(fs::exists(dir / "door/kzd-dezi-net.spl"));
    ASSERT_EQ(packetsIn(dir / "tosser-in").size(), 1u);
    PacketReading packet = readPacketFile(packetsIn(dir / "tosser-in")[0]);
    EXPECT_EQ(packet.damage, "");
    ASSERT_EQ(packet.messages.size(), 2u);
    EXPECT_NE(packet.messages[0].text.find(signedLine.text.str()), std::string::npos);
    EXPECT_NE(packet.messages[1].text.find(anonymousLine.text.str()), std::string::npos);
    // Each keeps the MSGID it was given when it was saved.
    ASSERT_EQ(spooledIds.size(), 2u);
    EXPECT_EQ(messageId(packet.messages[0]), spooledIds[0]);
    EXPECT_EQ(messageId(packet.messages[1]), spooledIds[1]);
    EXPECT_NE(spooledIds[0], spooledIds[1]);

    onBench([&] { flush = flushSpool(settings()); });
    EXPECT_EQ(flush.messages, 0);
    EXPECT_EQ(packetsIn(dir / "tosser-in").size(), 1u) << "never sent twice";
}

// With lines in the spool, the next saved line takes them along, behind
// them, once the folder can be written again.
TEST_F(NetExport, TheNextSavedLineTakesTheSpoolAlong) {
    fs::remove_all(dir / "tosser-in");
    onBench([&] { exportLine(settings(), signedLine); });
    fs::create_directories(dir / "tosser-in");
    ExportResult result;
    onBench([&] { result = exportLine(settings(), anonymousLine); });
    EXPECT_EQ(result.outcome, ExportResult::Outcome::sent);
    EXPECT_FALSE(fs::exists(dir / "door/kzd-dezi-net.spl"));
    PacketReading packet = readPacketFile(result.packet);
    ASSERT_EQ(packet.messages.size(), 2u);
    EXPECT_NE(packet.messages[0].text.find(signedLine.text.str()), std::string::npos);
}

// A spool that cannot be read (here a folder in its place) is never written
// over nor removed: what it holds may be lines not sent yet.
TEST_F(NetExport, ASpoolThatCannotBeReadIsLeftAsItIs) {
    dir.write("door/kzd-dezi-net.spl/inside", "kept");
    ExportResult result;
    onBench([&] { result = exportLine(settings(), signedLine); });
    EXPECT_EQ(result.outcome, ExportResult::Outcome::sent);
    EXPECT_NE(result.problem.find("the lines in it wait there"), std::string::npos)
        << result.problem;
    fs::remove_all(dir / "tosser-in");
    onBench([&] { result = exportLine(settings(), signedLine); });
    EXPECT_EQ(result.outcome, ExportResult::Outcome::failed);
    EXPECT_NE(result.problem.find("cannot wait in the spool"), std::string::npos) << result.problem;
    FlushResult flush;
    onBench([&] { flush = flushSpool(settings()); });
    EXPECT_FALSE(flush.sent);
    EXPECT_EQ(dir.read("door/kzd-dezi-net.spl/inside"), "kept");
}

TEST_F(NetImport, LinesOfAnotherBbsJoinTheWallInPacketOrderWithTheirLogRecords) {
    dir.write("door/kzd-dezi.dat", [] {
        std::string wall;
        for (int i = 1; i <= 11; ++i) {
            wall += "line " + std::to_string(i) + "\r\n";
        }
        for (int i = 1; i <= 11; ++i) {
            wall += "who " + std::to_string(i) + "\r\n";
        }
        return wall;
    }());
    const fs::path first = leaveForDoor("00000001.pkt", packetForDoorA(messageOfB(signedLine, 1)));
    const fs::path second =
        leaveForDoor("00000002.pkt", packetForDoorA(messageOfB(anonymousLine, 2)));
    ImportReport report;
    EXPECT_EQ(onBench([&] { report = importInbound(settings()); }), -1);
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    EXPECT_EQ(report.packetsRead, 2);
    ASSERT_EQ(report.taken.size(), 2u);
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(wallLine(i), "line " + std::to_string(i + 2));
        EXPECT_EQ(wallLine(11 + i), "who " + std::to_string(i + 2));
    }
    EXPECT_EQ(wallLine(10), signedLine.text.str());
    EXPECT_EQ(wallLine(11), anonymousLine.text.str());
    EXPECT_EQ(wallLine(21),
              "  @X08Handle: @X07Ann Other    @X08Location:@X07 BBS B         @X08Date: "
              "@X0726/12/2026  @X08Time: @X0706:03");
    EXPECT_EQ(wallLine(22),
              "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous     @X08Date: "
              "@X0726/12/2026  @X08Time: @X0706:04");
    EXPECT_EQ(logFile(),
              "Line Received: Handle: Ann Other  BBS: BBS B  From: 21:1/101.1\r\n"
              "Date: 26/12/2026  Time: 06:03 Line: " +
                  signedLine.text.str() +
                  "\r\n"
                  "Line Received: Handle: Anonymous  BBS: BBS B  From: 21:1/101.1\r\n"
                  "Date: 26/12/2026  Time: 06:04 Line: " +
                  anonymousLine.text.str() + "\r\n");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(flowFile())) << "every line of it done";
    EXPECT_FALSE(fs::exists(pointFolder() / "00000001.bsy"));
    EXPECT_EQ(dir.read("door/kzd-dezi-net.ids"), "21:1/101.1 00000001\n21:1/101.1 00000002\n");
    // No file on this BBS holds the anonymous writer's handle: it never came.
    EXPECT_EQ(wallLine(22).find("Ann"), std::string::npos);
    const std::string origins = dir.read("door/kzd-dezi-net.who");
    EXPECT_EQ(origins.substr(origins.rfind('\n', origins.size() - 2)).find("Ann"),
              std::string::npos);

    // Where each came from, for the tools; a line of this BBS came from nowhere.
    std::optional<LineOrigin> origin;
    std::optional<LineOrigin> anonymousOrigin;
    std::optional<LineOrigin> local;
    onBench([&] {
        origin = networkOrigin(Text(wallLine(10)), Text(wallLine(21)));
        anonymousOrigin = networkOrigin(Text(wallLine(11)), Text(wallLine(22)));
        local = networkOrigin(Text(wallLine(9)), Text(wallLine(20)));
    });
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->bbs, "BBS B");
    EXPECT_EQ(origin->from, doorB);
    EXPECT_EQ(origin->msgid, "21:1/101.1 00000001");
    ASSERT_TRUE(anonymousOrigin);
    EXPECT_EQ(anonymousOrigin->bbs, "BBS B");
    EXPECT_FALSE(local);
}

TEST_F(NetImport, OwnLinesBlockedAddressesOtherEchoesAndRepeatsChangeNothing) {
    NetSettings own;
    own.address = doorA;
    own.uplink = systemA;
    own.bbs = "BBS A";
    NetSettings blocked = settingsOfB();
    blocked.address = {21, 1, 102, 1};
    NetSettings otherEcho = settingsOfB();
    otherEcho.echo = "OTHER";
    const DateTime when{2026, 12, 26, 6, 6, 3, 0, 0};
    const std::string messages = packedMessageBytes(wallMessage(own, signedLine, 9, when)) +
                                 packedMessageBytes(wallMessage(blocked, signedLine, 9, when)) +
                                 packedMessageBytes(wallMessage(otherEcho, signedLine, 9, when)) +
                                 messageOfB(signedLine, 5);
    dir.write("door/kzd-dezi-net.cnf", "");
    leaveForDoor("00000001.pkt", packetForDoorA(messages));
    leaveForDoor("00000002.pkt", packetForDoorA(messageOfB(signedLine, 5)));
    NetSettings settingsWithBlock = settings();
    settingsWithBlock.blocked = {{21, 1, 102, 0}};
    ImportReport report;
    onBench([&] { report = importInbound(settingsWithBlock); });
    EXPECT_EQ(report.taken.size(), 1u);
    EXPECT_EQ(report.refused,
              (std::vector<std::string>{"a message from this BBS's door",
                                        "a message from 21:1/102.1, which is blocked",
                                        "a message of the echo OTHER, not KZD_WALL",
                                        "a message taken before (MSGID 21:1/101.1 00000005)"}));
    EXPECT_EQ(wallLine(11), signedLine.text.str());
    EXPECT_EQ(wallLine(10), "");
    // Once more, from a later visit: taken before, nothing changes.
    const std::string wallBefore = dir.read("door/kzd-dezi.dat");
    const std::string logBefore = logFile();
    leaveForDoor("00000003.pkt", packetForDoorA(messageOfB(signedLine, 5)));
    onBench([&] { report = importInbound(settingsWithBlock); });
    EXPECT_EQ(report.taken.size(), 0u);
    EXPECT_EQ(dir.read("door/kzd-dezi.dat"), wallBefore);
    EXPECT_EQ(logFile(), logBefore);
}

// A damaged packet gives its good messages, is moved to bad/ and reported in
// the log; the packets after it are read as ever.
TEST_F(NetImport, ADamagedPacketIsMovedAsideAfterItsGoodMessages) {
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t taken;
        std::string damage;
    };
    const std::string whole = packetForDoorA(messageOfB(signedLine, 1));
    const std::string header = whole.substr(0, packetHeaderSize);
    const std::string good = messageOfB(signedLine, 1);
    std::string otherDoor = whole;
    otherDoor[52] = 2;  // to point 2
    const Case cases[] = {
        {"short header", header.substr(0, 30), 0, "the packet header is cut off"},
        {"message cut off", header + good + cutShort(messageOfB(anonymousLine, 2)), 1,
         "message 2 is cut off in its text"},
        {"no end mark", header + good, 1, "the packet ends without its end mark"},
        {"not the door's", otherDoor, 0, "it is addressed to 21:1/100.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "door/bad");
        fs::remove(dir / "door/kzd-dezi-net.ids");
        dir.write("door/kzd-dezi.log", "");
        const fs::path packet = leaveForDoor("0000000a.pkt", c.bytes);
        const fs::path after =
            leaveForDoor("0000000b.pkt", packetForDoorA(messageOfB(anonymousLine, 7)));
        ImportReport report;
        EXPECT_EQ(onBench([&] { report = importInbound(settings()); }), -1);
        EXPECT_EQ(report.taken.size(), c.taken + 1);
        ASSERT_EQ(report.movedToBad.size(), 1u);
        EXPECT_EQ(fileBytes(report.movedToBad[0]), c.bytes);
        EXPECT_EQ(namesIn(dir / "door/bad"), std::vector<std::string>{"0000000a.pkt"});
        EXPECT_FALSE(fs::exists(packet));
        EXPECT_FALSE(fs::exists(after));
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_NE(report.problems[0].find(c.damage), std::string::npos)
            << report.problems[0] << " for " << c.damage;
        EXPECT_NE(logFile().find("Network: the packet " + packet.string()), std::string::npos)
            << logFile();
    }
}

// Headers that cannot say all of the door's address, in the point's own
// flow file: a plain type 2 one (no points) and one without zones.
TEST_F(NetImport, HeadersThatLeaveOutThePointOrTheZoneAreTheDoors) {
    std::string plain = packetForDoorA(messageOfB(signedLine, 1));
    plain[40] = plain[41] = plain[44] = plain[45] = 0;  // no capability word
    plain[52] = plain[53] = 0;
    std::string noZone = packetForDoorA(messageOfB(signedLine, 2));
    noZone[48] = noZone[49] = 0;
    leaveForDoor("00000001.pkt", plain);
    leaveForDoor("00000002.pkt", noZone);
    ImportReport report;
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.taken.size(), 2u);
    EXPECT_EQ(report.movedToBad, std::vector<std::string>{});
}

// The mailer or the tosser at work on the point's mail: nothing is taken
// until the next time.
TEST_F(NetImport, ABusyPointIsLeftForTheNextTime) {
    const fs::path packet = leaveForDoor("00000001.pkt", packetForDoorA(messageOfB(signedLine, 1)));
    dir.write("outbound/00010064.pnt/00000001.bsy", "1234\n");
    ImportReport report;
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.taken.size(), 0u);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("busy"), std::string::npos);
    EXPECT_TRUE(fs::exists(packet));
    EXPECT_TRUE(fs::exists(flowFile()));
    EXPECT_EQ(dir.read("outbound/00010064.pnt/00000001.bsy"), "1234\n") << "not ours to remove";
    fs::remove(pointFolder() / "00000001.bsy");
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.taken.size(), 1u);
}

// What each flow line says is done with its file; lines the door does not
// read stay in the flow file.
TEST_F(NetImport, EachFlowLineIsDoneAsItsMarkSays) {
    const fs::path kept =
        leaveForDoor("00000001.pkt", packetForDoorA(messageOfB(signedLine, 1)), "");
    const fs::path truncated =
        leaveForDoor("00000002.pkt", packetForDoorA(messageOfB(signedLine, 2)), "#");
    const fs::path sent =
        leaveForDoor("00000003.pkt", packetForDoorA(messageOfB(signedLine, 3)), "~");
    const fs::path bundle = leaveForDoor("00000004.su0", "an archive", "^");
    ImportReport report;
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.taken.size(), 2u);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(fs::file_size(truncated), 0u);
    EXPECT_TRUE(fs::exists(bundle));
    EXPECT_EQ(dir.read("outbound/00010064.pnt/00000001.flo"),
              "~" + sent.string() + "\n^" + bundle.string() + "\n");
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("which is no packet"), std::string::npos);
}

// A packet that cannot be read now (here a folder in its place) keeps its
// line for the next time; one that is not there any more loses it.
TEST_F(NetImport, APacketThatCannotBeReadNowKeepsItsFlowLine) {
    fs::create_directories(dir / "tosser-pkt/00000001.pkt");
    fs::create_directories(pointFolder());
    const std::string unreadable = "^" + (dir / "tosser-pkt/00000001.pkt").string();
    dir.write("outbound/00010064.pnt/00000001.flo",
              unreadable + "\n^" + (dir / "tosser-pkt/00000002.pkt").string() + "\n");
    ImportReport report;
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.problems.size(), 2u);
    EXPECT_EQ(dir.read("outbound/00010064.pnt/00000001.flo"), unreadable + "\n");
}

// The door's start and the tool's sync: no settings file, nothing at all;
// a faulty one, a record in the log and nothing else.
TEST_F(NetTest, ASyncDoesNothingWithoutSettingsAndReportsFaultyOnes) {
    leaveForDoor("00000001.pkt", packetForDoorA(messageOfB(signedLine, 1)));
    NetSyncReport report;
    onBench([&] { report = netSync(); });
    EXPECT_FALSE(report.settings.present);
    EXPECT_TRUE(fs::exists(flowFile()));
    EXPECT_EQ(logFile(), "");
    EXPECT_EQ(namesIn(dir / "door"), (std::vector<std::string>{"kzd-dezi.dat", "kzd-dezi.log"}));

    dir.write("door/kzd-dezi-net.cnf", "address=21:1/100.1\nbogus\n");
    onBench([&] { report = netSync(); });
    EXPECT_TRUE(report.settings.present);
    EXPECT_FALSE(report.import);
    EXPECT_NE(logFile().find("Network: kzd-dezi-net.cnf line 2:"), std::string::npos) << logFile();

    dir.write("door/kzd-dezi-net.cnf", settingsText());
    onBench([&] { report = netSync(); });
    ASSERT_TRUE(report.import);
    EXPECT_EQ(report.import->taken.size(), 1u);
    EXPECT_EQ(wallLine(11), signedLine.text.str());
}

TEST_F(NetTest, TheStatusSaysWhatWaits) {
    dir.write("door/kzd-dezi-net.cnf", settingsText());
    leaveForDoor("00000001.pkt", packetForDoorA(messageOfB(signedLine, 1)));
    leaveForDoor("00000002.pkt", "", "~");
    NetStatus status;
    onBench([&] { status = netStatus(); });
    ASSERT_TRUE(status.settings.settings);
    EXPECT_EQ(status.flowFile, flowFile().string());
    EXPECT_TRUE(status.flowFilePresent);
    EXPECT_FALSE(status.busy);
    ASSERT_EQ(status.waiting.size(), 1u);
    EXPECT_TRUE(status.waiting[0].present);
    EXPECT_GT(status.waiting[0].size, packetHeaderSize);
    EXPECT_EQ(status.spooled, 0);
    EXPECT_EQ(status.takenCount, 0u);
}

}  // namespace
