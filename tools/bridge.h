// kzd-dezi-bridge: starts the door for a BBS that describes its caller in a
// DOOR32.SYS or a DOOR.SYS. It reads that file, writes the node's CONFIG and
// SXDOOR records into a work folder of its own, wires the caller's line to
// COM1 and then becomes the door (exec), so that the BBS's signals and the
// door's exit code pass straight between the two.
//
// Nothing read from a drop file ever names a program, a path or a command:
// it becomes record fields, and at most the number of a descriptor, which is
// checked to be open before the door is given it.
//
// This is the launch: it takes the command line (bridge_command.h), the drop
// file (drop_file.h) and the settings (bridge_settings.h), builds the node's
// records and writes them, chooses the caller's line and starts the door.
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
#include "tools/bridge_command.h"
#include "tools/bridge_settings.h"
#include "tools/drop_file.h"
#include "tools/node_fields.h"

// --- The node's records --------------------------------------------------------

// The node's CONFIG and SXDOOR records: all zero, then the settings, then
// what the drop file says, with the caller on COM1 and the drop file's folder
// the host folder `workDir`. A string too long for its field is cut to it.
// Every string's room after its characters holds blanks: a value from the
// drop file replaces the settings' one whole, and no byte of another value
// or a NUL is there for a door that shows the field at its full width.
NodeRecords bridgeRecords(const CallerDrop& drop, const std::vector<SettingsLine>& settings,
                          std::string_view workDir);

// Writes CONFIG.<node> and SXDOOR.<node> into `folder` through
// writeNodeRecords (names found as the door finds them). Gives an error
// text, or empty.
std::string writeNodeFiles(const std::string& folder, int node, const NodeRecords& records);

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
