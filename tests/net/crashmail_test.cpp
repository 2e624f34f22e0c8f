// The door's packets against a real tosser: Debian's crashmail, set up as
// BBS A's system 21:1/100 with the door as its point 21:1/100.1 and BBS B's
// system 21:1/101 as a link, the wall's echo a pass-through area. What the
// door drops is tossed and forwarded to B; what crashmail leaves for the
// door's point is read back onto the wall byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/net/net_fixture.h"
#include "tests/support/program_process.h"

namespace {

// crashmail on the PATH, or empty.
std::string crashmailProgram() {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline(path, folder, ':');) {
        const fs::path candidate = fs::path(folder) / "crashmail";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Code page 437's upper half and colour codes, each line within 76 bytes.
Text highBytes(unsigned from, unsigned to) {
    std::string bytes = "@X1E";
    for (unsigned c = from; c <= to; ++c) {
        bytes += static_cast<char>(c);
    }
    return Text(bytes + "@X07");
}

class Crashmail : public NetTest {
protected:
    Crashmail() {
        fs::create_directories(dir / "tosser-pkt");
        fs::create_directories(dir / "tosser-tmp");
        fs::create_directories(dir / "tosser-msg");
        const std::string root = dir.path().string();
        dir.write("tosser/crashmail.prefs",
                  "SYSOP \"Sysop A\"\n"
                  "LOGFILE \"" +
                      root +
                      "/tosser/crashmail.log\"\n"
                      "LOGLEVEL 5\n"
                      "DUPEFILE \"" +
                      root +
                      "/tosser/dupes\" 200\n"
                      "DUPEMODE BAD\n"
                      "LOOPMODE LOG\n"
                      "DEFAULTZONE 21\n"
                      "INBOUND \"" +
                      root +
                      "/tosser-in\"\n"
                      "OUTBOUND \"" +
                      root +
                      "/outbound\"\n"
                      "TEMPDIR \"" +
                      root +
                      "/tosser-tmp\"\n"
                      "CREATEPKTDIR \"" +
                      root +
                      "/tosser-tmp\"\n"
                      "PACKETDIR \"" +
                      root +
                      "/tosser-pkt\"\n"
                      "STATSFILE \"" +
                      root +
                      "/tosser/stats\"\n"
                      "AKA 21:1/100.0\n"
                      "DOMAIN \"testnet\"\n"
                      "NODE 21:1/101.0 \"\" \"bpass\"\n"
                      "NODE 21:1/100.1 \"\" \"secret\"\n"
                      "NETMAIL \"NETMAIL\" 21:1/100.0 MSG \"" +
                      root +
                      "/tosser-msg/netmail\"\n"
                      "AREA \"BAD\" 21:1/100.0 MSG \"" +
                      root +
                      "/tosser-msg/bad\"\n"
                      "AREA \"KZD_WALL\" 21:1/100.0\n"
                      "EXPORT 21:1/101.0 21:1/100.1\n");
    }

    // One toss, as the sysop's event runs it; crashmail's log for messages.
    std::string toss() {
        const std::string program = crashmailProgram();
        if (program.empty()) {
            ADD_FAILURE() << "crashmail is not installed (the package list of .ci/run has it)";
            return {};
        }
        ProgramProcess process(
            program, {"SETTINGS", (dir / "tosser/crashmail.prefs").string(), "TOSS"}, dir.path());
        ProgramResult result = process.finish();
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return dir.read("tosser/crashmail.log");
    }

    // The packet a flow file names, its one line "^PATH".
    fs::path packetNamedIn(const fs::path& flow) {
        std::string line = fileBytes(flow);
        EXPECT_EQ(line.front(), '^') << line;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one packet: " << line;
        return line.substr(1);
    }
};

// The door's packets, one signed line and one anonymous, tossed by A's
// crashmail and forwarded to B in a packet of its own: the messages' text and
// kludges as the door wrote them, the tosser's SEEN-BY and PATH added, and
// none for the door's own point.
TEST_F(Crashmail, TossesTheDoorsPacketsAndForwardsThemToTheLink) {
    const OutgoingLine lines[] = {
        {highBytes(0x80, 0xBF), false, "Ann Other", "26/12/2026", "06:03"},
        {highBytes(0xC0, 0xFF), true, "Ann Other", "26/12/2026", "06:04"},
    };
    for (const OutgoingLine& line : lines) {
        ExportResult result;
        onBench([&] { result = exportLine(settings(), line); });
        ASSERT_EQ(result.outcome, ExportResult::Outcome::sent) << result.problem;
    }
    const std::string log = toss();
    EXPECT_NE(log.find("Area KZD_WALL -- 2 messages"), std::string::npos) << log;
    EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
    EXPECT_EQ(packetsIn(dir / "tosser-in").size(), 0u) << "both tossed";
    EXPECT_FALSE(fs::exists(flowFile())) << "the door does not get its own lines back";

    const fs::path forwarded = packetNamedIn(dir / "outbound/00010065.flo");
    PacketReading packet = readPacket(fileBytes(forwarded));
    EXPECT_EQ(packet.damage, "");
    ASSERT_TRUE(packet.header);
    EXPECT_EQ(packet.header->from, systemA);
    EXPECT_EQ(packet.header->to, systemB);
    ASSERT_EQ(packet.messages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& text = packet.messages[i].text;
        EXPECT_NE(text.find("\r" + lines[i].text.str() + "\r"), std::string::npos);
        EXPECT_NE(text.find("\x01"
                            "CHRS: CP437 2\r"),
                  std::string::npos);
        EXPECT_NE(text.find("SEEN-BY: 1/100 101"), std::string::npos) << text;
        // On B's side, the line the door wrote.
        NetSettings b = settingsOfB();
        std::variant<IncomingLine, Refusal> read = readWallMessage(b, packet.messages[i]);
        ASSERT_TRUE(std::holds_alternative<IncomingLine>(read)) << std::get<Refusal>(read).reason;
        EXPECT_EQ(std::get<IncomingLine>(read).text, lines[i].text);
        EXPECT_EQ(std::get<IncomingLine>(read).anonymous, lines[i].anonymous);
    }
    EXPECT_EQ(packet.messages[1].fromName, "Anonymous");
    EXPECT_EQ(packedMessageBytes(packet.messages[1]).find("Ann"), std::string::npos)
        << "the anonymous line carries its writer's handle nowhere";
}

// B's lines as crashmail leaves them for the door's point: read back onto
// the wall exactly, the packet and the flow file gone after.
TEST_F(Crashmail, WhatTheTosserLeavesForThePointIsReadBackExactly) {
    const OutgoingLine lines[] = {
        {highBytes(0x80, 0xBF), false, "Bob", "26/12/2026", "06:01"},
        {highBytes(0xC0, 0xFF), true, "Bob", "26/12/2026", "06:02"},
    };
    std::string messages;
    for (std::uint32_t i = 0; i < 2; ++i) {
        PackedMessage message =
            wallMessage(settingsOfB(), lines[i], 0x100 + i, DateTime{2026, 12, 26, 6, 6, 1, 0, 0});
        // As B's tosser sends it on.
        message.text += "SEEN-BY: 1/101\r\x01PATH: 1/101\r";
        messages += packedMessageBytes(message);
    }
    dir.write("tosser-in/0000b001.pkt", packetOf(systemB, systemA, "bpass", messages));
    const std::string log = toss();
    ASSERT_TRUE(fs::exists(flowFile())) << log;
    const fs::path packet = packetNamedIn(flowFile());
    EXPECT_TRUE(fs::exists(packet));

    ImportReport report;
    onBench([&] { report = importInbound(settings()); });
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    ASSERT_EQ(report.taken.size(), 2u);
    EXPECT_EQ(wallLine(10), lines[0].text.str());
    EXPECT_EQ(wallLine(11), lines[1].text.str());
    EXPECT_EQ(wallLine(21),
              "  @X08Handle: @X07Bob          @X08Location:@X07 BBS B         @X08Date: "
              "@X0726/12/2026  @X08Time: @X0706:01");
    EXPECT_EQ(wallLine(22).find("Bob"), std::string::npos);
    EXPECT_FALSE(fs::exists(packet));
    EXPECT_FALSE(fs::exists(flowFile()));
}

}  // namespace
