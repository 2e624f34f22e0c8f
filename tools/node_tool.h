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

constexpr int lowestNode = 1;
constexpr int highestNode = 255;

// A node number: decimal digits only, from lowestNode to highestNode.
std::optional<int> parseNode(std::string_view text);
// The names of a node's two files, as the BBS writes them.
std::string configFileName(int node);
std::string dropFileName(int node);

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
    std::string error;  // empty when the command line is good
};

// Parses the arguments after the program name. Every value is checked here,
// so a command that parses is refused later only for what the files hold.
ParsedCommand parseNodeCommand(const std::vector<std::string>& arguments);

std::string nodeToolUsage();

// Carries out a parsed command and gives the exit code: 0 on success, 1 with
// a message on `err` when anything is wrong, in which case no file has been
// changed. DOS paths go through mapDosPath with this process's own
// DOOR_DRIVE_x variables, and a lock another process holds is waited for as
// hostLockWaiting waits.
int runNodeCommand(const NodeCommand& command, std::ostream& out, std::ostream& err);
