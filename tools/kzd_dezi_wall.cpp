// kzd-dezi-wall: the sysop's tool for a door folder's wall: prints it as
// text, ANSI or HTML, deletes a line as the door does, and makes a new
// folder's files. See
// wallToolUsage for the command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/tool_wiring.h"
#include "tools/wall_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedWallCommand parsed = parseWallCommand(arguments);
    if (!parsed.error.empty()) {
        std::cerr << parsed.error;
        return wrongCommandLineExit;
    }
    if (parsed.command.action == WallCommand::Action::help) {
        std::cout << wallToolUsage();
        return 0;
    }
    // The door's own code reads and changes the wall, through the platform's
    // files, clock and program end: no PC.
    ToolWiring wiring(wallToolName, arguments);
    installMachine(nullptr, &wiring);
    return runWallCommand(parsed.command, std::cout, std::cerr);
}
