// The wall across two BBSes on one machine, carried by the network software
// their sysops run: each BBS has its own crashmail tosser and binkd mailer,
// linked for the echo KZD_WALL, and its door is a point of its system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ftn_system.h"
#include "tests/support/temp_dir.h"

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

}  // namespace
