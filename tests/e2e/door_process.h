// Runs the real kzd-dezi binary with a pseudo-terminal as the sysop's console
// and collects what it draws there.
#pragma once

#include <map>
#include <string>
#include <vector>

struct DoorRun {
    int exitCode = -1;
    std::string consoleBytes;  // everything drawn on the sysop's terminal
    std::string errorOutput;   // stderr
};

// Path of a program built in this tree, from KZD_BUILD_DIR.
std::string builtProgram(const std::string& relativePath);

// Starts `program` with `args` in `workDir` with the environment `env` added
// to a clean one; DOOR_CONSOLE is the slave of a fresh pseudo-terminal unless
// `env` sets it. Waits (at most `timeoutMs`) for it to end.
DoorRun runDoor(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& workDir,
                int timeoutMs = 20000);
