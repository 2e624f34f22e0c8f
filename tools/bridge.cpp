#include "tools/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "doorkit/node_number.h"
#include "doorkit/session/door_startup.h"
#include "platform/host/bounded_read.h"
#include "platform/host/posix_support.h"
#include "platform/host/wire_setting.h"
#include "platform/host_files.h"
#include "tools/node_records.h"
#include "tools/quoted_bytes.h"

namespace fs = std::filesystem;

namespace {

// A drop file or a settings file is a few hundred bytes: anything much
// larger is no such file.
constexpr std::size_t textFileLimit = 64 * 1024;
// The COM port the caller is wired to, at its standard address and IRQ.
constexpr std::uint8_t callerComPort = 1;

// Blanks in a string's room after its characters, where a door that shows
// the field at its full width would otherwise find NULs or the end of a
// value set before.
template <std::size_t Capacity>
void blankRoom(RecordString<Capacity>& field) {
    const std::size_t used = std::min<std::size_t>(field.length, Capacity);
    std::memset(field.chars + used, ' ', Capacity - used);
}

// Every string field of both records.
void blankStringRooms(NodeRecords& records) {
    BbsConfigRecord& config = records.config;
    blankRoom(config.dropFileDir);
    blankRoom(config.captureDir);
    blankRoom(config.portVectorText);
    blankRoom(config.portBaseText);
    for (auto& macro : config.sysopMacros) {
        blankRoom(macro);
    }
    DoorDropRecord& drop = records.drop;
    blankRoom(drop.handle);
    blankRoom(drop.location);
    blankRoom(drop.conferenceAccess);
    blankRoom(drop.graphics);
}

// A file of at most textFileLimit bytes, read whole; false after setting
// `error`. Anything but a plain file is refused before it is read, so a FIFO
// or a device never holds the bridge up, and the read ends at the limit.
bool readTextFile(const std::string& path, std::string& text, std::string& error) {
    int fd = openFileToRead(path);
    if (fd < 0) {
        error = errno == EISDIR || errno == notAFileError
                    ? path + " is not a file"
                    : "cannot read " + path + ": " + errnoText(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && static_cast<std::uint64_t>(st.st_size) > textFileLimit) {
        error = path + " is " + std::to_string(st.st_size) + " bytes long, more than " +
                std::to_string(textFileLimit) + ": it is no drop or settings file";
        ok = false;
    }
    text.clear();
    if (ok) {
        const int failed = readUpTo(fd, textFileLimit, text);
        if (failed != 0) {
            error = "cannot read " + path + ": " + errnoText(failed);
            ok = false;
        }
    }
    ::close(fd);
    if (ok && text.size() > textFileLimit) {
        error = path + " grew past " + std::to_string(textFileLimit) +
                " bytes while it was read: it is no drop or settings file";
        ok = false;
    }
    return ok;
}

// An absolute path without "." and ".." names and without a closing slash.
std::string absoluteFolder(const std::string& path) {
    std::string folder = fs::absolute(path).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The work folder, made (for this user alone) when it is missing. The door
// finds it through SYSTEM and the config's dropFileDir, both DOS paths to it:
// a backslash would read as a separator, and SYSTEM holds systemDirLimit
// characters with the backslash the door adds. The callers' records are
// written there and read back by the door, so the folder must be this
// user's and no one else's to write in: another user could put a link in it
// or replace a record between the bridge and the door. A link at its name is
// followed only as the door follows one to a file it writes (FolderEntry).
bool prepareWorkFolder(const std::string& folder, std::string& error) {
    if (folder.find('\\') != std::string::npos) {
        error = "the work folder " + quotedBytes(folder) +
                " has a backslash in its path, which the door reads as a separator";
        return false;
    }
    if (folder.size() > systemDirLimit - 1) {
        error = "the work folder's path " + quotedBytes(folder) + " is " +
                std::to_string(folder.size()) + " characters long; the door takes " +
                std::to_string(systemDirLimit - 1) + " at most: choose one with --work-dir";
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the work folder " + folder + ": " + errnoText(errno);
        return false;
    }
    FolderEntry entry;
    if (int failed = entry.find(folder)) {
        error = entry.refusal().empty()
                    ? "cannot open the work folder " + folder + ": " + errnoText(failed)
                    : "the work folder: " + entry.refusal();
        return false;
    }
    const std::string name = entry.name().empty() ? "." : entry.name();
    int fd = ::openat(entry.folder(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        int failed = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        error = failed == ENOTDIR || failed == ELOOP
                    ? "the work folder " + folder + " is not a folder"
                    : "cannot open the work folder " + folder + ": " + errnoText(failed);
        return false;
    }
    ::close(fd);
    const std::string choose =
        ": the callers' records are written only in a folder of this "
        "user's that no one else may write; choose one with --work-dir";
    if (st.st_uid != ::geteuid()) {
        error = "the work folder " + folder + " is another user's (uid " +
                std::to_string(st.st_uid) + ", this user is uid " + std::to_string(::geteuid()) +
                ")" + choose;
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the work folder " + folder + " may be written by other users (mode " + mode + ")" +
                choose + ", or take their write access away (chmod go-w)";
        return false;
    }
    return true;
}

bool checkDoorProgram(const std::string& program, std::string& error) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) {
        error =
            "the door's program " + program + ": " + errnoText(errno) + " (name it with --door)";
        return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        error = "the door's program " + program + " is not a program this user may run";
        return false;
    }
    return true;
}

}  // namespace

NodeRecords bridgeRecords(const CallerDrop& drop, const std::vector<SettingsLine>& settings,
                          std::string_view workDir) {
    NodeRecords records{};
    for (const SettingsLine& line : settings) {
        line.field->store(records, line.value);
    }
    BbsConfigRecord& config = records.config;
    config.dropFileDir.set(Text(workDir));
    config.comPort = callerComPort;

    DoorDropRecord& record = records.drop;
    record.handle.set(Text(drop.handle));
    if (drop.location) {
        record.location.set(Text(*drop.location));
    }
    record.securityLevel = drop.securityLevel;
    record.secondsLeft = drop.secondsLeft;
    // The door draws in colour for "ANS" and plain for anything else.
    record.graphics.set(drop.ansi ? "ANS" : "ASC");
    record.localMode = drop.line == CallerLine::local;
    record.baudRate = drop.baudRate;
    blankStringRooms(records);
    return records;
}

std::string writeNodeFiles(const std::string& folder, int node, const NodeRecords& records) {
    auto pathOf = [&](const std::string& name) {
        return folder + "/" + findNameIgnoringCase(folder, name).value_or(name);
    };
    NodeRecordFiles files;
    files.config.path = pathOf(nodeConfigFileName(node));
    files.drop.path = pathOf(nodeDropFileName(node));
    return writeNodeRecords(files, records, hostLockWaiting());
}

CallerWire chooseCallerWire(const CallerDrop& drop, const BridgeCommand& command) {
    CallerWire wire;
    if (drop.line == CallerLine::local) {
        wire.local = true;
        return wire;
    }
    bool telnet = command.telnet;
    std::string setting;
    if (command.stdio) {
        setting = "stdio";
        wire.descriptors = {STDIN_FILENO, STDOUT_FILENO};
    } else if (command.connect) {
        setting = "tcp:" + *command.connect;
    } else if (std::optional<int> descriptor = passedDescriptor(drop)) {
        setting = "fd:" + std::to_string(*descriptor);
        wire.descriptors = {*descriptor};
        telnet = telnet || drop.line == CallerLine::telnet;
    } else {
        std::string why;
        if (drop.format == DropFormat::doorSys) {
            why =
                "a DOOR.SYS names a COM port for a caller who is not local, and no line this "
                "host can hand on";
        } else {
            why = "the DOOR32.SYS's line 2 (comm or socket handle) is " +
                  std::to_string(drop.descriptor) +
                  (drop.descriptor == door32NoHandle
                       ? ", no line the BBS passes"
                       : ", the standard input, not the caller's socket");
        }
        wire.error = why +
                     ": start the bridge with --stdio when the BBS has the caller on stdin and "
                     "stdout, or with --connect HOST:PORT when it serves the caller's line on a "
                     "TCP port";
        return wire;
    }
    if (telnet) {
        setting += ",telnet";
    }
    WireSetting parsed;
    std::string problem;
    if (!parseWireSetting(setting, parsed, problem)) {
        wire.error = "the caller's line " + quotedBytes(setting) + ": " + problem;
        return wire;
    }
    if (command.charset == CallerCharset::utf8) {
        setting += ",utf8";
    } else if (command.charset == CallerCharset::detect) {
        setting += ",utf8=auto";
    }
    wire.setting = setting;
    return wire;
}

std::string descriptorProblem(int fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
        return "descriptor " + std::to_string(fd) + " is not open: " + errnoText(errno);
    }
    return {};
}

std::vector<std::string> withVariables(
    std::vector<std::string> environment,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    for (const auto& [name, value] : changes) {
        std::string prefix = name + "=";
        std::erase_if(environment,
                      [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value) {
            environment.push_back(prefix + *value);
        }
    }
    return environment;
}

BridgeMessages::BridgeMessages(std::ostream& err) : err_(err) {}

BridgeMessages::~BridgeMessages() = default;

void BridgeMessages::logTo(const std::string& path, int node) {
    node_ = node;
    std::string error;
    log_ = ReportLog::open(path, error);
    if (!log_) {
        err_ << bridgeName << ": --log " << path << " " << error << "; messages go to stderr alone"
             << std::endl;
    }
}

void BridgeMessages::say(std::string_view message) {
    // The log first: stderr may be a pipe that no one reads.
    std::string error;
    if (log_ && !log_->append(bridgeName, node_, message, error)) {
        err_ << bridgeName << ": --log " << log_->path() << " " << error << "\n";
    }
    std::istringstream lines{std::string(message)};
    for (std::string line; std::getline(lines, line);) {
        err_ << bridgeName << ": " << line << "\n";
    }
    err_.flush();
}

namespace {

// The drop file the command names, found, read and taken apart; false after
// setting `error`.
bool readCallerDrop(const BridgeCommand& command, DropReading& reading, std::string& dropPath,
                    std::string& error) {
    DropFormat format;
    std::string text;
    if (!locateDropFile(command.dropFile, format, dropPath, error) ||
        !readTextFile(dropPath, text, error)) {
        return false;
    }
    reading = readDropText(text, format, dropPath);
    error = reading.error;
    return error.empty();
}

bool checkDoorFolder(const std::string& doorDir, std::string& error) {
    if (!isFolder(doorDir)) {
        error = "the door's folder " + doorDir + " is not a folder";
    } else if (!findNameIgnoringCase(doorDir, doorWallFile)) {
        error = "the door's folder " + doorDir + " holds no " + std::string(doorWallFile) +
                ": start the bridge in the door's folder or name it with --door-dir";
    }
    return error.empty();
}

// The settings file --settings names, else the default one in the door's
// folder when there is one; false after setting `error`.
bool readSettings(const BridgeCommand& command, const std::string& doorDir,
                  std::vector<SettingsLine>& settings, std::string& error) {
    std::optional<std::string> settingsPath = command.settingsFile;
    if (!settingsPath) {
        if (auto name = findNameIgnoringCase(doorDir, defaultSettingsName)) {
            settingsPath = doorDir + "/" + *name;
        }
    }
    if (!settingsPath) {
        return true;
    }
    std::string text;
    if (!readTextFile(*settingsPath, text, error)) {
        return false;
    }
    SettingsReading read = readSettingsText(text, *settingsPath);
    error = read.error;
    settings = std::move(read.lines);
    return error.empty();
}

// The door's program: --door, else the door beside the bridge's own
// program; false after setting `error`.
bool findDoorProgram(const BridgeCommand& command, const std::string& ownProgram,
                     std::string& program, std::string& error) {
    if (command.doorProgram) {
        program = fs::absolute(*command.doorProgram).lexically_normal().string();
    } else if (!ownProgram.empty()) {
        program = parentFolder(ownProgram) + "/" + std::string(doorProgramName);
    } else {
        error = "cannot tell this program's own folder: name the door's program with --door";
        return false;
    }
    return checkDoorProgram(program, error);
}

// The caller's line, as chooseCallerWire picks it; false after setting
// `error`.
bool chooseWire(const DropReading& reading, const BridgeCommand& command, CallerWire& wire,
                std::string& error) {
    wire = chooseCallerWire(reading.drop, command);
    error = wire.error;
    return error.empty();
}

// Every descriptor the wire uses open; false after setting `error`.
bool checkWireDescriptors(const CallerWire& wire, const BridgeCommand& command,
                          const std::string& dropPath, std::string& error) {
    for (int fd : wire.descriptors) {
        if (std::string problem = descriptorProblem(fd); !problem.empty()) {
            error = command.stdio ? "--stdio: " + problem
                                  : dropPath + " line 2 (comm or socket handle): " + problem +
                                        "; the BBS has to leave the caller's connection " +
                                        "open for the door";
            return false;
        }
    }
    return true;
}

bool writeRecords(int node, const NodeRecords& records, const std::string& workDir,
                  std::string& error) {
    error = writeNodeFiles(workDir, node, records);
    return error.empty();
}

// The bridge's environment with the door's variables set.
std::vector<std::string> doorEnvironment(const std::vector<std::string>& environment,
                                         const BridgeCommand& command, const std::string& workDir,
                                         const CallerWire& wire) {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
        {"SYSTEM", workDir},
        {"DOOR_COM1", wire.local ? std::nullopt : std::optional<std::string>(wire.setting)},
    };
    if (command.console) {
        changes.emplace_back("DOOR_CONSOLE", *command.console);
    }
    if (command.logFile) {
        // The door runs in its own folder; the path names the same file as
        // the bridge's, "..", links and all.
        changes.emplace_back("DOOR_LOG", fs::absolute(*command.logFile).string());
    }
    return withVariables(environment, changes);
}

}  // namespace

std::optional<DoorLaunch> prepareDoorLaunch(const BridgeCommand& command,
                                            const std::vector<std::string>& environment,
                                            const std::string& ownProgram,
                                            BridgeMessages& messages) {
    std::string error;
    DropReading reading;
    std::string dropPath;
    const std::string doorDir = absoluteFolder(command.doorDir.value_or("."));
    std::vector<SettingsLine> settings;
    const std::string workDir =
        command.workDir ? absoluteFolder(*command.workDir)
                        : absoluteFolder(doorDir + "/" + std::string(defaultWorkFolder));
    std::string program;
    CallerWire wire;
    // Each step only once the one before has passed; the node's files are
    // written last, once everything has been checked.
    if (!readCallerDrop(command, reading, dropPath, error) || !checkDoorFolder(doorDir, error) ||
        !readSettings(command, doorDir, settings, error) || !prepareWorkFolder(workDir, error) ||
        !findDoorProgram(command, ownProgram, program, error) ||
        !chooseWire(reading, command, wire, error) ||
        !checkWireDescriptors(wire, command, dropPath, error) ||
        !writeRecords(command.node, bridgeRecords(reading.drop, settings, workDir), workDir,
                      error)) {
        messages.say(error);
        return std::nullopt;
    }
    DoorLaunch launch;
    launch.program = program;
    launch.folder = doorDir;
    launch.arguments = {program, std::to_string(command.node)};
    launch.environment = doorEnvironment(environment, command, workDir, wire);
    return launch;
}
