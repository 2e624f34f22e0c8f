// kzd-dezi-bridge: starts the door for a BBS that writes a DOOR32.SYS or a
// DOOR.SYS. See bridgeUsage for the command line. Once the node's files are
// written, the door takes this process's place, so the BBS waits on the
// door itself, signals it directly and gets its exit code.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/host/posix_support.h"
#include "tools/bridge.h"
#include "tools/command_line.h"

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
    // A message to a stderr that no one reads fails as a write, and does not
    // end the bridge before it has logged it. The door gets the BBS's own
    // handling back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction bbsPipeAction {};
    ::sigaction(SIGPIPE, &ignore, &bbsPipeAction);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedBridgeCommand parsed = parseBridgeCommand(arguments);
    const BridgeCommand& command = parsed.command;
    BridgeMessages messages(std::cerr);
    if (command.logFile) {
        messages.logTo(*command.logFile, command.node);
    }
    if (!parsed.error.empty()) {
        messages.say(parsed.error);
        std::cerr << tryHelpLine(bridgeName);
        return wrongCommandLineExit;
    }
    if (command.help) {
        std::cout << bridgeUsage();
        return 0;
    }
    if (command.version) {
        std::cout << bridgeVersion() << "\n";
        return 0;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::optional<DoorLaunch> launch =
        prepareDoorLaunch(command, environment, ownProgramPath(), messages);
    if (!launch) {
        return 1;
    }
    if (::chdir(launch->folder.c_str()) != 0) {
        messages.say("cannot enter the door's folder " + launch->folder + ": " + errnoText(errno));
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
    ::sigaction(SIGPIPE, &bbsPipeAction, nullptr);
    ::execve(launch->program.c_str(), args.data(), envp.data());
    ::sigaction(SIGPIPE, &ignore, nullptr);
    messages.say("cannot start " + launch->program + ": " + errnoText(errno));
    return 1;
}
