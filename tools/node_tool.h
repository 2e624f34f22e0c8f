// kzd-dezi-node: writes and shows the two files a System/X BBS leaves for a
// door on one node, CONFIG.<node> and SXDOOR.<node>, so that a sysop can set a
// node up by hand or check what the BBS wrote.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/node_fields.h"

struct NodeCommand {
    enum class Action { help, version, write, show };

    Action action = Action::help;
    std::string bbsDir;  // host folder holding CONFIG.<node>
    int node = 0;
    // Host folder of SXDOOR.<node>; without it, the config's dropFileDir
    // (a DOS path) names the folder.
    std::optional<std::string> dropDir;
    // Field and value for each --field=value, in command-line order.
    std::vector<std::pair<const NodeField*, std::string>> assignments;
};

struct ParsedCommand {
    NodeCommand command;
    // Empty when the command line is good; else each fault as a line led by
    // the tool's name, and the line that points to --help.
    std::string error;
};

// Parses the arguments after the program name. Every value is checked here,
// so a command that parses is refused later only for what the files hold.
// A command line refused exits with wrongCommandLineExit.
ParsedCommand parseNodeCommand(const std::vector<std::string>& arguments);

std::string nodeToolUsage();

// Carries out a parsed command and gives the exit code: 0 on success, 1 with
// a message on `err` when a file or folder is wrong, in which case no file
// has been changed. DOS paths go through mapDosPath with this process's own
// DOOR_DRIVE_x variables, and a lock another process holds is waited for as
// hostLockWaiting waits.
int runNodeCommand(const NodeCommand& command, std::ostream& out, std::ostream& err);
