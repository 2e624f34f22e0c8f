// kzd-dezi-bridge: starts the door for a BBS that describes its caller in a
// DOOR32.SYS or a DOOR.SYS. It reads that file, writes the node's CONFIG and
// SXDOOR records into a work folder of its own, wires the caller's line to
// COM1 and then becomes the door (exec), so that the BBS's signals and the
// door's exit code pass straight between the two.
//
// Nothing read from a drop file ever names a program, a path or a command:
// it becomes record fields, and at most the number of a descriptor, which is
// checked to be open before the door is given it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/report_log.h"
#include "tools/node_fields.h"

constexpr std::string_view bridgeName = "kzd-dezi-bridge";
// In the door's folder unless --work-dir names another.
constexpr std::string_view defaultWorkFolder = "bridge";
// In the door's folder unless --settings names another; the default file
// may be missing, a named one may not.
constexpr std::string_view defaultSettingsName = "kzd-dezi-bridge.cnf";
// The door's wall file, which tells the door's folder.
constexpr std::string_view doorWallFile = "kzd-dezi.dat";
constexpr std::string_view doorProgramName = "kzd-dezi";

// --- The drop file -----------------------------------------------------------------

enum class DropFormat : std::uint8_t { door32, doorSys };

// The format a drop file's name tells, its letters' case not minded:
// DOOR32.SYS or DOOR.SYS. Nothing for any other name.
std::optional<DropFormat> dropFormatOf(std::string_view fileName);
std::string_view dropFormatName(DropFormat format);

enum class CallerLine : std::uint8_t { local, serial, telnet };

// What the door needs to know of the caller, as the drop file gives it.
struct CallerDrop {
    DropFormat format = DropFormat::door32;
    CallerLine line = CallerLine::local;
    // DOOR32.SYS: line 2 for a serial or telnet line, the inherited
    // descriptor or -1 (see passedDescriptor).
    int descriptor = -1;
    std::int32_t baudRate = 0;
    // The caller's handle, or the real name where the file has no handle.
    std::string handle;
    // DOOR.SYS only, and only when the line holds something.
    std::optional<std::string> location;
    // The record holds a byte: higher levels count as 255.
    std::uint8_t securityLevel = 0;
    std::int32_t secondsLeft = 0;
    bool ansi = false;
};

struct DropReading {
    CallerDrop drop;
    std::string error;  // empty when the file is good; names the file and line
};

// The descriptor of a DOOR32.SYS caller's line, or nothing where line 2
// names none the door can use: -1, which a BBS writes when it cannot pass
// the line, or 0 on a telnet line, which is the standard input and no socket
// a BBS passes. --stdio or --connect then says where the caller is.
std::optional<int> passedDescriptor(const CallerDrop& drop);

// Reads the text of a drop file. Lines end with CR LF or LF; blanks around a
// value, lines after the format's last and anything after a DOS end-of-file
// byte (1Ah) are not minded. `fileName` names the file in a message.
DropReading readDropText(std::string_view text, DropFormat format, std::string_view fileName);

// --- The sysop's settings ------------------------------------------------------

// A field and the value a line of the settings file gives it.
struct SettingsLine {
    const NodeField* field;
    std::string value;
};

struct SettingsReading {
    std::vector<SettingsLine> lines;
    std::string error;  // one line of text per bad line, each naming it
};

// Reads a settings file: NAME=VALUE lines with kzd-dezi-node's field names
// and value rules. Blank lines and lines starting with # are skipped; blanks
// around the name and the value are not part of them. A field that the bridge
// sets itself (from the drop file or for the caller's line) is refused,
// except the location, which stands where a drop file has none.
SettingsReading readSettingsText(std::string_view text, std::string_view fileName);

// True for the fields a settings file may not give (see readSettingsText).
bool setByBridge(const NodeField& field);

// --- The node's records --------------------------------------------------------

// The node's CONFIG and SXDOOR records: all zero, then the settings, then
// what the drop file says, with the caller on COM1 and the drop file's folder
// the host folder `workDir`. A string too long for its field is cut to it.
// Every string's room after its characters holds blanks: a value from the
// drop file replaces the settings' one whole, and no byte of another value
// or a NUL is there for a door that shows the field at its full width.
NodeRecords bridgeRecords(const CallerDrop& drop, const std::vector<SettingsLine>& settings,
                          std::string_view workDir);

// Writes CONFIG.<node> and SXDOOR.<node> into `folder`, each under the lock
// the door takes and in place of the old file in one step (names found as the
// door finds them). Gives an error text, or empty.
std::string writeNodeFiles(const std::string& folder, int node, const NodeRecords& records);

// --- The command line ----------------------------------------------------------

// The caller's character set: code page 437, UTF-8, or found out by asking
// the caller's terminal (the wire options utf8 and utf8=auto).
enum class CallerCharset : std::uint8_t { cp437, utf8, detect };

struct BridgeCommand {
    bool help = false;
    bool version = false;
    std::string dropFile;
    int node = 0;
    std::optional<std::string> doorDir;  // the current folder when not given
    std::optional<std::string> workDir;
    std::optional<std::string> doorProgram;
    std::optional<std::string> settingsFile;
    std::optional<std::string> console;
    // The caller's line from an option rather than from the drop file.
    bool stdio = false;
    std::optional<std::string> connect;  // HOST:PORT
    bool telnet = false;
    CallerCharset charset = CallerCharset::cp437;
    // The log file, also the door's DOOR_LOG.
    std::optional<std::string> logFile;
};

struct ParsedBridgeCommand {
    BridgeCommand command;
    // Empty when the command line is good, else a line for each fault. The
    // fields read before and after a fault are set, the log file's among
    // them, so that the faults can be logged.
    std::string error;
};

ParsedBridgeCommand parseBridgeCommand(const std::vector<std::string>& arguments);
std::string bridgeUsage();
// "kzd-dezi-bridge 1.0"
std::string bridgeVersion();

// --- The bridge's messages -------------------------------------------------------

// Where the bridge's messages go: each line led by the bridge's name on
// `err` (stderr, which a BBS may show its caller or drop), and with --log
// appended to the log file too, with the date and the node.
class BridgeMessages {
public:
    explicit BridgeMessages(std::ostream& err);
    ~BridgeMessages();

    // From now on the messages are appended to `path` as well. A log that
    // cannot be opened is said on `err`, and the messages go on there alone.
    void logTo(const std::string& path, int node);
    // Each line of `message` as a message.
    void say(std::string_view message);

private:
    std::ostream& err_;
    std::unique_ptr<ReportLog> log_;
    int node_ = 0;
};

// --- The caller's line -----------------------------------------------------------

struct CallerWire {
    // No wire: the caller sits at the node's own screen (the door's local mode).
    bool local = false;
    std::string setting;  // DOOR_COM1
    // Descriptors the wire uses, which must be open when the door starts.
    std::vector<int> descriptors;
    std::string error;
};

// DOOR_COM1 for the caller: --stdio or --connect when given, else the drop
// file's descriptor (fd:N, with the telnet option on a telnet line); local
// mode for a local caller whatever the options. A DOOR.SYS caller who is not
// local, and a DOOR32.SYS whose line 2 names no descriptor, need --stdio or
// --connect: the error says so. --telnet and --utf8 add their wire options.
CallerWire chooseCallerWire(const CallerDrop& drop, const BridgeCommand& command);

// Empty when `fd` is open, else a sentence saying it is not.
std::string descriptorProblem(int fd);

// --- Starting the door -----------------------------------------------------------

struct DoorLaunch {
    std::string program;                   // absolute
    std::string folder;                    // absolute: the door's own folder
    std::vector<std::string> arguments;    // argv, the program first
    std::vector<std::string> environment;  // NAME=VALUE
};

// `environment` with each variable set to its value, or taken out where the
// value is nothing. The order of the others is kept.
std::vector<std::string> withVariables(
    std::vector<std::string> environment,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Everything before the door: reads the drop file and the settings, checks
// the door's folder and program and the caller's line, and writes the node's
// files. `environment` is the bridge's own; `ownProgram` the bridge's path,
// beside which the door's program is looked for. Gives the door to start, or
// nothing after a message through `messages`. The node's files are written
// only once every check has passed. With --log, the door's DOOR_LOG is that
// file.
std::optional<DoorLaunch> prepareDoorLaunch(const BridgeCommand& command,
                                            const std::vector<std::string>& environment,
                                            const std::string& ownProgram,
                                            BridgeMessages& messages);
