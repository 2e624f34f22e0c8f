// kzd-dezi-wall: the sysop's tool for a door folder's wall from the shell.
// It prints the wall as text, as ANSI or as an HTML page, deletes a line as
// the door's own delete does, signed with the sysop's handle, and makes a
// new door folder's files.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/wall_listing.h"

inline constexpr const char* wallToolName = "kzd-dezi-wall";

struct WallCommand {
    enum class Action : std::uint8_t { help, version, show, erase, init, sync, net };

    Action action = Action::show;
    std::string doorDir = ".";
    WallFormat format = WallFormat::text;
    bool withWho = false;
    // For erase: the wall line (1-11), and the sysop's handle as the wall
    // file holds text, in code page 437.
    int line = 0;
    std::string handle;
};

struct ParsedWallCommand {
    WallCommand command;
    // Empty when the command line is good; else each fault as a line led by
    // the tool's name, and the line that points to --help.
    std::string error;
};

// Parses the arguments after the program name. Everything but the door
// folder's existence is checked here. A command line refused exits with
// wrongCommandLineExit.
ParsedWallCommand parseWallCommand(const std::vector<std::string>& arguments);

std::string wallToolUsage();

// Carries out show, erase or init in the door folder (init makes a missing
// one first), which becomes the current
// folder, and gives the exit code. A folder that cannot be entered, and an
// init over a door's files, are refused as a wrong command line is, with
// wrongCommandLineExit, before any file is touched. The wall's files
// are read and changed by the door's own code, so a wiring must be
// installed (a ToolWiring, with no PC), and a file that fails ends the
// program with the platform's run-time error.
int runWallCommand(const WallCommand& command, std::ostream& out, std::ostream& err);
