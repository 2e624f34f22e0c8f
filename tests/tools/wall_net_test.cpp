// kzd-dezi-wall sync and net, the real binary on the bench's door folder,
// with packets for the door's point made as the tosser leaves them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/packet.h"
#include "net/wall_message.h"
#include "tests/tools/wall_tool_fixture.h"
#include "tools/command_line.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The door folder of Harbour BBS's door, 21:1/100.1, with its tosser's
// inbound and the system's outbound beside it.
class WallToolNet : public WallToolTest {
protected:
    WallToolNet() {
        fs::create_directories(dir / "ftn" / "inbound");
        fs::create_directories(dir / "ftn" / "outbound");
        fs::create_directories(dir / "ftn" / "packets");
    }

    std::string settingsText(const std::string& extra = "") const {
        return "address=21:1/100.1\n"
               "uplink=21:1/100\n"
               "password=kzdpoint\n"
               "outbound=" +
               (dir / "ftn" / "inbound").string() + "\n" +
               "inbound=" + (dir / "ftn" / "outbound").string() + "\n" + "bbs=Harbour BBS\n" +
               extra;
    }
    void joinTheNetwork(const std::string& extra = "") {
        dir.write("door/kzd-dezi-net.cnf", settingsText(extra));
    }
    fs::path flowFile() const { return dir / "ftn" / "outbound" / "00010064.pnt" / "00000001.flo"; }

    // A packet from the tosser, 21:1/100, to the door's point, holding the
    // lines Hilltop BBS's door (21:1/101.1) wrote; named in the point's
    // flow file to be deleted once read.
    fs::path packetFromHilltop(const std::string& name, const std::vector<OutgoingLine>& lines) {
        NetSettings hilltop;
        hilltop.address = {21, 1, 101, 1};
        hilltop.uplink = {21, 1, 101, 0};
        hilltop.bbs = Text("Hilltop BBS");
        PacketHeader header;
        header.from = {21, 1, 100, 0};
        header.to = {21, 1, 100, 1};
        header.year = 2026;
        header.month = 12;
        header.day = 26;
        header.password = "kzdpoint";
        std::string bytes = packetHeaderBytes(header);
        std::uint32_t serial = 0x100;
        for (const OutgoingLine& line : lines) {
            bytes += packedMessageBytes(
                wallMessage(hilltop, line, ++serial, DateTime{2026, 12, 26, 6, 3, 15, 0, 0}));
        }
        bytes += packetEnd;
        fs::path packet = dir / "ftn" / "packets" / name;
        dir.write(fs::relative(packet, dir.path()).string(), bytes);
        fs::create_directories(flowFile().parent_path());
        std::string flow =
            fs::exists(flowFile()) ? dir.read(fs::relative(flowFile(), dir.path()).string()) : "";
        dir.write(fs::relative(flowFile(), dir.path()).string(),
                  flow + "^" + packet.string() + "\n");
        return packet;
    }
};

const OutgoingLine kallesLine{.text = Text("@X0Egreetings from the hill \x8E"),
                              .anonymous = false,
                              .handle = Text("Kalle"),
                              .date = Text("26/12/2026"),
                              .time = Text("03:15")};
const OutgoingLine quietLine{.text = Text("a quiet word"),
                             .anonymous = true,
                             .handle = Text(),
                             .date = Text("26/12/2026"),
                             .time = Text("03:16")};

TEST_F(WallToolNet, WithoutSettingsBothCommandsSaySoAndChangeNothing) {
    const std::string wallBefore = wallFile();
    for (const char* command : {"sync", "net"}) {
        ProgramResult result = wallTool({command});
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_TRUE(contains(result.err, "kzd-dezi-net.cnf")) << command << ": " << result.err;
        EXPECT_EQ(result.out, "") << command;
    }
    EXPECT_EQ(wallFile(), wallBefore);
    EXPECT_EQ(logFile(), "");
}

TEST_F(WallToolNet, AFaultySettingsLineIsNamedByItsNumber) {
    dir.write("door/kzd-dezi-net.cnf", "address=21:1/100.1\nuplink=21:1/100\naddress is what\n");
    for (const char* command : {"sync", "net"}) {
        ProgramResult result = wallTool({command});
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_TRUE(contains(result.err, "line 3")) << command << ": " << result.err;
    }
}

TEST_F(WallToolNet, TheCommandsTakeNoOperandsAndNoListingOptions) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"sync", "now"}, {"net", "--who"}, {"sync", "--format=ansi"}}) {
        ProgramResult result = wallTool(arguments);
        EXPECT_EQ(result.exitCode, wrongCommandLineExit) << arguments[0] << " " << arguments[1];
        EXPECT_TRUE(contains(result.err, "Try 'kzd-dezi-wall --help'")) << result.err;
    }
}

TEST_F(WallToolNet, NetShowsTheSettingsAndWhatWaitsAndChangesNothing) {
    joinTheNetwork("blocked=21:1/999 21:2/5.3\n");
    const fs::path packet = packetFromHilltop("0000abcd.pkt", {kallesLine});
    // A line naming a packet that is not there.
    dir.write(fs::relative(flowFile(), dir.path()).string(),
              dir.read(fs::relative(flowFile(), dir.path()).string()) + "^" +
                  (dir / "ftn" / "packets" / "gone.pkt").string() + "\n");
    const std::string flowBefore = dir.read(fs::relative(flowFile(), dir.path()).string());
    const std::string wallBefore = wallFile();

    ProgramResult result = wallTool({"net"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& part : {
             std::string("address   21:1/100.1\n"),
             std::string("uplink    21:1/100\n"),
             std::string("password  set\n"),
             std::string("echo      \"KZD_WALL\"\n"),
             std::string("bbs       Harbour BBS\n"),
             std::string("blocked   21:1/999 21:2/5.3\n"),
             std::string("spool (kzd-dezi-net.spl): 0 lines wait\n"),
             std::string(flowFile().string()),
             packet.string() + "\", " + std::to_string(fs::file_size(packet)) + " bytes\n",
             std::string("gone.pkt\", not there\n"),
         }) {
        EXPECT_TRUE(contains(result.out, part)) << "no " << part << " in\n" << result.out;
    }
    EXPECT_FALSE(contains(result.out, "kzdpoint")) << "the password is not shown";
    EXPECT_EQ(dir.read(fs::relative(flowFile(), dir.path()).string()), flowBefore);
    EXPECT_TRUE(fs::exists(packet));
    EXPECT_EQ(wallFile(), wallBefore);
}

TEST_F(WallToolNet, SyncTakesTheLinesInAndShowWhoNamesTheirBbs) {
    joinTheNetwork();
    const fs::path packet = packetFromHilltop("0000abce.pkt", {kallesLine, quietLine});

    ProgramResult result = wallTool({"sync"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "took 2 lines from 1 packet:\n")) << result.out;
    EXPECT_TRUE(
        contains(result.out, "  Hilltop BBS (21:1/101.1), Kalle: greetings from the hill Ä\n"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "  Hilltop BBS (21:1/101.1), anonymous: a quiet word\n"))
        << result.out;
    EXPECT_EQ(wallLine(10), kallesLine.text.str());
    EXPECT_EQ(wallLine(11), "a quiet word");
    EXPECT_FALSE(fs::exists(packet));
    EXPECT_TRUE(contains(logFile(), "Hilltop BBS")) << logFile();

    // Each line from Hilltop names it after its who line, the anonymous one
    // too; a line written here names nothing.
    ProgramResult shown = wallTool({"show", "--who"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    const auto whoLineAfter = [&](const std::string& wallLine) {
        const std::size_t at = shown.out.find(wallLine + "\n");
        if (at == std::string::npos) {
            return std::string("no wall line ") + wallLine;
        }
        const std::size_t who = at + wallLine.size() + 1;
        return shown.out.substr(who, shown.out.find('\n', who) - who);
    };
    const std::string kallesWho = whoLineAfter("greetings from the hill \u00C4");
    EXPECT_TRUE(contains(kallesWho, "Handle: Kalle")) << kallesWho;
    EXPECT_TRUE(contains(kallesWho, "Location: Hilltop BBS")) << kallesWho;
    EXPECT_TRUE(kallesWho.ends_with("  From: Hilltop BBS (21:1/101.1)")) << kallesWho;
    const std::string quietWho = whoLineAfter("a quiet word");
    EXPECT_TRUE(contains(quietWho, "Handle: Anonymous")) << quietWho;
    EXPECT_TRUE(quietWho.ends_with("  From: Hilltop BBS (21:1/101.1)")) << quietWho;
    EXPECT_EQ(whoLineAfter("newest "), "who 11");
    EXPECT_FALSE(contains(wallFile(), "From:")) << "the wall file is as it was";
    ProgramResult plain = wallTool({"show"});
    EXPECT_FALSE(contains(plain.out, "Hilltop")) << plain.out;

    // Nothing more waits; the same packet again adds nothing.
    ProgramResult again = wallTool({"sync"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "took 0 lines from 0 packets\n")) << again.out;
    packetFromHilltop("0000abcf.pkt", {kallesLine, quietLine});
    const std::string wallBefore = wallFile();
    ProgramResult replayed = wallTool({"sync"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_TRUE(contains(replayed.out, "took 0 lines from 1 packet\n")) << replayed.out;
    EXPECT_TRUE(contains(replayed.out, "  not taken: ")) << replayed.out;
    EXPECT_EQ(wallFile(), wallBefore);
}

TEST_F(WallToolNet, SyncMovesADamagedPacketAsideAndSaysSo) {
    joinTheNetwork();
    const fs::path packet = packetFromHilltop("0000abd0.pkt", {kallesLine, quietLine});
    // Cut off inside the second message.
    const std::uintmax_t whole = fs::file_size(packet);
    fs::resize_file(packet, whole - 10);

    ProgramResult result = wallTool({"sync"});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_TRUE(contains(result.err, "bad")) << result.err;
    EXPECT_EQ(wallLine(11), kallesLine.text.str()) << "the good message is still taken";
    EXPECT_FALSE(fs::exists(packet));
    EXPECT_FALSE(fs::is_empty(doorFolder() / "bad"));
}

}  // namespace
