// Export, the spool, import and the status: the network's files and the
// wall's, tied together.
#include "net/net.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <set>
#include <variant>

#include "net/net_files.h"
#include "net/packet.h"
#include "net/wall_message.h"
#include "platform/host/posix_support.h"
#include "platform/host_files.h"
#include "platform/platform.h"

namespace {

// The wall as the door keeps it: 11 lines, oldest first, then their 11 who
// lines, each ended by CR LF, in kzd-dezi.dat.
constexpr const char* wallFile = "kzd-dezi.dat";
constexpr int wallLines = 11;
constexpr std::size_t flowFileLimit = 1024 * 1024;
constexpr std::size_t takenFileLimit = takenRecordLimit * 64;
// A busy file older than this was left by a program that died holding it.
constexpr std::time_t deadBusyFileSeconds = 3600;

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// --- The outgoing side ---------------------------------------------------------------

PacketHeader outgoingHeader(const NetSettings& settings) {
    const DateTime now = currentDateTime();
    PacketHeader header;
    header.from = settings.address;
    header.to = settings.uplink;
    header.year = now.year;
    header.month = now.month;
    header.day = now.day;
    header.hour = now.hour;
    header.minute = now.minute;
    header.second = now.second;
    header.password = settings.password;
    return header;
}

std::string packetOf(const NetSettings& settings, std::string_view messages) {
    return packetHeaderBytes(outgoingHeader(settings)) + std::string(messages) +
           std::string(packetEnd);
}

// What the spool holds, its messages' bytes whole; a damaged end is said in
// `problem` and left out.
struct SpoolRead {
    std::string messages;
    int count = 0;
    std::string problem;
    // The file is there but cannot be read: it is left as it is.
    bool unreadable = false;
};

SpoolRead readSpool() {
    SpoolRead spool;
    FileRead file = readSmallFile(netSpoolFileName, packetFileLimit);
    if (file.error == ENOENT) {
        return spool;
    }
    if (file.error != 0) {
        spool.problem = file.problem + "; the lines in it wait there";
        spool.unreadable = true;
        return spool;
    }
    MessagesReading reading = readPackedMessages(file.bytes, false);
    for (const PackedMessage& message : reading.messages) {
        spool.messages += packedMessageBytes(message);
    }
    spool.count = static_cast<int>(reading.messages.size());
    if (!reading.damage.empty()) {
        spool.problem = std::string(netSpoolFileName) + ": " + reading.damage +
                        "; the messages before it are kept";
    }
    return spool;
}

// --- The wall -------------------------------------------------------------------------

std::array<Text, 2 * wallLines> readWall() {
    std::array<Text, 2 * wallLines> wall;
    TextFile file;
    textFileOpen(file, wallFile);
    for (Text& line : wall) {
        line = textFileReadLine(file);
    }
    textFileClose(file);
    return wall;
}

void writeWall(SharedFile& file, const std::array<Text, 2 * wallLines>& wall) {
    std::string bytes;
    for (const Text& line : wall) {
        bytes += line.view();
        bytes += "\r\n";
    }
    sharedFileReplace(file, bytes);
}

// The line becomes wall line 11 and the oldest line leaves, as an add does.
void addLineToWall(std::array<Text, 2 * wallLines>& wall, const IncomingLine& line) {
    std::rotate(wall.begin(), wall.begin() + 1, wall.begin() + wallLines);
    std::rotate(wall.begin() + wallLines, wall.begin() + wallLines + 1, wall.end());
    wall[wallLines - 1] = line.text;
    wall[2 * wallLines - 1] = incomingWhoLine(line);
}

std::string receivedRecord(const IncomingLine& line) {
    return "Line Received: Handle: " +
           (line.anonymous ? std::string("Anonymous") : line.handle.str()) +
           "  BBS: " + line.bbs.str() + "  From: " + ftnAddressText(line.from) + "\r\n" +
           "Date: " + line.date.str() + "  Time: " + line.time.str() + " Line: " + line.text.str() +
           "\r\n";
}

void logProblem(const std::string& problem) { appendLogRecord("Network: " + problem + "\r\n"); }

// --- The taken MSGIDs --------------------------------------------------------------

struct TakenRecord {
    std::vector<std::string> ids;  // oldest first
    std::set<std::string> known;

    void read() {
        FileRead file = readSmallFile(netTakenFileName, takenFileLimit);
        std::string_view bytes = file.bytes;
        while (!bytes.empty()) {
            const std::size_t end = std::min(bytes.find('\n'), bytes.size());
            std::string id(bytes.substr(0, end));
            if (!id.empty() && id.back() == '\r') {
                id.pop_back();
            }
            if (!id.empty() && known.insert(id).second) {
                ids.push_back(id);
            }
            bytes.remove_prefix(std::min(end + 1, bytes.size()));
        }
    }
    void add(const std::string& id) {
        if (known.insert(id).second) {
            ids.push_back(id);
        }
    }
    std::string write() {
        const std::size_t first = ids.size() > takenRecordLimit ? ids.size() - takenRecordLimit : 0;
        std::string bytes;
        for (std::size_t i = first; i < ids.size(); ++i) {
            bytes += ids[i] + "\n";
        }
        return replaceFile(netTakenFileName, bytes);
    }
};

// --- Where the lines taken came from -------------------------------------------------

// One line each: MSGID, address, BBS, text and who line, separated by tabs
// (cleaned text holds none).
constexpr char originSeparator = '\t';
constexpr std::size_t originsFileLimit = originRecordLimit * 512;

struct OriginEntry {
    LineOrigin origin;
    std::string text;
    std::string whoLine;
};

std::vector<OriginEntry> readOrigins() {
    std::vector<OriginEntry> entries;
    FileRead file = readSmallFile(netOriginsFileName, originsFileLimit);
    std::string_view bytes = file.bytes;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        std::vector<std::string_view> fields;
        for (std::size_t at = 0;;) {
            const std::size_t tab = line.find(originSeparator, at);
            fields.push_back(
                line.substr(at, tab == std::string_view::npos ? line.size() - at : tab - at));
            if (tab == std::string_view::npos) {
                break;
            }
            at = tab + 1;
        }
        std::optional<FtnAddress> from =
            fields.size() == 5 ? parseFtnAddress(fields[1]) : std::nullopt;
        if (from) {
            entries.push_back({{Text(fields[2]), *from, std::string(fields[0])},
                               std::string(fields[3]),
                               std::string(fields[4])});
        }
    }
    return entries;
}

std::string writeOrigins(const std::vector<OriginEntry>& entries) {
    const std::size_t first =
        entries.size() > originRecordLimit ? entries.size() - originRecordLimit : 0;
    std::string bytes;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const OriginEntry& entry = entries[i];
        bytes += entry.origin.msgid + originSeparator + ftnAddressText(entry.origin.from) +
                 originSeparator + entry.origin.bbs.str() + originSeparator + entry.text +
                 originSeparator + entry.whoLine + "\n";
    }
    return replaceFile(netOriginsFileName, bytes);
}

// --- The point's mail in the binkley-style outbound -----------------------------------

// The point's folder: "NNNNnnnn.pnt" for net and node in hex.
std::string pointFolder(const NetSettings& settings) {
    return joinPath(settings.inbound,
                    hex(settings.address.net, 4) + hex(settings.address.node, 4) + ".pnt");
}

std::string pointName(const NetSettings& settings) {
    return "0000" + hex(settings.address.point, 4);
}

// Flow files of every flavour: immediate, crash, direct, normal, hold.
constexpr std::array<const char*, 5> flowExtensions = {".ilo", ".clo", ".dlo", ".flo", ".hlo"};

bool endsWithPacketName(std::string_view path) {
    return path.size() > 4 && sameIgnoringCase(path.substr(path.size() - 4), ".pkt");
}

// One line of a flow file: what to do with the file after it is read.
struct FlowLine {
    enum class After : std::uint8_t { keep, erase, truncate, skip };
    After after = After::keep;
    std::string path;
};

FlowLine flowLine(std::string_view text, const std::string& folder) {
    FlowLine line;
    if (text.empty()) {
        line.after = FlowLine::After::skip;
        return line;
    }
    switch (text[0]) {
        case '^':
        case '-':
            line.after = FlowLine::After::erase;
            text.remove_prefix(1);
            break;
        case '#':
            line.after = FlowLine::After::truncate;
            text.remove_prefix(1);
            break;
        case '~':
        case '!': line.after = FlowLine::After::skip; break;
        default: break;
    }
    line.path = joinPath(folder, std::string(text));
    return line;
}

// A packet in the point's own flow file is the door's when it is addressed
// to the door. A header that leaves the zone out (0) is not taken for
// another zone's, and a plain type 2 header, which cannot name a point, is
// the door's when it names the door's node.
bool addressedToDoor(const PacketHeader& header, const FtnAddress& door) {
    const FtnAddress& to = header.to;
    return (to.zone == 0 || to.zone == door.zone) && to.net == door.net && to.node == door.node &&
           (!header.type2Plus || to.point == door.point);
}

std::vector<std::string_view> textLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return lines;
}

// The busy file of the point, taken for the import: a program that dies
// holding it would keep the point's mail from everyone, so it is removed at
// every end of the program, a run-time error's included. The exit chain
// holds plain procedures, so the one that removes it finds it here.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the exit chain's
std::string heldBusyFile;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the exit chain's
ExitProcedure exitBeforeBusyFile = nullptr;

void releaseBusyFile() {
    if (!heldBusyFile.empty()) {
        ::unlink(heldBusyFile.c_str());
        heldBusyFile.clear();
    }
}

void releaseBusyFileAtExit() {
    setExitProcedure(exitBeforeBusyFile);
    releaseBusyFile();
}

// Empty, or why the busy file cannot be had.
std::string takeBusyFile(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            writeAll(fd, pid.data(), pid.size());
            ::close(fd);
            heldBusyFile = path;
            exitBeforeBusyFile = exitProcedure();
            setExitProcedure(releaseBusyFileAtExit);
            return {};
        }
        if (errno != EEXIST) {
            return "cannot make the busy file " + path + ": " + errnoText(errno);
        }
        struct stat st {};
        if (attempt == 0 && ::stat(path.c_str(), &st) == 0 &&
            std::time(nullptr) - st.st_mtime > deadBusyFileSeconds) {
            ::unlink(path.c_str());  // left by a program that died
            continue;
        }
        break;
    }
    return "the point's mail is busy (" + path + " is there): it is taken at the next start";
}

void giveBackBusyFile() {
    releaseBusyFile();
    if (exitProcedure() == releaseBusyFileAtExit) {
        setExitProcedure(exitBeforeBusyFile);
    }
}

class Importer {
public:
    Importer(const NetSettings& settings, ImportReport& report)
        : settings_(settings), report_(report) {}

    // The point's busy file keeps every other importer (another node's start,
    // the tool's sync) and the mailer away from its mail meanwhile; the wall's
    // lock is taken for each packet's lines, so that no node waits long for
    // it while many packets are read.
    void run(const std::vector<std::string>& flowFiles) {
        const std::string busy = joinPath(pointFolder(settings_), pointName(settings_) + ".bsy");
        if (std::string problem = takeBusyFile(busy); !problem.empty()) {
            tell(problem);
            return;
        }
        taken_.read();
        for (const std::string& flow : flowFiles) {
            readFlowFile(flow);
        }
        giveBackBusyFile();
    }

private:
    void tell(const std::string& text) {
        report_.problems.push_back(text);
        logProblem(text);
    }

    void readFlowFile(const std::string& flow) {
        FileRead file = readSmallFile(flow, flowFileLimit);
        if (file.error == ENOENT) {
            return;
        }
        if (file.error != 0) {
            tell(file.problem);
            return;
        }
        std::string remaining;
        const std::string folder = parentFolder(flow);
        for (std::string_view text : textLines(file.bytes)) {
            const FlowLine line = flowLine(text, folder);
            if (line.after == FlowLine::After::skip) {
                if (!text.empty()) {
                    remaining += std::string(text) + "\n";
                }
                continue;
            }
            if (!endsWithPacketName(line.path)) {
                tell(flow + " names " + line.path +
                     ", which is no packet: the door reads packets only (give the door's "
                     "point no packer in the tosser)");
                remaining += std::string(text) + "\n";
                continue;
            }
            if (!readPacketFile(line)) {
                remaining += std::string(text) + "\n";
            }
        }
        const std::string problem = remaining.empty()
                                        ? (::unlink(flow.c_str()) == 0 || errno == ENOENT
                                               ? std::string()
                                               : "cannot remove " + flow + ": " + errnoText(errno))
                                        : replaceFile(flow, remaining);
        if (!problem.empty()) {
            tell(problem);
        }
    }

    // Whether the flow line is done with: false for a packet that cannot be
    // read now, whose line stays for the next time.
    bool readPacketFile(const FlowLine& line) {
        FileRead file = readSmallFile(line.path, packetFileLimit);
        if (file.error == ENOENT) {
            tell("the packet " + line.path + " named in the flow file is not there");
            return true;
        }
        if (file.error != 0 && file.error != EFBIG) {
            tell(file.problem + "; it is tried again at the next start");
            return false;
        }
        ++report_.packetsRead;
        PacketReading packet = file.error == EFBIG ? PacketReading{} : readPacket(file.bytes);
        if (file.error == EFBIG) {
            packet.damage = file.problem;
        }
        if (packet.header && !addressedToDoor(*packet.header, settings_.address)) {
            moveToBad(line.path, "is not the door's: it is addressed to " +
                                     ftnAddressText(packet.header->to) + ", not to " +
                                     ftnAddressText(settings_.address));
            return true;
        }
        std::vector<IncomingLine> lines;
        for (const PackedMessage& message : packet.messages) {
            std::variant<IncomingLine, Refusal> read = readWallMessage(settings_, message);
            if (Refusal* refusal = std::get_if<Refusal>(&read)) {
                report_.refused.push_back("a message " + refusal->reason);
                continue;
            }
            IncomingLine& incoming = std::get<IncomingLine>(read);
            if (taken_.known.contains(incoming.msgid)) {
                report_.refused.push_back("a message taken before (MSGID " + incoming.msgid + ")");
                continue;
            }
            taken_.add(incoming.msgid);
            lines.push_back(std::move(incoming));
        }
        if (!lines.empty()) {
            addToWall(lines);
        }
        if (!packet.damage.empty()) {
            moveToBad(line.path, "is damaged: " + packet.damage + " (" +
                                     std::to_string(packet.messages.size()) +
                                     " whole messages before it read)");
            return true;
        }
        if (line.after == FlowLine::After::erase && ::unlink(line.path.c_str()) != 0) {
            tell("cannot remove " + line.path + ": " + errnoText(errno));
        } else if (line.after == FlowLine::After::truncate &&
                   ::truncate(line.path.c_str(), 0) != 0) {
            tell("cannot truncate " + line.path + ": " + errnoText(errno));
        }
        return true;
    }

    // One change of the wall, as an add makes it: under the wall's lock, the
    // wall read anew and written with the lines, then their MSGIDs kept, then
    // their log records. A MSGID record that cannot be written is reported and
    // the packet still goes, so that its lines are never added twice.
    void addToWall(const std::vector<IncomingLine>& lines) {
        SharedFile file;
        sharedFileLock(file, wallFile);
        std::array<Text, 2 * wallLines> wall = readWall();
        for (const IncomingLine& incoming : lines) {
            addLineToWall(wall, incoming);
        }
        writeWall(file, wall);
        if (std::string problem = taken_.write(); !problem.empty()) {
            tell(problem);
        }
        std::vector<OriginEntry> origins = readOrigins();
        for (const IncomingLine& incoming : lines) {
            origins.push_back({{incoming.bbs, incoming.from, incoming.msgid},
                               incoming.text.str(),
                               incomingWhoLine(incoming).str()});
        }
        if (std::string problem = writeOrigins(origins); !problem.empty()) {
            tell(problem);
        }
        for (const IncomingLine& incoming : lines) {
            appendLogRecord(receivedRecord(incoming));
            report_.taken.push_back(incoming);
        }
        sharedFileUnlock(file);
    }

    // `what` says what is wrong, after the packet's name.
    void moveToBad(const std::string& path, const std::string& what) {
        std::string problem;
        const std::string moved = moveAside(path, netBadFolderName, problem);
        if (moved.empty()) {
            tell("the packet " + path + " " + what + "; it cannot be moved aside: " + problem);
            return;
        }
        report_.movedToBad.push_back(moved);
        tell("the packet " + path + " " + what + "; moved to " + moved);
    }

    const NetSettings& settings_;
    ImportReport& report_;
    TakenRecord taken_;
};

std::vector<std::string> presentFlowFiles(const NetSettings& settings) {
    std::vector<std::string> flows;
    const std::string base = joinPath(pointFolder(settings), pointName(settings));
    for (const char* extension : flowExtensions) {
        struct stat st {};
        const std::string path = base + extension;
        if (::stat(path.c_str(), &st) == 0) {
            flows.push_back(path);
        }
    }
    return flows;
}

std::string problemsText(const std::string& settingsError) {
    std::string text = settingsError;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

ExportResult exportLine(const NetSettings& settings, const OutgoingLine& line) {
    ExportResult result;
    SerialLock lock;
    if (std::string problem = lock.take(netSerialFileName); !problem.empty()) {
        result.outcome = ExportResult::Outcome::failed;
        result.problem = "the line is not sent: " + problem;
        return result;
    }
    std::string serialProblem;
    const std::uint32_t serial = lock.next(serialProblem);
    if (!serialProblem.empty()) {
        result.outcome = ExportResult::Outcome::failed;
        result.problem = "the line is not sent (its MSGID could not be kept): " + serialProblem;
        return result;
    }
    const std::string message =
        packedMessageBytes(wallMessage(settings, line, serial, currentDateTime()));
    SpoolRead spool = readSpool();
    PacketDrop drop = dropPacket(settings.outbound, packetOf(settings, spool.messages + message));
    if (!drop.path.empty()) {
        result.outcome = ExportResult::Outcome::sent;
        result.packet = drop.path;
        if (spool.unreadable) {
            result.problem = spool.problem;
        } else if ((spool.count > 0 || !spool.problem.empty()) && ::unlink(netSpoolFileName) != 0 &&
                   errno != ENOENT) {
            result.problem = "cannot remove the sent spool " + std::string(netSpoolFileName) +
                             ": " + errnoText(errno);
        }
        return result;
    }
    if (spool.unreadable) {
        result.outcome = ExportResult::Outcome::failed;
        result.problem = "the line is not sent (" + drop.problem +
                         ") and cannot wait in the spool (" + spool.problem + ")";
        return result;
    }
    if (std::string problem = replaceFile(netSpoolFileName, spool.messages + message);
        !problem.empty()) {
        result.outcome = ExportResult::Outcome::failed;
        result.problem = "the line is not sent (" + drop.problem +
                         ") and cannot wait in the spool (" + problem + ")";
        return result;
    }
    result.outcome = ExportResult::Outcome::spooled;
    result.problem = drop.problem + "; the line waits in " + netSpoolFileName;
    return result;
}

FlushResult flushSpool(const NetSettings& settings) {
    FlushResult result;
    struct stat st {};
    if (::stat(netSpoolFileName, &st) != 0) {
        return result;
    }
    SerialLock lock;
    if (std::string problem = lock.take(netSerialFileName); !problem.empty()) {
        result.problem = problem;
        return result;
    }
    SpoolRead spool = readSpool();
    result.messages = spool.count;
    result.problem = spool.problem;
    if (spool.count == 0) {
        if (!spool.unreadable) {
            ::unlink(netSpoolFileName);  // empty, or nothing whole in it
        }
        return result;
    }
    PacketDrop drop = dropPacket(settings.outbound, packetOf(settings, spool.messages));
    if (drop.path.empty()) {
        result.problem = drop.problem + "; " + std::to_string(spool.count) +
                         " lines still wait in " + netSpoolFileName;
        return result;
    }
    result.sent = true;
    result.packet = drop.path;
    if (::unlink(netSpoolFileName) != 0 && errno != ENOENT) {
        result.problem = "cannot remove the sent spool " + std::string(netSpoolFileName) + ": " +
                         errnoText(errno);
    }
    return result;
}

ImportReport importInbound(const NetSettings& settings) {
    ImportReport report;
    const std::vector<std::string> flows = presentFlowFiles(settings);
    if (!flows.empty()) {
        Importer(settings, report).run(flows);
    }
    return report;
}

NetSyncReport netSync() {
    NetSyncReport report;
    report.settings = readNetSettings();
    if (!report.settings.present) {
        return report;
    }
    if (!report.settings.settings) {
        logProblem(problemsText(report.settings.error));
        return report;
    }
    const NetSettings& settings = *report.settings.settings;
    report.flush = flushSpool(settings);
    if (!report.flush->problem.empty()) {
        logProblem(report.flush->problem);
    }
    report.import = importInbound(settings);
    return report;
}

void netStartOfVisit() {
    NetSyncReport report = netSync();
    if (!report.settings.error.empty()) {
        reportOffScreen("The network is off: " + problemsText(report.settings.error));
    }
    if (report.flush && !report.flush->problem.empty()) {
        reportOffScreen("Network: " + report.flush->problem);
    }
    if (report.import) {
        for (const std::string& problem : report.import->problems) {
            reportOffScreen("Network: " + problem);
        }
    }
}

void netAfterSavedLine(const OutgoingLine& line) {
    NetSettingsReading reading = readNetSettings();
    if (!reading.present) {
        return;
    }
    std::string problem;
    if (!reading.settings) {
        problem = "the line is not sent, the settings are faulty: " + problemsText(reading.error);
    } else {
        ExportResult result = exportLine(*reading.settings, line);
        problem = result.problem;
    }
    if (!problem.empty()) {
        logProblem(problem);
        reportOffScreen("Network: " + problem);
    }
}

NetStatus netStatus() {
    NetStatus status;
    status.settings = readNetSettings();
    SpoolRead spool = readSpool();
    status.spooled = spool.count;
    status.spoolProblem = spool.problem;
    TakenRecord taken;
    taken.read();
    status.takenCount = taken.ids.size();
    if (!status.settings.settings) {
        return status;
    }
    const NetSettings& settings = *status.settings.settings;
    const std::string base = joinPath(pointFolder(settings), pointName(settings));
    struct stat st {};
    status.busy = ::stat((base + ".bsy").c_str(), &st) == 0;
    std::vector<std::string> flows = presentFlowFiles(settings);
    status.flowFile = flows.empty() ? base + ".flo" : flows.front();
    status.flowFilePresent = !flows.empty();
    for (const std::string& flow : flows) {
        FileRead file = readSmallFile(flow, flowFileLimit);
        if (file.error != 0) {
            status.inboundProblem = file.problem;
            continue;
        }
        for (std::string_view text : textLines(file.bytes)) {
            const FlowLine line = flowLine(text, parentFolder(flow));
            if (line.after == FlowLine::After::skip) {
                continue;
            }
            NetStatus::WaitingPacket packet;
            packet.path = line.path;
            struct stat packetStat {};
            packet.present = ::stat(line.path.c_str(), &packetStat) == 0;
            packet.size = packet.present ? static_cast<std::uint64_t>(packetStat.st_size) : 0;
            status.waiting.push_back(packet);
        }
    }
    return status;
}

std::optional<LineOrigin> networkOrigin(const Text& text, const Text& whoLine) {
    const std::vector<OriginEntry> entries = readOrigins();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->text == text.view() && entry->whoLine == whoLine.view()) {
            return entry->origin;
        }
    }
    return std::nullopt;
}
