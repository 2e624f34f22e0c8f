#include "tools/drop_file.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "common/setting_lines.h"
#include "common/text.h"
#include "platform/host_files.h"
#include "tools/node_fields.h"
#include "tools/quoted_bytes.h"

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

constexpr char dosEndOfFile = '\x1A';
constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char deleteCharacter = 0x7F;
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

// Where the two formats keep what both give: the line speed, the caller's
// name (a handle, or the real name where there is none), the security
// level and the time left, counted in `secondsPerUnit`.
struct CommonLines {
    DropLine baudRate;
    DropLine handle;
    DropLine name;
    DropLine securityLevel;
    DropLine timeLeft;
    int secondsPerUnit;
};

constexpr CommonLines door32Common = {door32::baudRate,      door32::handle,      door32::realName,
                                      door32::securityLevel, door32::minutesLeft, secondsPerMinute};
constexpr CommonLines doorSysCommon = {doorSys::baudRate,    doorSys::alias,
                                       doorSys::userName,    doorSys::securityLevel,
                                       doorSys::secondsLeft, 1};

// Reads the fields both formats give into `drop`; false after setting `error`.
bool readCommonFields(const DropLines& lines, const CommonLines& where, CallerDrop& drop,
                      std::string& error) {
    auto baud = lines.number(where.baudRate, 0, int32Max, error);
    if (!baud) {
        return false;
    }
    drop.baudRate = static_cast<std::int32_t>(*baud);

    drop.handle = lines.text(where.handle);
    if (drop.handle.empty()) {
        drop.handle = lines.text(where.name);
    }
    if (drop.handle.empty()) {
        error = std::string(lines.fileName()) + " has neither a " + std::string(where.handle.what) +
                " (line " + std::to_string(where.handle.number) + ") nor a " +
                std::string(where.name.what) + " (line " + std::to_string(where.name.number) + ")";
        return false;
    }
    auto level = lines.number(where.securityLevel, 0, anyHigher, error);
    if (!level) {
        return false;
    }
    drop.securityLevel = securityByte(*level);
    auto left = lines.number(where.timeLeft, 0, anyHigher, error);
    if (!left) {
        return false;
    }
    drop.secondsLeft = static_cast<std::int32_t>(
        std::min<std::int64_t>(*left, int32Max / where.secondsPerUnit) * where.secondsPerUnit);
    return true;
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
        if (!descriptor || *descriptor < door32NoHandle) {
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
    if (!readCommonFields(lines, door32Common, drop, error)) {
        return reading;
    }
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
    if (!readCommonFields(lines, doorSysCommon, drop, error)) {
        return reading;
    }
    if (std::string place = lines.text(location); !place.empty()) {
        drop.location = place;
    }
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
        drop.descriptor == door32NoHandle ||
        (drop.descriptor == STDIN_FILENO && drop.line == CallerLine::telnet)) {
        return std::nullopt;
    }
    return drop.descriptor;
}

DropReading readDropText(std::string_view text, DropFormat format, std::string_view fileName) {
    DropLines lines(text, fileName);
    return format == DropFormat::door32 ? readDoor32(lines) : readDoorSys(lines);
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
