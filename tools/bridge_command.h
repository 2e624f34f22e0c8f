// The bridge's command line: the drop file and the node, where the door and
// its files are, and where the caller's line is when the drop file does not
// say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view bridgeName = "kzd-dezi-bridge";
// In the door's folder unless --work-dir names another.
constexpr std::string_view defaultWorkFolder = "bridge";
// In the door's folder unless --settings names another; the default file
// may be missing, a named one may not.
constexpr std::string_view defaultSettingsName = "kzd-dezi-bridge.cnf";
// The door's wall file, which tells the door's folder.
constexpr std::string_view doorWallFile = "kzd-dezi.dat";
constexpr std::string_view doorProgramName = "kzd-dezi";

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
    // Empty when the command line is good, else a line for each fault, not
    // led by the bridge's name: the bridge says them through its messages.
    // The fields read before and after a fault are set, the log file's among
    // them, so that the faults can be logged. A command line refused exits
    // with wrongCommandLineExit.
    std::string error;
};

ParsedBridgeCommand parseBridgeCommand(const std::vector<std::string>& arguments);
std::string bridgeUsage();
// "kzd-dezi-bridge 1.0"
std::string bridgeVersion();
