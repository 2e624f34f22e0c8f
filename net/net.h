// The wall across BBSes. The door is a point of its BBS's FTN system: each
// line saved here goes out as one echomail message in a packet dropped in
// the tosser's inbound, and the lines of the other BBSes come back in the
// packets the tosser leaves for the door's point in the system's
// binkley-style outbound. The tosser routes the echo, a mailer carries it;
// the door only reads and writes packets in folders.
//
// Everything here works in the current folder, the door's folder, where the
// wall (kzd-dezi.dat), its log (kzd-dezi.log) and the files below live. A
// folder without kzd-dezi-net.cnf has no network: nothing here then reads or
// writes any file.
//
// Nothing here ends the program over a network folder or packet: a failure
// is given back (and, in the door, reported) and the visit goes on. Only the
// wall and its log are changed through the platform's shared-file
// operations, as every change of the wall is, and fail as they do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

// --- Files of the door's folder -------------------------------------------------

// The network's settings: NAME=VALUE lines (see readNetSettingsText).
inline constexpr const char* netSettingsFileName = "kzd-dezi-net.cnf";
// Messages that could not be dropped in the outbound folder yet, in the order
// they were saved; written out at the next start (flushSpool).
inline constexpr const char* netSpoolFileName = "kzd-dezi-net.spl";
// The last serial number given to a message's MSGID, under its own lock.
inline constexpr const char* netSerialFileName = "kzd-dezi-net.seq";
// The MSGIDs of the lines taken from the network, the newest last, at most
// takenRecordLimit of them: a line that comes round again is not added twice.
inline constexpr const char* netTakenFileName = "kzd-dezi-net.ids";
// Where the lines taken from the network came from, the newest last, at most
// originRecordLimit of them: what the tools show of a wall line's BBS.
inline constexpr const char* netOriginsFileName = "kzd-dezi-net.who";
// Where a damaged packet is moved, in the door's folder.
inline constexpr const char* netBadFolderName = "bad";

inline constexpr std::size_t takenRecordLimit = 4096;
inline constexpr std::size_t originRecordLimit = 64;
// The echo's tag when the settings name none.
inline constexpr const char* defaultEchoTag = "KZD_WALL";

// --- Addresses --------------------------------------------------------------------

// An FTN address zone:net/node.point; point 0 is the node itself.
struct FtnAddress {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;

    friend bool operator==(const FtnAddress&, const FtnAddress&) = default;
};

// "zone:net/node" or "zone:net/node.point", each part decimal from 0 to
// 65535 (zone from 1), nothing before or after (no "@domain"). Nothing for
// anything else.
std::optional<FtnAddress> parseFtnAddress(std::string_view text);
// "21:1/101.1"; the point is left out when it is 0: "21:1/100".
std::string ftnAddressText(const FtnAddress& address);

// --- Settings ---------------------------------------------------------------------

// kzd-dezi-net.cnf, read through the shared NAME=VALUE line reader:
//   address   the door's own address, a point of the BBS's system (required)
//   uplink    the BBS's system address, the tosser's (required)
//   password  the packet password the tosser expects from the door, at most
//             8 characters (optional: none)
//   echo      the echo's tag (optional: KZD_WALL)
//   outbound  the folder the door drops its packets in: the tosser's
//             inbound (required)
//   inbound   the system's binkley-style outbound for the door's zone, where
//             the tosser leaves the door's mail (required)
//   bbs       the BBS's name as the other BBSes show it, UTF-8 or ASCII, at
//             most 30 characters of code page 437 (required)
//   blocked   addresses whose lines are never taken, separated by blanks or
//             commas; may be given on several lines. A node's address
//             (no point, or point 0) blocks the node and all its points.
// Names are matched without regard to case; each may be given once (but
// blocked). Folders are host paths; a relative one is taken from the door's
// folder.
struct NetSettings {
    FtnAddress address;
    FtnAddress uplink;
    std::string password;
    std::string echo = defaultEchoTag;
    std::string outbound;
    std::string inbound;
    Text bbs;  // code page 437
    std::vector<FtnAddress> blocked;
};

struct NetSettingsReading {
    bool present = false;                 // the file is there
    std::optional<NetSettings> settings;  // when present and without a fault
    // Every fault, one line each: a bad line "kzd-dezi-net.cnf line N: ...",
    // a missing field "kzd-dezi-net.cnf: ...", a file that cannot be read.
    std::string error;
};

NetSettingsReading readNetSettingsText(std::string_view text);
// From the door's folder. An absent file is no network and no error.
NetSettingsReading readNetSettings();

// Whether lines written at `from` are refused by the settings' blocked list.
bool isBlocked(const NetSettings& settings, const FtnAddress& from);

// --- A wall line as the network carries it ------------------------------------------

// A line saved on this BBS, to be sent.
struct OutgoingLine {
    Text text;  // as the caller typed it, colour codes and all
    bool anonymous = false;
    Text handle;  // the writer's; empty, and never sent, for an anonymous line
    Text date;    // DD/MM/YYYY, as the who line shows it
    Text time;    // HH:MM
};

// A line that came from another BBS, cleaned (cleanIncomingText).
struct IncomingLine {
    Text text;
    bool anonymous = false;
    Text handle;  // empty for an anonymous line
    Text bbs;
    FtnAddress from;    // the writer's door, from the MSGID
    std::string msgid;  // "21:1/100.1 0000002a"
    Text date;
    Text time;
};

// The longest line a caller may write on the wall.
constexpr std::size_t netLineLength = 76;

// Outside text as the wall may hold it: code page 437 characters and the
// wall's colour codes only. Control bytes (below 20h, 7Fh; the pause byte
// among them) are taken out, the text is cut to `limit` bytes, then every
// clear-screen token ("@CLS@" in any case, with or without a format) is
// taken out. The result is never longer than `limit`, and no colour output
// finds a clear or a pause in it.
Text cleanIncomingText(std::string_view bytes, std::size_t limit = netLineLength);

// The who line of a line from another BBS: the handle (11 columns) and, in
// the location's place, the BBS (13 columns), or the anonymous form; the
// date and time it was written.
Text incomingWhoLine(const IncomingLine& line);

// --- Export -------------------------------------------------------------------------

struct ExportResult {
    enum class Outcome : std::uint8_t {
        noNetwork,  // no settings file: nothing done
        sent,       // in a packet in `outbound` (with what the spool held)
        spooled,    // waiting in the spool: the folder could not be written
        failed,     // settings faulty, or neither outbound nor spool written
    };
    Outcome outcome = Outcome::noNetwork;
    std::string packet;  // the packet's host path, when sent
    // Why not sent; when sent, what went wrong beside it (a spool that could
    // not be read or removed); empty when all went well. One sentence.
    std::string problem;
};

// One saved line out as an echomail message: a serial number taken for its
// MSGID, then a packet with what the spool held and this message dropped in
// `outbound`, the spool emptied; when that fails, the message goes on the
// end of the spool instead. Run after the wall and the log are written.
ExportResult exportLine(const NetSettings& settings, const OutgoingLine& line);

struct FlushResult {
    int messages = 0;     // how many the spool held
    bool sent = false;    // all of them now in a packet in `outbound`
    std::string packet;   // its host path
    std::string problem;  // why they still wait (or the spool is unreadable)
};
// The spooled messages in one packet in `outbound`, then the spool removed.
// An empty or missing spool does nothing. A message is never sent twice
// under two MSGIDs: one sent again after a crash between the drop and the
// spool's removal carries its first MSGID, which the tosser's dupe check
// drops.
FlushResult flushSpool(const NetSettings& settings);

// --- Import -------------------------------------------------------------------------

struct ImportReport {
    std::vector<IncomingLine> taken;  // added to the wall, in that order
    // Messages not taken, one sentence each (not the echo, no door kludge,
    // from this BBS's door, blocked, taken before, unreadable fields).
    std::vector<std::string> refused;
    // Packets moved aside, their new paths ("bad/NAME", in the door's folder).
    std::vector<std::string> movedToBad;
    // Problems with the flow file, the busy file, a packet or a folder, one
    // sentence each; every one is also in the wall's log.
    std::vector<std::string> problems;
    int packetsRead = 0;
};

// Takes the point's busy file, reads the point's flow file in `inbound` and
// every packet it names, adds each line that may be taken to the wall as an
// add does (under the wall's lock, with a log record naming the BBS and the
// address it came from), records its MSGID and its origin, then removes or
// truncates the packet as its flow line says, moving a damaged one to bad/,
// and takes the lines it has done out of the flow file. A busy file already
// there (the mailer or the tosser at work) leaves everything for the next
// time.
ImportReport importInbound(const NetSettings& settings);

// --- Whole runs -------------------------------------------------------------------

// The spool flushed and the inbound imported, as a start of the door and
// the tool's sync do it. Problems (a faulty settings file included) are
// appended to the wall's log; `settings.present` false means no network.
struct NetSyncReport {
    NetSettingsReading settings;
    std::optional<FlushResult> flush;
    std::optional<ImportReport> import;
};
NetSyncReport netSync();

// The door's hooks: at the start of a visit, before the main screen (netSync,
// its problems and damaged packets also reported off the screen); after a
// saved add, the wall and its log written (exportLine from the settings read
// anew, a problem logged and reported off the screen). Both do nothing in a
// folder without kzd-dezi-net.cnf.
void netStartOfVisit();
void netAfterSavedLine(const OutgoingLine& line);

// --- Where a wall line came from ---------------------------------------------------

// A line of the wall that came from another BBS: its BBS, the writer's door
// and the message's MSGID (never its writer's handle when it is anonymous).
struct LineOrigin {
    Text bbs;
    FtnAddress from;
    std::string msgid;
};
// The origin of the wall line with this text and who line, among the lines
// recorded as taken from the network (the newest that matches); nothing for
// a line written on this BBS, or one changed since (a deleted line). Reads
// the door folder's record only.
std::optional<LineOrigin> networkOrigin(const Text& text, const Text& whoLine);

// --- Status -----------------------------------------------------------------------

struct NetStatus {
    NetSettingsReading settings;
    // The spool: how many messages wait, and a fault reading it.
    int spooled = 0;
    std::string spoolProblem;
    // The point's flow file in `inbound` (host path), whether it is there,
    // and the packets its lines name that are not done yet, with whether
    // each is there and its size.
    std::string flowFile;
    bool flowFilePresent = false;
    bool busy = false;  // the point's busy file is there
    struct WaitingPacket {
        std::string path;
        bool present = false;
        std::uint64_t size = 0;
    };
    std::vector<WaitingPacket> waiting;
    std::string inboundProblem;  // the flow file cannot be read
    // The MSGIDs recorded as taken.
    std::size_t takenCount = 0;
};
// Reads only: takes no lock and changes no file.
NetStatus netStatus();
