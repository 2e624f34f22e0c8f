// kzd-dezi-node: the sysop's tool for writing and showing a node's CONFIG and
// SXDOOR files. See nodeToolUsage for the command line.
#include <iostream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/node_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommand parsed = parseNodeCommand(arguments);
    if (!parsed.error.empty()) {
        std::cerr << parsed.error;
        return wrongCommandLineExit;
    }
    int code = runNodeCommand(parsed.command, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
