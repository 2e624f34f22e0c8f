#include "tools/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>

#include "common/setting_lines.h"
#include "common/version.h"
#include "doorkit/session/door_startup.h"
#include "platform/host/posix_support.h"
#include "platform/host/wire_setting.h"
#include "platform/host_files.h"
#include "tools/bounded_read.h"
#include "tools/command_line.h"
#include "tools/node_tool.h"

namespace fs = std::filesystem;

namespace {

// A line of a drop file, by its number and what it holds.
struct DropLine {
    int number;
    std::string_view what;
};

// DOOR32.SYS: eleven lines.
namespace door32 {
constexpr int lineCount = 11;
constexpr DropLine commType{1, "comm type"};
constexpr DropLine commHandle{2, "comm or socket handle"};
constexpr DropLine baudRate{3, "baud rate"};
constexpr DropLine realName{6, "real name"};
constexpr DropLine handle{7, "handle"};
constexpr DropLine securityLevel{8, "security level"};
constexpr DropLine minutesLeft{9, "minutes left"};
constexpr DropLine emulation{10, "emulation"};

constexpr std::int64_t commLocal = 0;
constexpr std::int64_t commSerial = 1;
constexpr std::int64_t commTelnet = 2;
// The handle of a line the BBS could not pass.
constexpr int noHandle = -1;
// 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics: every one but ASCII
// draws ANSI.
constexpr std::int64_t emulationAscii = 0;
constexpr std::int64_t lastEmulation = 4;
}  // namespace door32

// DOOR.SYS: 31 lines in its short form, 52 in its long one, which adds the
// handle (alias) among others.
namespace doorSys {
constexpr int shortLineCount = 31;
constexpr DropLine port{1, "port"};
constexpr DropLine baudRate{2, "baud rate"};
constexpr DropLine userName{10, "user's name"};
constexpr DropLine location{11, "location"};
constexpr DropLine securityLevel{15, "security level"};
constexpr DropLine secondsLeft{18, "seconds left"};
constexpr DropLine graphics{20, "graphics mode"};
constexpr DropLine alias{36, "handle"};

struct GraphicsMode {
    std::string_view code;
    bool ansi;
};
// GR ANSI, RIP its superset; NG no graphics, 7E a 7-bit even-parity caller.
constexpr GraphicsMode graphicsModes[] = {
    {"GR", true}, {"RIP", true}, {"NG", false}, {"7E", false}};
}  // namespace doorSys

// A drop file or a settings file is a few hundred bytes: anything much
// larger is no such file.
constexpr std::size_t textFileLimit = 64 * 1024;
constexpr char dosEndOfFile = '\x1A';
constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char deleteCharacter = 0x7F;
// The COM port the caller is wired to, at its standard address and IRQ.
constexpr std::uint8_t callerComPort = 1;
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t securityLevelMax = std::numeric_limits<std::uint8_t>::max();
constexpr int secondsPerMinute = 60;

// True for a whole number as it is written: a sign, then decimal digits,
// however many.
bool spellsWholeNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole number `text` spells; one with more digits than 64 bits hold is
// the farthest from zero on its side, past every bound. Nothing for text that
// spells none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::optional<std::int64_t> number = parseWhole(text);
    if (!number && spellsWholeNumber(text)) {
        number = text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
    }
    return number;
}

// Where the door's colour output finds a clear of the screen: "@" and then
// "CLS", in any case ("@CLS@", "@cls@", "@CLS:A5@").
constexpr std::string_view screenClear = "@CLS";

// The lines of one drop file, read by number.
class DropLines {
public:
    DropLines(std::string_view text, std::string_view fileName) : fileName_(fileName) {
        lines_ = splitLines(text.substr(0, text.find(dosEndOfFile)));
    }

    int count() const { return static_cast<int>(lines_.size()); }
    bool has(DropLine line) const { return line.number <= count(); }
    // The line without the blanks around it; empty past the end.
    std::string_view value(DropLine line) const {
        return has(line) ? trimmed(lines_[static_cast<std::size_t>(line.number - 1)]) : "";
    }

    // The line as text for a record: without the control characters, which
    // would reach other callers' terminals as they are (the handle is shown
    // on the wall), without the blanks around it, and without the "@" of
    // every clear of the screen (screenClear), which the door's colour
    // output would act on for everyone who reads the wall: "@CLS@" is kept
    // as "CLS@", to be read as the characters it is. An "@" that comes
    // before one taken out is looked at again.
    std::string text(DropLine line) const {
        std::string kept;
        for (char c : value(line)) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < firstPrintable || byte == deleteCharacter) {
                continue;
            }
            kept += c;
            while (kept.size() >= screenClear.size() &&
                   sameIgnoringCase(std::string_view(kept).substr(kept.size() - screenClear.size()),
                                    screenClear)) {
                kept.erase(kept.size() - screenClear.size(), 1);
            }
        }
        return std::string(trimmed(kept));
    }

    // "FILE line N (what): "value" " followed by `problem`.
    std::string fault(DropLine line, std::string_view problem) const {
        return std::string(fileName_) + " line " + std::to_string(line.number) + " (" +
               std::string(line.what) + "): " + quotedBytes(value(line)) + " " +
               std::string(problem);
    }

    // The whole number on a line, from `lowest` to `highest` (anyHigher for
    // no bound, where a number of any length counts as the highest); nothing
    // after setting `error`, which says whether the line holds no number or
    // one out of bounds.
    std::optional<std::int64_t> number(DropLine line, std::int64_t lowest, std::int64_t highest,
                                       std::string& error) const {
        std::optional<std::int64_t> number = wholeNumber(value(line));
        if (!number) {
            error =
                fault(line, highest == std::numeric_limits<std::int64_t>::max()
                                ? "is not a whole number of " + std::to_string(lowest) + " or more"
                                : "is not a whole number from " + std::to_string(lowest) + " to " +
                                      std::to_string(highest));
        } else if (*number < lowest) {
            error = fault(line, "is less than " + std::to_string(lowest) + ", the least it may be");
        } else if (*number > highest) {
            error = fault(line, "is more than " + std::to_string(highest) + ", the most it may be");
        } else {
            return number;
        }
        return std::nullopt;
    }

    std::string tooShort(DropFormat format, int needed) const {
        return std::string(fileName_) + " has " + std::to_string(count()) +
               (count() == 1 ? " line" : " lines") + "; a " + std::string(dropFormatName(format)) +
               " has " + std::to_string(needed) + " at least";
    }

    std::string_view fileName() const { return fileName_; }

private:
    std::string_view fileName_;
    std::vector<std::string_view> lines_;
};

constexpr std::int64_t anyHigher = std::numeric_limits<std::int64_t>::max();

std::uint8_t securityByte(std::int64_t level) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(level, securityLevelMax));
}

DropReading readDoor32(const DropLines& lines) {
    using namespace door32;
    DropReading reading;
    CallerDrop& drop = reading.drop;
    std::string& error = reading.error;
    drop.format = DropFormat::door32;
    if (lines.count() < lineCount) {
        error = lines.tooShort(drop.format, lineCount);
        return reading;
    }

    // A file whose first line is not even a number is some other file
    // under the name: nothing of it is quoted (the BBS may show the
    // message to its caller).
    const std::string commTypes = "0 (local), 1 (serial) or 2 (telnet)";
    std::optional<std::int64_t> comm = wholeNumber(lines.value(commType));
    if (!comm) {
        error = std::string(lines.fileName()) + " is no DOOR32.SYS: its line 1 is no comm type, " +
                commTypes;
        return reading;
    }
    if (*comm != commLocal && *comm != commSerial && *comm != commTelnet) {
        error = lines.fault(commType, "is no comm type: " + commTypes);
        return reading;
    }
    drop.line = *comm == commLocal    ? CallerLine::local
                : *comm == commSerial ? CallerLine::serial
                                      : CallerLine::telnet;
    if (drop.line != CallerLine::local) {
        std::optional<std::int64_t> descriptor = wholeNumber(lines.value(commHandle));
        if (!descriptor || *descriptor < noHandle) {
            error = lines.fault(commHandle,
                                "is no handle: a descriptor's number, or -1 where the BBS "
                                "passes none");
            return reading;
        }
        if (*descriptor > std::numeric_limits<int>::max()) {
            error = lines.fault(commHandle, "is no handle: a descriptor's number is " +
                                                std::to_string(std::numeric_limits<int>::max()) +
                                                " at most");
            return reading;
        }
        drop.descriptor = static_cast<int>(*descriptor);
    }
    auto baud = lines.number(baudRate, 0, int32Max, error);
    if (!baud) {
        return reading;
    }
    drop.baudRate = static_cast<std::int32_t>(*baud);

    drop.handle = lines.text(handle);
    if (drop.handle.empty()) {
        drop.handle = lines.text(realName);
    }
    if (drop.handle.empty()) {
        error = std::string(lines.fileName()) + " has neither a handle (line 7) nor a real name " +
                "(line 6)";
        return reading;
    }
    auto level = lines.number(securityLevel, 0, anyHigher, error);
    if (!level) {
        return reading;
    }
    drop.securityLevel = securityByte(*level);
    auto minutes = lines.number(minutesLeft, 0, anyHigher, error);
    if (!minutes) {
        return reading;
    }
    drop.secondsLeft = static_cast<std::int32_t>(
        std::min<std::int64_t>(*minutes, int32Max / secondsPerMinute) * secondsPerMinute);
    std::optional<std::int64_t> mode = wholeNumber(lines.value(emulation));
    if (!mode || *mode < emulationAscii || *mode > lastEmulation) {
        error = lines.fault(emulation,
                            "is no emulation: 0 (ASCII), 1 (ANSI), 2 (Avatar), 3 (RIP) or "
                            "4 (Max Graphics)");
        return reading;
    }
    drop.ansi = *mode != emulationAscii;
    return reading;
}

// The COM ports a DOOR.SYS may name for a caller who is not local.
constexpr std::int64_t lastComPort = 8;

// COMn or COMn: with n a decimal number (see wholeNumber); nothing for
// anything else.
std::optional<std::int64_t> comPortNumber(std::string_view text) {
    constexpr std::string_view prefix = "COM";
    if (text.size() <= prefix.size() || !sameIgnoringCase(text.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    text.remove_prefix(prefix.size());
    if (text.back() == ':') {
        text.remove_suffix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return wholeNumber(text);
}

DropReading readDoorSys(const DropLines& lines) {
    using namespace doorSys;
    DropReading reading;
    CallerDrop& drop = reading.drop;
    std::string& error = reading.error;
    drop.format = DropFormat::doorSys;
    if (lines.count() < shortLineCount) {
        error = lines.tooShort(drop.format, shortLineCount);
        return reading;
    }

    // A file whose first line names no COM port is some other file under
    // the name: nothing of it is quoted (the BBS may show the message to
    // its caller).
    const std::string ports =
        "COM1: to COM" + std::to_string(lastComPort) + ":, or COM0: for a local caller";
    std::optional<std::int64_t> com = comPortNumber(lines.value(port));
    if (!com) {
        error = std::string(lines.fileName()) + " is no DOOR.SYS: its line 1 names no COM port, " +
                ports;
        return reading;
    }
    if (*com > lastComPort) {
        error = lines.fault(port, "is outside " + ports);
        return reading;
    }
    drop.line = *com == 0 ? CallerLine::local : CallerLine::serial;
    auto baud = lines.number(baudRate, 0, int32Max, error);
    if (!baud) {
        return reading;
    }
    drop.baudRate = static_cast<std::int32_t>(*baud);

    drop.handle = lines.text(alias);
    if (drop.handle.empty()) {
        drop.handle = lines.text(userName);
    }
    if (drop.handle.empty()) {
        error = std::string(lines.fileName()) + " has neither a handle (line 36) nor a user's " +
                "name (line 10)";
        return reading;
    }
    if (std::string place = lines.text(location); !place.empty()) {
        drop.location = place;
    }
    auto level = lines.number(securityLevel, 0, anyHigher, error);
    if (!level) {
        return reading;
    }
    drop.securityLevel = securityByte(*level);
    auto seconds = lines.number(secondsLeft, 0, anyHigher, error);
    if (!seconds) {
        return reading;
    }
    drop.secondsLeft = static_cast<std::int32_t>(std::min<std::int64_t>(*seconds, int32Max));
    std::string_view mode = lines.value(graphics);
    const GraphicsMode* known = nullptr;
    for (const GraphicsMode& candidate : graphicsModes) {
        if (sameIgnoringCase(mode, candidate.code)) {
            known = &candidate;
        }
    }
    if (!known) {
        error = lines.fault(graphics, "is no graphics mode: GR, RIP, NG or 7E");
        return reading;
    }
    drop.ansi = known->ansi;
    return reading;
}

// The fields the bridge sets for every caller, so that a settings file
// naming one would only mislead: the caller's line on COM1 at its standard
// resources, the drop file's folder, and what every drop file tells.
constexpr std::string_view bridgeFields[] = {
    "dropFileDir",   "comPort",     "portIrq",  "portVectorText", "portBaseText", "handle",
    "securityLevel", "secondsLeft", "graphics", "localMode",      "baudRate",
};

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

// The drop file the BBS named: the exact name, else one differing only in
// its letters' case, as a BBS on a case-blind file system may have written
// it. Its format follows from its name.
bool locateDropFile(const std::string& given, DropFormat& format, std::string& path,
                    std::string& error) {
    std::size_t slash = given.rfind('/');
    std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
    std::optional<DropFormat> named = dropFormatOf(name);
    if (!named) {
        error = quotedBytes(given) + " is neither a DOOR32.SYS nor a DOOR.SYS (the file's name " +
                "tells which it is)";
        return false;
    }
    format = *named;
    std::optional<std::string> existing = findNameIgnoringCase(parentFolder(given), name);
    path =
        existing ? given.substr(0, slash == std::string::npos ? 0 : slash + 1) + *existing : given;
    return true;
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

std::optional<DropFormat> dropFormatOf(std::string_view fileName) {
    for (DropFormat format : {DropFormat::door32, DropFormat::doorSys}) {
        if (sameIgnoringCase(fileName, dropFormatName(format))) {
            return format;
        }
    }
    return std::nullopt;
}

std::string_view dropFormatName(DropFormat format) {
    return format == DropFormat::door32 ? "DOOR32.SYS" : "DOOR.SYS";
}

std::optional<int> passedDescriptor(const CallerDrop& drop) {
    if (drop.format != DropFormat::door32 || drop.line == CallerLine::local ||
        drop.descriptor == door32::noHandle ||
        (drop.descriptor == STDIN_FILENO && drop.line == CallerLine::telnet)) {
        return std::nullopt;
    }
    return drop.descriptor;
}

DropReading readDropText(std::string_view text, DropFormat format, std::string_view fileName) {
    DropLines lines(text, fileName);
    return format == DropFormat::door32 ? readDoor32(lines) : readDoorSys(lines);
}

bool setByBridge(const NodeField& field) {
    return std::find(std::begin(bridgeFields), std::end(bridgeFields), field.name) !=
           std::end(bridgeFields);
}

SettingsReading readSettingsText(std::string_view text, std::string_view fileName) {
    SettingsReading reading;
    std::vector<int> lineOfField(nodeFields().size(), 0);
    reading.error = readSettingLines(text, fileName, [&](const SettingLine& line) -> std::string {
        const std::string& name = line.name;
        const std::string& value = line.value;
        // Only a line that names a field of the node's records is quoted (a
        // value for it): the file may be another file than a settings file,
        // and the message may reach the BBS's caller.
        const NodeField* field = findNodeField(name);
        if (!field) {
            const NodeField* other = nullptr;
            for (const NodeField& candidate : nodeFields()) {
                if (sameIgnoringCase(candidate.name, name)) {
                    other = &candidate;
                }
            }
            return other ? "unknown field " + quotedBytes(name) + " (did you mean " + other->name +
                               "?)"
                         : "the name before \"=\" is no field of the node's records (" +
                               std::string(bridgeName) + " --help lists them)";
        }
        if (setByBridge(*field)) {
            return name +
                   " is set by the bridge, from the drop file or for the caller's line on COM1";
        }
        int& earlier = lineOfField[static_cast<std::size_t>(field - nodeFields().data())];
        if (earlier != 0) {
            return name + " is set on line " + std::to_string(earlier) + " already";
        }
        if (std::string problem = field->check(value); !problem.empty()) {
            return name + "=" + quotedBytes(value) + " " + problem;
        }
        earlier = line.number;
        reading.lines.push_back({field, value});
        return {};
    });
    return reading;
}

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
    FileLock configLock;
    FileLock dropLock;
    std::optional<FileFailure> failure =
        configLock.acquire(pathOf(configFileName(node)), hostLockWaiting());
    if (!failure) {
        failure = dropLock.acquire(pathOf(dropFileName(node)), hostLockWaiting());
    }
    FileReplacer replacer;
    if (!failure) {
        failure = replacer.stage(configLock,
                                 std::string_view(reinterpret_cast<const char*>(&records.config),
                                                  sizeof records.config));
    }
    if (!failure) {
        failure = replacer.stage(
            dropLock,
            std::string_view(reinterpret_cast<const char*>(&records.drop), sizeof records.drop));
    }
    if (!failure) {
        failure = replacer.commit();
    }
    return failure ? failure->text : std::string();
}

ParsedBridgeCommand parseBridgeCommand(const std::vector<std::string>& arguments) {
    ParsedBridgeCommand parsed;
    BridgeCommand& command = parsed.command;
    std::vector<std::string> errors;
    std::vector<std::string> positional;
    std::set<std::string> given;
    bool optionsEnded = false;

    // Options that take a value, and where each puts it.
    const std::pair<std::string_view, std::optional<std::string>*> valued[] = {
        {"--door-dir", &command.doorDir},      {"--work-dir", &command.workDir},
        {"--settings", &command.settingsFile}, {"--door", &command.doorProgram},
        {"--console", &command.console},       {"--connect", &command.connect},
        {"--log", &command.logFile},
    };
    const std::pair<std::string_view, bool*> flags[] = {
        {"--stdio", &command.stdio},
        {"--telnet", &command.telnet},
    };
    // --utf8 alone, or with its one value after "=": a value as the next
    // argument would be taken for the drop file.
    constexpr std::string_view charsetOption = "--utf8";
    constexpr std::string_view detectCharset = "auto";
    auto named = [&](const auto& table, std::string_view name) {
        return std::find_if(std::begin(table), std::end(table),
                            [&](const auto& entry) { return entry.first == name; });
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            BridgeCommand help;
            help.help = true;
            return {help, {}};
        }
        if (argument == "--version") {
            BridgeCommand version;
            version.version = true;
            return {version, {}};
        }
        std::size_t equals = argument.find('=');
        std::string name(optionName(argument));
        auto flag = named(flags, name);
        auto option = named(valued, name);
        if (flag == std::end(flags) && option == std::end(valued) && name != charsetOption) {
            errors.push_back("unknown option " + quotedBytes(name));
            continue;
        }
        if (!given.insert(name).second) {
            errors.push_back(name + " is given more than once");
            continue;
        }
        if (name == charsetOption) {
            if (equals == std::string::npos) {
                command.charset = CallerCharset::utf8;
            } else if (argument.substr(equals + 1) == detectCharset) {
                command.charset = CallerCharset::detect;
            } else {
                errors.push_back(
                    name + " takes no value or \"auto\", not " +
                    quotedBytes(argument.substr(equals + 1)) +
                    ": --utf8 for a caller whose terminal uses UTF-8, --utf8=auto for the door "
                    "to ask the caller's terminal");
            }
            continue;
        }
        if (flag != std::end(flags)) {
            if (equals != std::string::npos) {
                errors.push_back(name + " takes no value");
            } else {
                *flag->second = true;
            }
            continue;
        }
        std::optional<std::string> value = optionValue(arguments, i);
        if (!value || value->empty()) {
            errors.push_back(name + " needs a value");
            continue;
        }
        *option->second = std::move(*value);
    }

    if (command.stdio && command.connect) {
        errors.push_back("--stdio and --connect name two lines for one caller: give one");
    }
    if (command.connect && command.connect->find(',') != std::string::npos) {
        // A comma would start the wire's options.
        errors.push_back("--connect " + quotedBytes(*command.connect) + ": HOST:PORT has no comma");
    } else if (command.connect) {
        WireSetting setting;
        std::string problem;
        if (!parseWireSetting("tcp:" + *command.connect, setting, problem)) {
            errors.push_back("--connect " + quotedBytes(*command.connect) + ": " + problem);
        }
    }
    if (positional.size() < 2) {
        errors.push_back("give the drop file and the node number: DROPFILE NODE");
    } else if (positional.size() > 2) {
        errors.push_back("unexpected argument " + quotedBytes(positional[2]));
    } else {
        command.dropFile = positional[0];
        if (std::optional<int> node = parseNode(positional[1])) {
            command.node = *node;
        } else {
            errors.push_back("node " + quotedBytes(positional[1]) + " is not a number from " +
                             std::to_string(lowestNode) + " to " + std::to_string(highestNode));
        }
    }

    for (const std::string& error : errors) {
        parsed.error += error + "\n";
    }
    return parsed;
}

std::string bridgeVersion() { return std::string(bridgeName) + " " + std::string(kzdVersion); }

std::string bridgeUsage() {
    std::ostringstream text;
    text << "Usage:\n"
            "  kzd-dezi-bridge [OPTION ...] DROPFILE NODE\n"
            "  kzd-dezi-bridge --help | --version\n"
            "\n"
            "Starts the wall door kzd-dezi on node NODE (1-255) for the caller the BBS\n"
            "describes in DROPFILE, a DOOR32.SYS or a DOOR.SYS: the file's name tells which,\n"
            "its letters' case not minded, and a name that does not exist as given is looked\n"
            "for in another case. The bridge writes the node's CONFIG.NODE and SXDOOR.NODE\n"
            "into its work folder, sets SYSTEM to that folder and DOOR_COM1 to the caller's\n"
            "line, and then runs the door in the door's folder in its own place, so that\n"
            "the BBS's signals reach the door and its exit status is the door's.\n"
            "\n"
            "The caller's line: on a DOOR32.SYS telnet line (comm type 2) the socket whose\n"
            "descriptor line 2 names, as fd:N,telnet; on a serial line (comm type 1) that\n"
            "descriptor as fd:N; a local caller (comm type 0, or COM0: in a DOOR.SYS) sits\n"
            "at the node's own screen. --stdio and --connect take the place of the drop\n"
            "file's descriptor; a DOOR.SYS caller who is not local, and a DOOR32.SYS whose\n"
            "line 2 is -1 (or 0 on a telnet line, for a BBS that cannot pass its socket),\n"
            "need one of them. A descriptor is checked to be open before the door starts.\n"
            "\n"
            "Options:\n"
            "  --door-dir=DIR       the door's folder, which holds "
         << doorWallFile
         << "\n"
            "                       (default: the current folder)\n"
            "  --work-dir=DIR       where CONFIG.NODE and SXDOOR.NODE are written (default:\n"
            "                       "
         << defaultWorkFolder
         << " in the door's folder), made with mode 0700 when\n"
            "                       missing; its absolute path has "
         << systemDirLimit - 1
         << " characters at most, and\n"
            "                       it must be this user's, no one else may write in it\n"
            "  --settings=FILE      the sysop's defaults for the node's records\n"
            "                       (default: "
         << defaultSettingsName
         << " in the door's folder,\n"
            "                       when there is one)\n"
            "  --door=PROGRAM       the door's program (default: "
         << doorProgramName
         << " in this program's\n"
            "                       own folder)\n"
            "  --stdio              the caller is on stdin and stdout\n"
            "  --connect=HOST:PORT  the caller's line is a TCP connection to the BBS's\n"
            "                       server at HOST:PORT ([v6]:PORT for IPv6)\n"
            "  --telnet             the line --stdio or --connect gives speaks telnet\n"
            "  --utf8               the caller's terminal uses UTF-8, not code page 437\n"
            "  --utf8=auto          the door asks the caller's terminal whether it uses\n"
            "                       UTF-8 before its first screen, and takes code page 437\n"
            "                       when no answer comes\n"
            "  --console=SETTING    DOOR_CONSOLE for the door: tty, none, a terminal's path,\n"
            "                       socket:PATH or tty+socket:PATH (default: the door's)\n"
            "  --log=FILE           append the bridge's messages and the door's reports to\n"
            "                       FILE as well, each line with the date, the node and the\n"
            "                       program (the door's DOOR_LOG)\n"
            "  --help               this text\n"
            "  --version            the bridge's name and version\n"
            "An option's value may also follow it as the next argument (not --utf8's).\n"
            "Relative paths are taken from the folder the bridge starts in. For a local\n"
            "caller, --stdio, --connect, --telnet and --utf8 are not minded.\n"
            "\n"
            "The settings file holds NAME=VALUE lines with kzd-dezi-node's field names and\n"
            "values; blank lines and lines starting with # are skipped, and blanks around\n"
            "a name or a value are not part of it. The location stands where the drop file\n"
            "has none (a DOOR32.SYS never has one). Every field the settings do not name is\n"
            "zero. The fields:\n";
    for (const NodeField& field : nodeFields()) {
        if (!setByBridge(field)) {
            std::string option = "  " + field.name + "=";
            option.resize(std::max<std::size_t>(option.size(), 26), ' ');
            text << option << field.valueDescription << "\n";
        }
    }
    text << "\n"
            "From the drop file: the handle (the real name where there is none), the\n"
            "location (DOOR.SYS), the security level (255 at most), the time left, ANSI or\n"
            "plain, local mode and the baud rate. The lines are read as BBSes write them:\n"
            "CR LF or LF, blanks around values and lines after the last not minded.\n"
            "Control characters are taken out of the handle and the location, and so is\n"
            "the @ of a clear of the screen (@CLS@ is kept as CLS@); text too long for its\n"
            "field is cut to it, and blanks fill the rest of every text field's room.\n"
            "\n"
            "Exit status: the door's own; 1 when the bridge stops before the door starts\n"
            "(a wrong command line, a drop file it cannot read, a descriptor that is not\n"
            "open, ...), with a message on stderr (and in the --log file) naming the file\n"
            "and line. The door never ends with 1.\n";
    return text.str();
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
                  (drop.descriptor == door32::noHandle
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

std::optional<DoorLaunch> prepareDoorLaunch(const BridgeCommand& command,
                                            const std::vector<std::string>& environment,
                                            const std::string& ownProgram,
                                            BridgeMessages& messages) {
    auto fail = [&](const std::string& message) -> std::optional<DoorLaunch> {
        messages.say(message);
        return std::nullopt;
    };
    std::string error;

    DropFormat format;
    std::string dropPath;
    std::string text;
    if (!locateDropFile(command.dropFile, format, dropPath, error) ||
        !readTextFile(dropPath, text, error)) {
        return fail(error);
    }
    DropReading reading = readDropText(text, format, dropPath);
    if (!reading.error.empty()) {
        return fail(reading.error);
    }

    std::string doorDir = absoluteFolder(command.doorDir.value_or("."));
    if (!isFolder(doorDir)) {
        return fail("the door's folder " + doorDir + " is not a folder");
    }
    if (!findNameIgnoringCase(doorDir, doorWallFile)) {
        return fail("the door's folder " + doorDir + " holds no " + std::string(doorWallFile) +
                    ": start the bridge in the door's folder or name it with --door-dir");
    }

    std::vector<SettingsLine> settings;
    std::optional<std::string> settingsPath = command.settingsFile;
    if (!settingsPath) {
        if (auto name = findNameIgnoringCase(doorDir, defaultSettingsName)) {
            settingsPath = doorDir + "/" + *name;
        }
    }
    if (settingsPath) {
        if (!readTextFile(*settingsPath, text, error)) {
            return fail(error);
        }
        SettingsReading read = readSettingsText(text, *settingsPath);
        if (!read.error.empty()) {
            return fail(read.error);
        }
        settings = std::move(read.lines);
    }

    std::string workDir = command.workDir
                              ? absoluteFolder(*command.workDir)
                              : absoluteFolder(doorDir + "/" + std::string(defaultWorkFolder));
    if (!prepareWorkFolder(workDir, error)) {
        return fail(error);
    }

    std::string program;
    if (command.doorProgram) {
        program = fs::absolute(*command.doorProgram).lexically_normal().string();
    } else if (!ownProgram.empty()) {
        program = parentFolder(ownProgram) + "/" + std::string(doorProgramName);
    } else {
        return fail("cannot tell this program's own folder: name the door's program with --door");
    }
    if (!checkDoorProgram(program, error)) {
        return fail(error);
    }

    CallerWire wire = chooseCallerWire(reading.drop, command);
    if (!wire.error.empty()) {
        return fail(wire.error);
    }
    for (int fd : wire.descriptors) {
        if (std::string problem = descriptorProblem(fd); !problem.empty()) {
            return fail(command.stdio ? "--stdio: " + problem
                                      : dropPath + " line 2 (comm or socket handle): " + problem +
                                            "; the BBS has to leave the caller's connection " +
                                            "open for the door");
        }
    }

    NodeRecords records = bridgeRecords(reading.drop, settings, workDir);
    error = writeNodeFiles(workDir, command.node, records);
    if (!error.empty()) {
        return fail(error);
    }

    DoorLaunch launch;
    launch.program = program;
    launch.folder = doorDir;
    launch.arguments = {program, std::to_string(command.node)};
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
    launch.environment = withVariables(environment, changes);
    return launch;
}
