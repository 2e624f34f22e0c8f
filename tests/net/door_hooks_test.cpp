// The network in the door on the bench: a saved add goes out after the wall
// and the log hold it, and the point's mail is on the wall before the main
// screen shows it.
#include <gtest/gtest.h>

#include <fstream>

#include "net/net.h"
#include "net/packet.h"
#include "net/wall_message.h"
#include "tests/app/wall_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string enter = "\r";
const std::string right = "\x1b[C";

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DoorOnTheNetwork : public WallDoorTest {
protected:
    DoorOnTheNetwork() {
        fs::create_directories(dir / "tosser-in");
        fs::create_directories(dir / "outbound");
        dir.write("door/kzd-dezi-net.cnf",
                  "address=21:1/100.1\nuplink=21:1/100\noutbound=" + (dir / "tosser-in").string() +
                      "\ninbound=" + (dir / "outbound").string() + "\nbbs=BBS A\n");
    }
    std::vector<fs::path> packets() const {
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir / "tosser-in")) {
            found.push_back(entry.path());
        }
        return found;
    }
};

TEST_F(DoorOnTheNetwork, ASavedAddGoesOutAfterTheWallAndTheLog) {
    for (bool anonymous : {false, true}) {
        SCOPED_TRACE(anonymous ? "anonymous" : "signed");
        for (const fs::path& packet : packets()) {
            fs::remove(packet);
        }
        std::vector<std::string> keys = {enter, "over the net @X0E\x82", enter, enter};
        if (anonymous) {
            keys.push_back(right);
        }
        keys.push_back(enter);
        EXPECT_EQ(play(keys), 0);
        EXPECT_EQ(wallLine(11), "over the net @X0E\x82");
        EXPECT_NE(logFile().find("Line: over the net @X0E\x82\r\n"), std::string::npos);
        ASSERT_EQ(packets().size(), 1u);
        const std::string bytes = fileBytes(packets()[0]);
        PacketReading packet = readPacket(bytes);
        ASSERT_EQ(packet.messages.size(), 1u);
        EXPECT_NE(packet.messages[0].text.find("\rover the net @X0E\x82\r"), std::string::npos);
        EXPECT_NE(packet.messages[0].text.find(
                      anonymous ? "KZDWALL: 1 A 24/12/2026 04:09 0: 5:BBS A"
                                : "KZDWALL: 1 S 24/12/2026 04:09 9:Ann Other 5:BBS A"),
                  std::string::npos)
            << packet.messages[0].text;
        EXPECT_EQ(bytes.find("Ann Other") == std::string::npos, anonymous);
    }
}

// A tosser's inbound that cannot be written: the caller's add stands, the
// line waits in the spool, and the next visit sends it.
TEST_F(DoorOnTheNetwork, AnOutboundThatCannotBeWrittenLeavesTheAddStanding) {
    fs::remove(dir / "tosser-in");
    EXPECT_EQ(play({enter, "kept", enter, enter, enter}), 0);
    EXPECT_EQ(wallLine(11), "kept");
    EXPECT_NE(logFile().find("Line: kept\r\n"), std::string::npos);
    EXPECT_NE(logFile().find("Network: cannot use the outbound folder"), std::string::npos)
        << logFile();
    EXPECT_TRUE(fs::exists(dir / "door/kzd-dezi-net.spl"));
    fs::create_directories(dir / "tosser-in");
    EXPECT_EQ(play({}), 0);
    EXPECT_FALSE(fs::exists(dir / "door/kzd-dezi-net.spl"));
    ASSERT_EQ(packets().size(), 1u);
    EXPECT_NE(fileBytes(packets()[0]).find("\rkept\r"), std::string::npos);
}

TEST_F(DoorOnTheNetwork, ThePointsMailIsOnTheWallBeforeTheMainScreen) {
    NetSettings b;
    b.address = {21, 1, 101, 1};
    b.uplink = {21, 1, 101, 0};
    b.bbs = "BBS B";
    PacketHeader header;
    header.from = {21, 1, 100, 0};
    header.to = {21, 1, 100, 1};
    const std::string packet =
        packetHeaderBytes(header) +
        packedMessageBytes(wallMessage(b, {"from B @X0Cred", false, "Bob", "24/12/2026", "04:01"},
                                       1, DateTime{2026, 12, 24, 4, 4, 1, 0, 0})) +
        std::string(packetEnd);
    dir.write("pkt/00000001.pkt", packet);
    dir.write("outbound/00010064.pnt/00000001.flo",
              "^" + (dir / "pkt/00000001.pkt").string() + "\n");
    EXPECT_EQ(play({}), 0);
    EXPECT_EQ(wallLine(11), "from B @X0Cred");
    EXPECT_EQ(row(16).substr(6, 10), "from B red");
    EXPECT_NE(logFile().find("Line Received: Handle: Bob  BBS: BBS B  From: 21:1/101.1\r\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "pkt/00000001.pkt"));
}

}  // namespace
