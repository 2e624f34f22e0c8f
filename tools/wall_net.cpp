#include "tools/wall_net.h"

#include <optional>
#include <ostream>
#include <string_view>

#include "app/wall_file.h"
#include "doorkit/terminal/colour_output.h"
#include "net/net.h"
#include "platform/host/cp437.h"
#include "tools/quoted_bytes.h"
#include "tools/wall_tool.h"

namespace {

// What a caller reads of a text from the wall: its printed characters, the
// colour codes taken out, code page 437 as UTF-8 (every byte a glyph, none
// a control of the sysop's terminal).
std::string readable(std::string_view cp437Text) {
    char sentBackground = 0;
    std::string text;
    for (const ColourStep& step :
         translateColourText(cp437Text, false, sentBackground, ClearToken::printedAsWritten)) {
        if (step.kind == ColourStep::Kind::print) {
            for (char c : step.text.view()) {
                text += cp437::toUtf8(static_cast<std::uint8_t>(c));
            }
        }
    }
    return text;
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The settings, or why there are none: a folder without the file has no
// network, which a command on the network reports as its fault.
bool settingsUsable(const NetSettingsReading& reading, std::ostream& err) {
    if (!reading.present) {
        err << wallToolName << ": no " << netSettingsFileName
            << " here: this door shares its wall with no other BBS\n";
        return false;
    }
    if (!reading.settings) {
        std::string_view errors = reading.error;
        while (!errors.empty()) {
            const std::size_t end = errors.find('\n');
            err << wallToolName << ": " << errors.substr(0, end) << "\n";
            errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
        }
        return false;
    }
    return true;
}

std::string addressList(const std::vector<FtnAddress>& addresses) {
    std::string text;
    for (const FtnAddress& address : addresses) {
        text += (text.empty() ? "" : " ") + ftnAddressText(address);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

int runWallSync(std::ostream& out, std::ostream& err) {
    const NetSyncReport report = netSync();
    if (!settingsUsable(report.settings, err)) {
        return networkFault;
    }
    bool fault = false;
    if (report.flush && report.flush->messages > 0) {
        const FlushResult& flush = *report.flush;
        if (flush.sent) {
            out << "sent " << plural(flush.messages, "line", "lines")
                << " that waited in the spool, in " << quotedBytes(flush.packet) << "\n";
        } else {
            err << wallToolName << ": " << plural(flush.messages, "line", "lines")
                << " still wait in the spool: " << flush.problem << "\n";
            fault = true;
        }
    } else if (report.flush && !report.flush->problem.empty()) {
        err << wallToolName << ": " << report.flush->problem << "\n";
        fault = true;
    }
    if (report.import) {
        const ImportReport& import = *report.import;
        out << "took " << plural(import.taken.size(), "line", "lines") << " from "
            << plural(static_cast<std::size_t>(import.packetsRead), "packet", "packets")
            << (import.taken.empty() ? "\n" : ":\n");
        for (const IncomingLine& line : import.taken) {
            out << "  " << readable(line.bbs.view()) << " (" << ftnAddressText(line.from) << "), "
                << (line.anonymous ? "anonymous" : readable(line.handle.view())) << ": "
                << readable(line.text.view()) << "\n";
        }
        for (const std::string& refused : import.refused) {
            out << "  not taken: " << refused << "\n";
        }
        for (const std::string& moved : import.movedToBad) {
            err << wallToolName << ": a damaged packet was moved to " << quotedBytes(moved) << "\n";
            fault = true;
        }
        for (const std::string& problem : import.problems) {
            err << wallToolName << ": " << problem << "\n";
            fault = true;
        }
    }
    return fault ? networkFault : 0;
}

int runWallNet(std::ostream& out, std::ostream& err) {
    const NetStatus status = netStatus();
    if (!settingsUsable(status.settings, err)) {
        return networkFault;
    }
    const NetSettings& settings = *status.settings.settings;
    out << "settings (" << netSettingsFileName << "):\n"
        << "  address   " << ftnAddressText(settings.address) << "\n"
        << "  uplink    " << ftnAddressText(settings.uplink) << "\n"
        << "  password  " << (settings.password.empty() ? "none" : "set") << "\n"
        << "  echo      " << quotedBytes(settings.echo) << "\n"
        << "  outbound  " << quotedBytes(settings.outbound) << " (the tosser's inbound)\n"
        << "  inbound   " << quotedBytes(settings.inbound) << " (the system's outbound)\n"
        << "  bbs       " << readable(settings.bbs.view()) << "\n"
        << "  blocked   " << addressList(settings.blocked) << "\n";
    bool fault = false;
    out << "spool (" << netSpoolFileName
        << "): " << plural(static_cast<std::size_t>(status.spooled), "line waits", "lines wait")
        << "\n";
    if (!status.spoolProblem.empty()) {
        err << wallToolName << ": " << status.spoolProblem << "\n";
        fault = true;
    }
    out << "inbound: flow file " << quotedBytes(status.flowFile)
        << (status.flowFilePresent ? "" : ", not there") << (status.busy ? ", busy" : "") << "\n";
    if (!status.inboundProblem.empty()) {
        err << wallToolName << ": " << status.inboundProblem << "\n";
        fault = true;
    }
    for (const NetStatus::WaitingPacket& packet : status.waiting) {
        out << "  " << quotedBytes(packet.path);
        if (packet.present) {
            out << ", " << plural(packet.size, "byte", "bytes") << "\n";
        } else {
            out << ", not there\n";
        }
    }
    out << "taken before: " << plural(status.takenCount, "line", "lines") << " ("
        << netTakenFileName << ")\n";
    return fault ? networkFault : 0;
}

void nameNetworkBbses(WallFile& wall) {
    for (int line = 1; line <= wallLineCount; ++line) {
        Text& who = wall.line(wallLineCount + line);
        if (std::optional<LineOrigin> origin = networkOrigin(wall.line(line), who)) {
            who += "  @X08From: @X07" + origin->bbs + " (" + ftnAddressText(origin->from) + ")";
        }
    }
}

std::string wallNetUsage() {
    return "sync takes in now the lines other BBSes sent, as the door does at each start\n"
           "(for the sysop's event after a toss): the packets the tosser left for the\n"
           "door's point are read, their lines added to the wall and logged, and the lines\n"
           "that waited in the spool are sent. It prints what it took and from where.\n"
           "\n"
           "net prints what kzd-dezi-net.cnf says (the password only as set or none),\n"
           "how many lines wait in the spool, and the flow file and packets waiting in\n"
           "the inbound. It changes nothing.\n"
           "\n"
           "Both exit with 1 when the folder has no kzd-dezi-net.cnf, when it has a\n"
           "fault, or when sync met a problem (a packet moved to bad/, a folder it\n"
           "cannot read or write); each problem is also in kzd-dezi.log.\n";
}
