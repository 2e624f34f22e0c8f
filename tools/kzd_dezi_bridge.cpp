// kzd-dezi-bridge: starts the door for a BBS that writes a DOOR32.SYS or a
// DOOR.SYS. See bridgeUsage for the command line. Once the node's files are
// written, the door takes this process's place, so the BBS waits on the
// door itself, signals it directly and gets its exit code.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host/posix_support.h"
#include "platform/pc/pc.h"
#include "tools/bridge.h"
#include "tools/tool_wiring.h"

extern char** environ;

namespace {

// This program's own path, for the door's program beside it; empty when the
// host does not tell.
std::string ownProgramPath() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedBridgeCommand parsed = parseBridgeCommand(arguments);
    if (!parsed.error.empty()) {
        std::cerr << parsed.error;
        return 1;
    }
    if (parsed.command.help) {
        std::cout << bridgeUsage();
        return 0;
    }
    // The shared-file lock waits through the platform.
    Pc machine;
    ToolWiring wiring("kzd-dezi-bridge", arguments);
    installMachine(&machine, &wiring);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::optional<DoorLaunch> launch =
        prepareDoorLaunch(parsed.command, environment, ownProgramPath(), std::cerr);
    if (!launch) {
        return 1;
    }
    if (::chdir(launch->folder.c_str()) != 0) {
        std::cerr << bridgeName << ": cannot enter the door's folder " << launch->folder << ": "
                  << errnoText(errno) << "\n";
        return 1;
    }
    std::vector<char*> args;
    for (std::string& argument : launch->arguments) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : launch->environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::cerr.flush();
    ::execve(launch->program.c_str(), args.data(), envp.data());
    std::cerr << bridgeName << ": cannot start " << launch->program << ": " << errnoText(errno)
              << "\n";
    return 1;
}
