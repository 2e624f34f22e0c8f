// The drop files a BBS describes its caller in for a door: DOOR32.SYS and
// DOOR.SYS, read as BBSes write them. Both give the same few things the door
// needs (the line, the caller's name, level and time left, ANSI or plain),
// on lines of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class DropFormat : std::uint8_t { door32, doorSys };

// The format a drop file's name tells, its letters' case not minded:
// DOOR32.SYS or DOOR.SYS. Nothing for any other name.
std::optional<DropFormat> dropFormatOf(std::string_view fileName);
std::string_view dropFormatName(DropFormat format);

// The drop file the BBS named: the exact name, else one differing only in
// its letters' case, as a BBS on a case-blind file system may have written
// it, in `path`, and its format, which its name tells. False after setting
// `error` for a name that is neither format's.
bool locateDropFile(const std::string& given, DropFormat& format, std::string& path,
                    std::string& error);

enum class CallerLine : std::uint8_t { local, serial, telnet };

// The comm or socket handle (line 2) of a DOOR32.SYS whose BBS passes the
// door no line.
constexpr int door32NoHandle = -1;

// What the door needs to know of the caller, as the drop file gives it.
struct CallerDrop {
    DropFormat format = DropFormat::door32;
    CallerLine line = CallerLine::local;
    // DOOR32.SYS: line 2 for a serial or telnet line, the inherited
    // descriptor or door32NoHandle (see passedDescriptor).
    int descriptor = door32NoHandle;
    std::int32_t baudRate = 0;
    // The caller's handle, or the real name where the file has no handle.
    std::string handle;
    // DOOR.SYS only, and only when the line holds something.
    std::optional<std::string> location;
    // The record holds a byte: higher levels count as 255.
    std::uint8_t securityLevel = 0;
    std::int32_t secondsLeft = 0;
    bool ansi = false;
};

struct DropReading {
    CallerDrop drop;
    std::string error;  // empty when the file is good; names the file and line
};

// The descriptor of a DOOR32.SYS caller's line, or nothing where line 2
// names none the door can use: door32NoHandle, which a BBS writes when it
// cannot pass the line, or 0 on a telnet line, which is the standard input
// and no socket a BBS passes. --stdio or --connect then says where the
// caller is.
std::optional<int> passedDescriptor(const CallerDrop& drop);

// Reads the text of a drop file. Lines end with CR LF or LF; blanks around a
// value, lines after the format's last and anything after a DOS end-of-file
// byte (1Ah) are not minded. `fileName` names the file in a message.
DropReading readDropText(std::string_view text, DropFormat format, std::string_view fileName);
