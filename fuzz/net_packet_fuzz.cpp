// A packet from the network, any bytes: read as a packet, its messages read
// as wall lines, the text cleaner on the bytes themselves, and the whole
// import onto a door's wall with the bytes after a header addressed to the
// door. Whatever comes: no crash; no line taken is longer than 76 bytes or
// holds a control byte, a clear or a pause; a who line neither; the wall
// changes only by the lines taken, and not at all when none is.
#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>

#include "doorkit/terminal/colour_output.h"
#include "fuzz/door_folder.h"
#include "fuzz/fuzz_check.h"
#include "net/net.h"
#include "net/packet.h"
#include "net/wall_message.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

bool onlyAllowedBytes(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool neitherClearsNorPauses(std::string_view text) {
    char background = ' ';
    for (const ColourStep& step : translateColourText(text, true, background)) {
        if (step.kind == ColourStep::Kind::clear || step.kind == ColourStep::Kind::pause) {
            return false;
        }
    }
    return true;
}

void checkShowable(std::string_view text, std::size_t limit) {
    FUZZ_CHECK(text.size() <= limit);
    FUZZ_CHECK(onlyAllowedBytes(text));
    FUZZ_CHECK(neitherClearsNorPauses(text));
}

void checkLine(const IncomingLine& line) {
    checkShowable(line.text.view(), netLineLength);
    FUZZ_CHECK(!line.text.empty());
    FUZZ_CHECK(!line.anonymous || line.handle.empty());
    checkShowable(line.handle.view(), kludgeFieldLimit);
    checkShowable(line.bbs.view(), kludgeFieldLimit);
    const Text who = incomingWhoLine(line);
    FUZZ_CHECK(onlyAllowedBytes(who.view()));
    FUZZ_CHECK(neitherClearsNorPauses(who.view()));
}

std::string emptyWall() {
    std::string wall;
    for (int i = 0; i < 22; ++i) {
        wall += "old " + std::to_string(i) + "\r\n";
    }
    return wall;
}

std::vector<std::string> wallLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    NetSettings settings;
    settings.address = {21, 1, 100, 1};
    settings.uplink = {21, 1, 100, 0};
    settings.bbs = "BBS A";
    settings.blocked = {{21, 1, 102, 0}};

    checkShowable(cleanIncomingText(bytes).view(), netLineLength);
    checkShowable(cleanIncomingText(bytes, 11).view(), 11);

    PacketReading packet = readPacket(bytes);
    FUZZ_CHECK(packet.header || packet.messages.empty());
    std::vector<IncomingLine> acceptable;
    for (const PackedMessage& message : packet.messages) {
        std::variant<IncomingLine, Refusal> read = readWallMessage(settings, message);
        if (const IncomingLine* line = std::get_if<IncomingLine>(&read)) {
            checkLine(*line);
            FUZZ_CHECK(line->from != settings.address);
            FUZZ_CHECK(!isBlocked(settings, line->from));
        } else {
            FUZZ_CHECK(!std::get<Refusal>(read).reason.empty());
        }
    }

    // The import: the bytes after a header addressed to the door.
    static TempDir dir;
    std::filesystem::create_directories(dir / "outbound/00010064.pnt");
    settings.inbound = (dir / "outbound").string();
    settings.outbound = (dir / "tosser-in").string();
    // Each input on a door folder of its own: the MSGIDs taken by the last
    // one are not this one's.
    std::filesystem::remove_all(dir / "door");
    std::filesystem::create_directories(dir / "door");
    InDoorFolder inDoorFolder(dir);
    std::filesystem::current_path(dir / "door");
    dir.write("door/kzd-dezi.dat", emptyWall());
    dir.write("door/kzd-dezi.log", "");
    PacketHeader header;
    header.from = settings.uplink;
    header.to = settings.address;
    const std::string imported =
        packetHeaderBytes(header) +
        (size >= packetHeaderSize ? bytes.substr(packetHeaderSize) : bytes);
    dir.write("packet.pkt", imported);
    dir.write("outbound/00010064.pnt/00000001.flo", "^" + (dir / "packet.pkt").string() + "\n");

    TestMachine machine;
    ImportReport report;
    const int code = machine.run([&] { report = importInbound(settings); });
    FUZZ_CHECK(code == -1);
    FUZZ_CHECK(!std::filesystem::exists(dir / "packet.pkt"));
    FUZZ_CHECK(!std::filesystem::exists(dir / "outbound/00010064.pnt/00000001.bsy"));
    const std::string wall = dir.read("door/kzd-dezi.dat");
    const std::string log = dir.read("door/kzd-dezi.log");
    FUZZ_CHECK((log.find("Line Received:") != std::string::npos) == !report.taken.empty());
    if (report.taken.empty()) {
        FUZZ_CHECK(wall == emptyWall());
        FUZZ_CHECK(!std::filesystem::exists(dir / "door/kzd-dezi-net.ids"));
        return 0;
    }
    const std::vector<std::string> lines = wallLines(wall);
    FUZZ_CHECK(lines.size() == 22);
    const std::size_t taken = std::min<std::size_t>(report.taken.size(), 11);
    for (std::size_t i = 0; i < taken; ++i) {
        const IncomingLine& line = report.taken[report.taken.size() - taken + i];
        checkLine(line);
        FUZZ_CHECK(lines[11 - taken + i] == line.text.view());
        FUZZ_CHECK(lines[22 - taken + i] == incomingWhoLine(line).view());
    }
    for (std::size_t i = 0; i + taken < 11; ++i) {
        FUZZ_CHECK(lines[i] == "old " + std::to_string(i + taken));
    }
    return 0;
}
