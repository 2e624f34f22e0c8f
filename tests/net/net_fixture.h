// The network on the bench: a door folder with its wall and log as the
// current folder, the tosser's inbound (where the door drops its packets)
// and the system's binkley-style outbound (where the tosser leaves the
// door's mail) beside it, the bench's machine for the clock and the wall's
// shared-file operations, and packets of another BBS's door to feed in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/packet.h"
#include "net/wall_message.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace fs = std::filesystem;

// BBS A's door (this one) and BBS B's.
inline const FtnAddress doorA{21, 1, 100, 1};
inline const FtnAddress systemA{21, 1, 100, 0};
inline const FtnAddress doorB{21, 1, 101, 1};
inline const FtnAddress systemB{21, 1, 101, 0};

// BBS B's door, sending to its own system.
inline NetSettings settingsOfB() {
    NetSettings b;
    b.address = doorB;
    b.uplink = systemB;
    b.bbs = "BBS B";
    return b;
}

class NetTest : public ::testing::Test {
protected:
    NetTest() {
        fs::create_directories(dir / "door");
        fs::create_directories(dir / "tosser-in");
        fs::create_directories(dir / "outbound");
        dir.write("door/kzd-dezi.dat", emptyWall());
        dir.write("door/kzd-dezi.log", "");
        previous_ = fs::current_path();
        fs::current_path(dir / "door");
        // 26/12/2026 06:03:15, a Saturday.
        machine.wiring.now = {2026, 12, 26, 6, 6, 3, 15, 0};
    }
    ~NetTest() override { fs::current_path(previous_); }

    static std::string emptyWall() {
        std::string wall;
        for (int i = 0; i < 22; ++i) {
            wall += "\r\n";
        }
        return wall;
    }

    // The settings file's text for BBS A's door.
    std::string settingsText() const {
        return "address=21:1/100.1\nuplink=21:1/100\npassword=secret\noutbound=" +
               (dir / "tosser-in").string() + "\ninbound=" + (dir / "outbound").string() +
               "\nbbs=BBS A\n";
    }
    NetSettings settings() const {
        NetSettingsReading reading = readNetSettingsText(settingsText());
        EXPECT_EQ(reading.error, "");
        return reading.settings.value_or(NetSettings{});
    }

    // The .pkt files in a folder, by name.
    std::vector<fs::path> packetsIn(const fs::path& folder) const {
        std::vector<fs::path> packets;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".pkt") {
                packets.push_back(entry.path());
            }
        }
        std::sort(packets.begin(), packets.end());
        return packets;
    }
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        if (fs::exists(folder)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A message of BBS B's door as its tosser passes it on.
    static std::string messageOfB(const OutgoingLine& line, std::uint32_t serial) {
        return packedMessageBytes(
            wallMessage(settingsOfB(), line, serial, DateTime{2026, 12, 26, 6, 6, 3, 10, 0}));
    }
    // A packet of 26/12/2026 holding `messages`.
    static std::string packetOf(const FtnAddress& from, const FtnAddress& to,
                                std::string_view password, const std::string& messages) {
        PacketHeader header;
        header.from = from;
        header.to = to;
        header.year = 2026;
        header.month = 12;
        header.day = 26;
        header.password = password;
        return packetHeaderBytes(header) + messages + std::string(packetEnd);
    }
    // A packet from A's system to A's door holding `messages`.
    static std::string packetForDoorA(const std::string& messages) {
        return packetOf(systemA, doorA, "secret", messages);
    }

    // The point's folder in the binkley-style outbound and its flow file.
    fs::path pointFolder() const { return dir / "outbound" / "00010064.pnt"; }
    fs::path flowFile() const { return pointFolder() / "00000001.flo"; }
    // Puts a packet where the tosser leaves the door's mail, named in the
    // flow file after `mark` ("^": delete after reading).
    fs::path leaveForDoor(const std::string& name, const std::string& bytes,
                          const std::string& mark = "^") {
        fs::create_directories(dir / "tosser-pkt");
        fs::path packet = dir / "tosser-pkt" / name;
        dir.write(fs::relative(packet, dir.path()).string(), bytes);
        fs::create_directories(pointFolder());
        std::string flow =
            fs::exists(flowFile()) ? dir.read("outbound/00010064.pnt/00000001.flo") : "";
        flow += mark + packet.string() + "\r\n";
        dir.write("outbound/00010064.pnt/00000001.flo", flow);
        return packet;
    }

    // Wall line n (1-22) of the door's wall file.
    std::string wallLine(int n) const {
        const std::string bytes = dir.read("door/kzd-dezi.dat");
        std::size_t start = 0;
        for (int i = 1; i < n; ++i) {
            start = bytes.find("\r\n", start) + 2;
        }
        return bytes.substr(start, bytes.find("\r\n", start) - start);
    }
    std::string logFile() const { return dir.read("door/kzd-dezi.log"); }

    // Runs `body` on the bench's machine; the exit code it ended with, or -1.
    int onBench(const std::function<void()>& body) { return machine.run(body); }

    TempDir dir;
    TestMachine machine;

private:
    fs::path previous_;
};
