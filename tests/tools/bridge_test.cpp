// The bridge's reading of drop files and settings, the records it builds from
// them, the caller's line it chooses, and everything it checks and writes
// before the door starts, on scratch folders.
#include "tools/bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "doorkit/terminal/colour_output.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// An empty part is found in any text, so a table row that expects a message must give some words
// of it for this to prove something.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The ending also follows the last line, as in a file written line by line. unended() takes it off
// again for the case where the last line has none.
std::string joined(const std::vector<std::string>& lines, std::string_view ending) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += ending;
    }
    return text;
}

// Lines with some of them, numbered from 1, replaced.
std::vector<std::string> changed(std::vector<std::string> lines,
                                 const std::map<int, std::string>& changes) {
    // The keys are the line numbers that the bridge's own messages use, so {8, "-5"} changes
    // lines[7]. at() throws for a number past the end, and for 0 as well, since -1 becomes a huge
    // index; a wrong number in a table therefore stops the test instead of leaving the line as it
    // was.
    for (const auto& [number, text] : changes) {
        lines.at(static_cast<std::size_t>(number - 1)) = text;
    }
    return lines;
}

// A DOOR32.SYS for a telnet caller on socket 5, as Mystic writes one.
const std::vector<std::string> door32Lines = {
    "2", "5", "38400", "Mystic BBS v1.12 A48", "12", "Ann Example", "Annie", "50", "45", "1", "4",
};

// A DOOR.SYS of 52 lines, as GAP and its followers write one.
const std::vector<std::string> doorSysLines = {
    "COM1:",
    "38400",
    "8",
    "1",
    "38400",
    "Y",
    "N",
    "Y",
    "Y",
    "Rick Greer",
    "Lewisville, Tx.",
    "214 221-7814",
    "214 221-7814",
    "PASSWORD",
    "110",
    "1456",
    "03/14/88",
    "7560",
    "126",
    "GR",
    "23",
    "Y",
    "",
    "",
    "01/01/99",
    "1",
    "Z",
    "0",
    "0",
    "0",
    "999999",
    "10/22/88",
    "G:\\GAP\\MAIN",
    "G:\\GAP\\GEN",
    "Michael",
    "Stud",
    "00:05",
    "Y",
    "N",
    "Y",
    "14",
    "0",
    "02/04/93",
    "08:40",
    "07:40",
    "32768",
    "0",
    "0",
    "0",
    "None",
    "0",
    "0",
};

// The text of a file whose last line has no line end.
std::string unended(std::string text) {
    // Takes off the whole run of CR and LF at the end, not just one line end. For a text of line
    // ends alone find_last_not_of gives npos, npos + 1 is 0, and the text becomes empty.
    text.erase(text.find_last_not_of("\r\n") + 1);
    return text;
}

// The first 31 lines: the short DOOR.SYS, without a handle.
std::vector<std::string> shortDoorSys(const std::map<int, std::string>& changes = {}) {
    std::vector<std::string> lines(doorSysLines.begin(), doorSysLines.begin() + 31);
    return changed(lines, changes);
}

// The whole name has to match: one with something before or after it, one a letter short and the
// empty name give no format. Letter case is the one thing that may differ.
TEST(BridgeDropFile, TheNameTellsTheFormatInAnyCase) {
    const std::pair<std::string, std::optional<DropFormat>> rows[] = {
        {"DOOR32.SYS", DropFormat::door32}, {"door32.sys", DropFormat::door32},
        {"Door32.Sys", DropFormat::door32}, {"DOOR.SYS", DropFormat::doorSys},
        {"door.sys", DropFormat::doorSys},  {"DOOR32.SYS.bak", std::nullopt},
        {"DOOR.SY", std::nullopt},          {"DORINFO1.DEF", std::nullopt},
        {"xDOOR.SYS", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [name, format] : rows) {
        EXPECT_EQ(dropFormatOf(name), format) << name;
    }
}

// One drop file and the caller it should give. The description is more than a label for failures:
// goodDrop() looks rows up by it, so rewording one can break tests further down.
struct GoodDrop {
    std::string what;
    DropFormat format;
    std::string text;
    CallerDrop expected;
};

// Builds the expected caller of a table row. The format is not among the parameters and keeps its
// default, which is why the reading test compares the format with the row's own and not with this
// value. A caller made for a DOOR.SYS by hand has to have its format set afterwards.
CallerDrop caller(CallerLine line, int descriptor, std::int32_t baud, std::string handle,
                  std::optional<std::string> location, std::uint8_t level, std::int32_t seconds,
                  bool ansi) {
    CallerDrop drop;
    drop.line = line;
    drop.descriptor = descriptor;
    drop.baudRate = baud;
    drop.handle = std::move(handle);
    drop.location = std::move(location);
    drop.securityLevel = level;
    drop.secondsLeft = seconds;
    drop.ansi = ansi;
    return drop;
}

// The rows start from the two sample files and change a few lines by number, so what a row tests
// stands in its changes. The expected callers are used twice: the reading test compares them with
// what the reader gives, and the record tests feed them to bridgeRecords() without reading any
// file.
std::vector<GoodDrop> goodDrops() {
    using L = CallerLine;
    using F = DropFormat;
    // DOOR32.SYS gives minutes and DOOR.SYS seconds, so their limits differ. The most whole
    // minutes that fit in 31 bits of seconds is 35791394, and 35791394 * 60 is 2147483640; a
    // DOOR.SYS's seconds need no multiplying and stop at 2147483647. A security level stops at
    // 255, so 32000 is read as 255. The usual 45 minutes become 2700 seconds.
    return {
        {"a telnet caller, CR LF", F::door32, joined(door32Lines, "\r\n"),
         caller(L::telnet, 5, 38400, "Annie", std::nullopt, 50, 45 * 60, true)},
        {"a serial caller in plain ASCII, LF", F::door32,
         joined(changed(door32Lines, {{1, "1"}, {2, "7"}, {3, "19200"}, {10, "0"}}), "\n"),
         caller(L::serial, 7, 19200, "Annie", std::nullopt, 50, 45 * 60, false)},
        {"a local caller with RIP", F::door32,
         joined(changed(door32Lines, {{1, "0"}, {2, "0"}, {3, "0"}, {10, "3"}}), "\r\n"),
         caller(L::local, -1, 0, "Annie", std::nullopt, 50, 45 * 60, true)},
        {"a local caller whose handle line holds no number", F::door32,
         joined(changed(door32Lines, {{1, "0"}, {2, "none"}}), "\r\n"),
         caller(L::local, -1, 38400, "Annie", std::nullopt, 50, 45 * 60, true)},
        {"trailing blanks, no handle, blank lines after the last", F::door32,
         joined(changed(door32Lines, {{1, "2 "}, {2, " 3\t"}, {6, "Ann Example  "}, {7, "   "}}),
                "\r\n") +
             "\r\n\r\n",
         caller(L::telnet, 3, 38400, "Ann Example", std::nullopt, 50, 45 * 60, true)},
        {"a level above a byte, Avatar, no line end at the end", F::door32,
         unended(joined(changed(door32Lines, {{8, "32000"}, {9, "0"}, {10, "2"}}), "\r\n")),
         caller(L::telnet, 5, 38400, "Annie", std::nullopt, 255, 0, true)},
        {"a telnet line the BBS could not pass", F::door32,
         joined(changed(door32Lines, {{2, "-1"}}), "\r\n"),
         caller(L::telnet, -1, 38400, "Annie", std::nullopt, 50, 45 * 60, true)},
        {"a telnet line on handle 0", F::door32, joined(changed(door32Lines, {{2, " 0"}}), "\r\n"),
         caller(L::telnet, 0, 38400, "Annie", std::nullopt, 50, 45 * 60, true)},
        {"more minutes than seconds can count", F::door32,
         joined(changed(door32Lines, {{9, "99999999999"}}), "\n"),
         caller(L::telnet, 5, 38400, "Annie", std::nullopt, 50, 2147483640, true)},
        {"numbers longer than 64 bits where any higher number counts as the highest", F::door32,
         joined(changed(door32Lines,
                        {{8, "123456789012345678901234567890"}, {9, "+99999999999999999999999"}}),
                "\n"),
         caller(L::telnet, 5, 38400, "Annie", std::nullopt, 255, 2147483640, true)},
        {"COM8:, the last port, and seconds past 64 bits", F::doorSys,
         joined(shortDoorSys({{1, "COM8:"}, {18, "99999999999999999999"}}), "\r\n"),
         caller(L::serial, -1, 38400, "Rick Greer", "Lewisville, Tx.", 110, 2147483647, true)},
        {"a 52-line DOOR.SYS with a handle, CR LF", F::doorSys, joined(doorSysLines, "\r\n"),
         caller(L::serial, -1, 38400, "Stud", "Lewisville, Tx.", 110, 7560, true)},
        {"a 31-line DOOR.SYS of a local caller, LF", F::doorSys,
         joined(shortDoorSys({{1, "COM0:"}, {2, "0"}, {20, "NG"}}), "\n"),
         caller(L::local, -1, 0, "Rick Greer", "Lewisville, Tx.", 110, 7560, false)},
        {"a blank handle, 7E, a DOS end of file", F::doorSys,
         joined(changed(doorSysLines, {{36, ""}, {20, "7E"}}), "\r\n") + "\x1A",
         caller(L::serial, -1, 38400, "Rick Greer", "Lewisville, Tx.", 110, 7560, false)},
        {"control characters in the handle and the location", F::doorSys,
         joined(changed(doorSysLines, {{36, "\x1B[2J Mallory\x07"}, {11, "Tartu\x1B[5m\x7F"}}),
                "\r\n"),
         caller(L::serial, -1, 38400, "[2J Mallory", "Tartu[5m", 110, 7560, true)},
        {"a handle of control characters alone", F::door32,
         joined(changed(door32Lines, {{7, "\x1B\x1B"}}), "\r\n"),
         caller(L::telnet, 5, 38400, "Ann Example", std::nullopt, 50, 45 * 60, true)},
        {"RIP, a port without its colon, no location", F::doorSys,
         joined(shortDoorSys({{1, "com2"}, {11, ""}, {20, "rip"}, {15, "  20 "}}), "\r\n"),
         caller(L::serial, -1, 38400, "Rick Greer", std::nullopt, 20, 7560, true)},
    };
}

// The caller of the good drop file described as `what`.
CallerDrop goodDrop(const std::string& what) {
    // The table is built anew for each call, and the row's caller is returned as a copy, which a
    // test may change freely. A description that matches no row throws, so a misspelt one fails by
    // name instead of giving a blank caller.
    for (const GoodDrop& row : goodDrops()) {
        if (row.what == what) {
            return row.expected;
        }
    }
    throw std::invalid_argument("no good drop file is " + what);
}

TEST(BridgeDropFile, RealShapedFilesGiveTheCaller) {
    // The tables name lines by number. If a line were added to a sample or lost from it, the
    // changes after that place would land on the wrong lines, so the counts are checked before the
    // rows are read.
    ASSERT_EQ(door32Lines.size(), 11u);
    ASSERT_EQ(doorSysLines.size(), 52u);
    for (const GoodDrop& row : goodDrops()) {
        SCOPED_TRACE(row.what);
        // The text is passed in, so the path need not exist. It is the name that error messages
        // begin with.
        DropReading reading = readDropText(row.text, row.format, "/bbs/node4/drop");
        // An assertion that ends the test, because the fields of a failed reading would give a
        // string of misleading failures after the real one.
        ASSERT_EQ(reading.error, "");
        const CallerDrop& got = reading.drop;
        const CallerDrop& want = row.expected;
        EXPECT_EQ(got.format, row.format);
        EXPECT_EQ(got.line, want.line);
        // The descriptor counts where the file names one for a remote caller. A DOOR.SYS names a
        // COM port and no descriptor, and a local caller has no line, so the -1 in those rows is
        // not compared.
        if (want.line != CallerLine::local && row.format == DropFormat::door32) {
            EXPECT_EQ(got.descriptor, want.descriptor);
        }
        EXPECT_EQ(got.baudRate, want.baudRate);
        EXPECT_EQ(got.handle, want.handle);
        EXPECT_EQ(got.location, want.location);
        EXPECT_EQ(got.securityLevel, want.securityLevel);
        EXPECT_EQ(got.secondsLeft, want.secondsLeft);
        EXPECT_EQ(got.ansi, want.ansi);
    }
}

TEST(BridgeDropFile, ThePasswordGoesNowhere) {
    DropReading reading = readDropText(joined(doorSysLines, "\r\n"), DropFormat::doorSys, "d");
    NodeRecords records = bridgeRecords(reading.drop, {}, "/w");
    // Built from a pointer and a length, since the records hold zero bytes, at which a plain C
    // string would end.
    std::string bytes(reinterpret_cast<const char*>(&records), sizeof records);
    EXPECT_FALSE(contains(bytes, "PASSWORD"));
}

// A drop file that must be refused. The message is a part that has to occur in the error and may
// stop in the middle of a sentence, so a row can check the fact it is about and leave the
// remaining words to other rows.
struct BadDrop {
    std::string what;
    DropFormat format;
    std::string text;
    std::string message;  // after the file's name
};

TEST(BridgeDropFile, AFileItCannotReadIsNamedWithItsLine) {
    using F = DropFormat;
    const BadDrop rows[] = {
        {"empty", F::door32, "", " has 0 lines; a DOOR32.SYS has 11 at least"},
        {"ten lines", F::door32,
         joined(std::vector<std::string>(door32Lines.begin(), door32Lines.begin() + 10), "\r\n"),
         " has 10 lines; a DOOR32.SYS has 11 at least"},
        {"an unknown comm type", F::door32, joined(changed(door32Lines, {{1, "3"}}), "\r\n"),
         " line 1 (comm type): \"3\" is no comm type"},
        {"a comm type in words", F::door32, joined(changed(door32Lines, {{1, "telnet"}}), "\r\n"),
         " is no DOOR32.SYS: its line 1 is no comm type, 0 (local), 1 (serial) or 2 (telnet)"},
        {"a socket handle that is no number", F::door32,
         joined(changed(door32Lines, {{2, "sock5"}}), "\r\n"),
         " line 2 (comm or socket handle): \"sock5\" is no handle"},
        {"a socket handle below -1", F::door32, joined(changed(door32Lines, {{2, "-2"}}), "\n"),
         " line 2 (comm or socket handle): \"-2\" is no handle: a descriptor's number, or -1"},
        {"a socket handle past the descriptors", F::door32,
         joined(changed(door32Lines, {{2, "2147483648"}}), "\n"),
         " line 2 (comm or socket handle): \"2147483648\" is no handle: a descriptor's number is "
         "2147483647 at most"},
        {"a socket handle past 64 bits", F::door32,
         joined(changed(door32Lines, {{2, "99999999999999999999"}}), "\n"),
         " line 2 (comm or socket handle): \"99999999999999999999\" is no handle: a descriptor's "
         "number is 2147483647 at most"},
        {"a baud rate past what the record holds", F::door32,
         joined(changed(door32Lines, {{3, "2147483648"}}), "\n"),
         " line 3 (baud rate): \"2147483648\" is more than 2147483647, the most it may be"},
        {"a baud rate past 64 bits", F::door32,
         joined(changed(door32Lines, {{3, "115200000000000000000000"}}), "\n"),
         " line 3 (baud rate): \"115200000000000000000000\" is more than 2147483647, the most it "
         "may be"},
        {"a negative baud rate past 64 bits", F::door32,
         joined(changed(door32Lines, {{3, "-99999999999999999999"}}), "\n"),
         " line 3 (baud rate): \"-99999999999999999999\" is less than 0, the least it may be"},
        {"a baud rate in words", F::door32, joined(changed(door32Lines, {{3, "fast"}}), "\r\n"),
         " line 3 (baud rate): \"fast\""},
        {"a negative security level", F::door32, joined(changed(door32Lines, {{8, "-5"}}), "\r\n"),
         " line 8 (security level): \"-5\" is less than 0, the least it may be"},
        {"minutes with a fraction", F::door32, joined(changed(door32Lines, {{9, "12.5"}}), "\r\n"),
         " line 9 (minutes left): \"12.5\""},
        {"an unknown emulation", F::door32, joined(changed(door32Lines, {{10, "5"}}), "\r\n"),
         " line 10 (emulation): \"5\" is no emulation"},
        {"neither handle nor name", F::door32,
         joined(changed(door32Lines, {{6, ""}, {7, " "}}), "\r\n"),
         " has neither a handle (line 7) nor a real name (line 6)"},
        {"thirty lines", F::doorSys,
         joined(std::vector<std::string>(doorSysLines.begin(), doorSysLines.begin() + 30), "\r\n"),
         " has 30 lines; a DOOR.SYS has 31 at least"},
        {"a printer port", F::doorSys, joined(shortDoorSys({{1, "LPT1:"}}), "\r\n"),
         " is no DOOR.SYS: its line 1 names no COM port, COM1: to COM8:, or COM0: for a local "
         "caller"},
        {"a port without its number", F::doorSys, joined(shortDoorSys({{1, "COM:"}}), "\r\n"),
         " is no DOOR.SYS: its line 1 names no COM port"},
        {"COM9:", F::doorSys, joined(shortDoorSys({{1, "COM9:"}}), "\r\n"),
         " line 1 (port): \"COM9:\" is outside COM1: to COM8:, or COM0: for a local caller"},
        {"a port past 64 bits", F::doorSys,
         joined(shortDoorSys({{1, "com123456789012345678901"}}), "\r\n"),
         " line 1 (port): \"com123456789012345678901\" is outside COM1: to COM8:"},
        {"a DOOR.SYS's baud rate past what the record holds", F::doorSys,
         joined(shortDoorSys({{2, "99999999999"}}), "\r\n"),
         " line 2 (baud rate): \"99999999999\" is more than 2147483647, the most it may be"},
        {"a security level in words", F::doorSys, joined(shortDoorSys({{15, "high"}}), "\r\n"),
         " line 15 (security level): \"high\""},
        {"no seconds left", F::doorSys, joined(shortDoorSys({{18, ""}}), "\r\n"),
         " line 18 (seconds left): \"\""},
        {"an unknown graphics mode", F::doorSys, joined(shortDoorSys({{20, "ANSI"}}), "\r\n"),
         " line 20 (graphics mode): \"ANSI\" is no graphics mode"},
        {"neither handle nor user's name", F::doorSys,
         joined(changed(doorSysLines, {{10, ""}, {36, ""}}), "\r\n"),
         " has neither a handle (line 36) nor a user's name (line 10)"},
        {"lines cut short by a DOS end of file", F::doorSys,
         joined(shortDoorSys(), "\r\n").insert(40, "\x1A"), " lines; a DOOR.SYS has 31"},
    };
    for (const BadDrop& row : rows) {
        DropReading reading = readDropText(row.text, row.format, "/bbs/node4/DROP");
        // The path has to begin the error, and the row's words have to follow somewhere in it.
        // Both are tested in one condition so that a failure prints the whole error once.
        EXPECT_TRUE(reading.error.starts_with("/bbs/node4/DROP") &&
                    contains(reading.error, row.message))
            << row.what << ": " << reading.error;
    }
}

// A file that is not a drop file at all, under a drop file's name (a link to
// another file, a file put there by mistake): the message says so and quotes
// none of its lines, for a BBS may show the bridge's messages to its caller.
TEST(BridgeDropFile, NothingOfAFileThatIsNoDropFileIsQuoted) {
    std::vector<std::string> secret;
    for (int i = 1; i <= 60; ++i) {
        secret.push_back("user" + std::to_string(i) + ":$6$salt$hashOfThePassword" +
                         std::to_string(i) + ":19000:0:99999:7:::");
    }
    const std::pair<DropFormat, std::string> rows[] = {
        {DropFormat::door32,
         "/bbs/node4/DOOR32.SYS is no DOOR32.SYS: its line 1 is no comm type, 0 (local), 1 "
         "(serial) or 2 (telnet)"},
        {DropFormat::doorSys,
         "/bbs/node4/DOOR.SYS is no DOOR.SYS: its line 1 names no COM port, COM1: to COM8:, or "
         "COM0: for a local caller"},
    };
    // The same text is read under both names. The error is compared whole, so nothing of the file
    // can be added to it unnoticed; the search for the hash after it still states the point should
    // the wording be changed.
    for (const auto& [format, message] : rows) {
        const std::string name =
            format == DropFormat::door32 ? "/bbs/node4/DOOR32.SYS" : "/bbs/node4/DOOR.SYS";
        DropReading reading = readDropText(joined(secret, "\n"), format, name);
        EXPECT_EQ(reading.error, message);
        EXPECT_FALSE(contains(reading.error, "hashOfThePassword"));
    }
}

// A clear of the screen in a handle, a real name or a location: the door's
// colour output would clear the screen of everyone who reads the wall, so
// the "@" of each goes, whatever the case and the format after it, and the
// rest stays as text.
TEST(BridgeDropFile, AScreenClearInAHandleOrALocationIsKeptAsText) {
    // What a line of the drop file holds, and what must be kept of it as the handle, the real name
    // or the location.
    struct Row {
        std::string given;
        std::string kept;
    };
    // A run of "@" before the word goes as a whole, or taking one away would leave another that
    // makes a clear again: "M@@CLS@" becomes "MCLS@". The control character between "@" and "CLS"
    // has to be gone before the search, as its removal joins the two. That literal is written in
    // two pieces because "C" is a hex digit and would be read as part of the \x01 escape. Colour
    // codes and plain addresses keep their "@".
    const Row rows[] = {
        {"@CLS@", "CLS@"},
        {"@cls@Mallory", "cls@Mallory"},
        {"@ClS:A5@", "ClS:A5@"},
        {"@CLS:B@x", "CLS:B@x"},
        {"M@@CLS@", "MCLS@"},
        {"@@@cLs", "cLs"},
        {"@\x01"
         "CLS@",
         "CLS@"},
        {"a@b.example", "a@b.example"},
        {"@X1F Blue @CLS", "@X1F Blue CLS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        DropReading handle = readDropText(joined(changed(door32Lines, {{7, row.given}}), "\r\n"),
                                          DropFormat::door32, "d");
        ASSERT_EQ(handle.error, "");
        EXPECT_EQ(handle.drop.handle, row.kept);
        DropReading realName =
            readDropText(joined(changed(door32Lines, {{6, row.given}, {7, ""}}), "\r\n"),
                         DropFormat::door32, "d");
        EXPECT_EQ(realName.drop.handle, row.kept);
        DropReading location = readDropText(
            joined(changed(doorSysLines, {{11, row.given}}), "\r\n"), DropFormat::doorSys, "d");
        ASSERT_EQ(location.error, "");
        EXPECT_EQ(location.drop.location, row.kept);

        // The door's own colour output finds no clear in what is written.
        NodeRecords records = bridgeRecords(location.drop, {}, "/w");
        // The check is made on the text in the records, after storing, and with the translation
        // that the door itself uses, so it does not depend on this table's idea of what a clear
        // looks like. The background colour starts afresh for each text.
        for (const Text& text : {records.drop.handle.text(), records.drop.location.text()}) {
            char background = '0';
            for (const ColourStep& step : translateColourText(text.view(), true, background)) {
                EXPECT_NE(step.kind, ColourStep::Kind::clear) << text.str();
            }
        }
    }
}

// --- The records --------------------------------------------------------------------

template <class Record>
std::string bytesOf(const Record& record) {
    // The record exactly as it lies in memory, unused bytes included. That lets a test say that
    // nothing at all is set in it, which comparing field by field could not.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Where a string field of the records sits: its length byte, then its room.
struct StringRoom {
    // The offset is that of the length byte, and the capacity counts the characters alone. A room
    // therefore spans 1 + capacity bytes: 31 for the handle, whose capacity is 30.
    std::string name;
    RecordKind record;
    std::size_t offset;
    std::size_t capacity;
};

// The offsets come from the record types, while the capacities are written out by hand, so a
// change of a field's size shows up as a failure. The first test below holds this table against
// the fields that nodeFields() lists, which keeps a new text field from being forgotten here.
std::vector<StringRoom> stringRooms() {
    using Macro = std::remove_cvref_t<decltype(BbsConfigRecord::sysopMacros[0])>;
    std::vector<StringRoom> rooms = {
        {"dropFileDir", RecordKind::config, offsetof(BbsConfigRecord, dropFileDir), 255},
        {"captureDir", RecordKind::config, offsetof(BbsConfigRecord, captureDir), 121},
        {"portVectorText", RecordKind::config, offsetof(BbsConfigRecord, portVectorText), 3},
        {"portBaseText", RecordKind::config, offsetof(BbsConfigRecord, portBaseText), 6},
        {"handle", RecordKind::drop, offsetof(DoorDropRecord, handle), 30},
        {"location", RecordKind::drop, offsetof(DoorDropRecord, location), 170},
        {"conferenceAccess", RecordKind::drop, offsetof(DoorDropRecord, conferenceAccess), 11},
        {"graphics", RecordKind::drop, offsetof(DoorDropRecord, graphics), 3},
    };
    // The macros lie one after another in an array, so the start of each is the array's offset
    // plus k times the size of one. Names count from 1 and the array from 0: "macro3" is
    // sysopMacros[2].
    for (std::size_t k = 0; k < BbsConfigRecord::macroCount; ++k) {
        rooms.push_back({"macro" + std::to_string(k + 1), RecordKind::config,
                         offsetof(BbsConfigRecord, sysopMacros) + k * sizeof(Macro), 65});
    }
    return rooms;
}

// The record's bytes that a room spans, its length byte first.
std::string_view roomBytes(const NodeRecords& records, const StringRoom& room) {
    // The view points into the records that were passed, so they have to outlive it; a temporary
    // must not be given here.
    std::string_view bytes =
        room.record == RecordKind::config
            ? std::string_view(reinterpret_cast<const char*>(&records.config),
                               sizeof records.config)
            : std::string_view(reinterpret_cast<const char*>(&records.drop), sizeof records.drop);
    return bytes.substr(room.offset, 1 + room.capacity);
}

// The bytes of the room after the string's characters.
std::string roomAfterValue(const NodeRecords& records, const StringRoom& room) {
    std::string_view bytes = roomBytes(records, room);
    // The length goes through unsigned char, or 170 would be negative where char is signed. It is
    // held to the capacity so that a wrong length byte cannot move the start past the room, where
    // substr would throw. For "Oslo" in the location 4 bytes are used and the 166 after them are
    // returned.
    std::size_t used = std::min<std::size_t>(static_cast<unsigned char>(bytes[0]), room.capacity);
    return std::string(bytes.substr(1 + used));
}

// Checks the table of rooms in both directions. Every room must be a known field of the stated
// size, with its value stored at the stated offset, and the two sorted lists of names must be
// equal, so no text field can be missing from the table. The record tests below rely on this when
// they clear or inspect the rooms.
TEST(BridgeRecords, TheStringRoomsAreEveryTextFieldOfTheRecords) {
    std::vector<std::string> textFields;
    for (const NodeField& field : nodeFields()) {
        // The description shown to the sysop is what tells a text field from the others, so a new
        // wording there has to be followed here.
        if (field.valueDescription.starts_with("text, up to ")) {
            textFields.push_back(field.name);
        }
    }
    std::vector<std::string> rooms;
    for (const StringRoom& room : stringRooms()) {
        rooms.push_back(room.name);
        const NodeField* field = findNodeField(room.name);
        ASSERT_TRUE(field) << room.name;
        EXPECT_EQ(field->valueDescription,
                  "text, up to " + std::to_string(room.capacity) + " characters")
            << room.name;
        // The value stored through the field lands at the room's place.
        NodeRecords records{};
        // Storing two characters must give the length byte 2 and then the characters. "Z" is no
        // hex digit, so the escape \x02 ends before it and the literal is three bytes long.
        field->store(records, "Zq");
        EXPECT_EQ(roomBytes(records, room).substr(0, 3), std::string_view("\x02Zq", 3))
            << room.name;
    }
    // The fields come in their own order and the rooms in this file's order; sorting makes the
    // comparison one of names alone.
    std::sort(textFields.begin(), textFields.end());
    std::sort(rooms.begin(), rooms.end());
    EXPECT_EQ(rooms, textFields);
}

// Takes the callers of the table directly, with no settings, so what is set in the records can
// come from the caller, the work folder or the bridge itself. First the known fields are compared,
// then the rest of the strings' rooms, and at last everything else by its bytes.
TEST(BridgeRecords, EveryFieldFromTheDropFileAndTheRestZeroOrBlank) {
    const std::string workDir = "/srv/bbs/doors/wall/bridge";
    for (const GoodDrop& row : goodDrops()) {
        SCOPED_TRACE(row.what);
        NodeRecords records = bridgeRecords(row.expected, {}, workDir);
        const BbsConfigRecord& config = records.config;
        const DoorDropRecord& drop = records.drop;
        EXPECT_EQ(config.dropFileDir.text(), workDir);
        // The port is 1 for a local caller too; it is localMode that tells the two apart in the
        // records.
        EXPECT_EQ(config.comPort, 1);
        EXPECT_EQ(drop.handle.text(), row.expected.handle);
        EXPECT_EQ(drop.location.text(), row.expected.location.value_or(""));
        EXPECT_EQ(drop.securityLevel, row.expected.securityLevel);
        EXPECT_EQ(std::int32_t(drop.secondsLeft), row.expected.secondsLeft);
        EXPECT_EQ(drop.graphics.text(), row.expected.ansi ? "ANS" : "ASC");
        EXPECT_EQ(bool(drop.localMode), row.expected.line == CallerLine::local);
        // The raw value is compared besides the truth value, because a test for true alone would
        // accept any number but 0 as set.
        EXPECT_EQ(drop.localMode.raw, row.expected.line == CallerLine::local ? 1 : 0);
        EXPECT_EQ(std::int32_t(drop.baudRate), row.expected.baudRate);

        // Every string's room is blank after its characters: the ones no
        // one set are blank from the first byte.
        for (const StringRoom& room : stringRooms()) {
            std::string after = roomAfterValue(records, room);
            EXPECT_EQ(after, std::string(after.size(), ' ')) << room.name;
        }
        // With those fields cleared, not a byte is left set.
        NodeRecords rest = records;
        // Works on a copy and takes out what may be set: the string rooms with their length bytes,
        // then the five numbers and flags below. A byte that remains was written by something this
        // test does not know. A further field set by the bridge has to be checked above and
        // cleared here.
        for (const StringRoom& room : stringRooms()) {
            unsigned char* record = room.record == RecordKind::config
                                        ? reinterpret_cast<unsigned char*>(&rest.config)
                                        : reinterpret_cast<unsigned char*>(&rest.drop);
            std::memset(record + room.offset, 0, 1 + room.capacity);
        }
        rest.config.comPort = 0;
        rest.drop.securityLevel = 0;
        rest.drop.secondsLeft = 0;
        rest.drop.localMode = false;
        rest.drop.baudRate = 0;
        EXPECT_EQ(bytesOf(rest.config), std::string(sizeof rest.config, '\0'));
        EXPECT_EQ(bytesOf(rest.drop), std::string(sizeof rest.drop, '\0'));
    }
}

// A string field has a fixed room, and a value written over a longer one must not leave the old
// one's tail behind. The test puts short values over long defaults and over zeros, and compares
// the whole room each time and not just the characters that the length byte covers.
TEST(BridgeRecords, AValueFromTheDropFileReplacesTheDefaultWholeAndBlanksFollowIt) {
    // The location is 170 characters, exactly its room, so any character of it that survived under
    // a shorter one would be seen.
    SettingsReading settings = readSettingsText(
        "location=" + std::string(170, 'x') + "\nmacro1=Hello and welcome\ncaptureDir=C:\\CAP\n",
        "s");
    ASSERT_EQ(settings.error, "");
    // A copy of a table row's caller with shorter strings, from which the two variants below are
    // made: one handle of exactly 30 characters, and one caller without a location.
    CallerDrop oslo = goodDrop("a 52-line DOOR.SYS with a handle, CR LF");
    oslo.location = "Oslo";
    oslo.handle = "Ann";

    // The room is written out in full, blanks included, so its length has to equal the field's
    // capacity for the comparison to hold.
    struct Row {
        std::string what;
        CallerDrop drop;
        std::vector<SettingsLine> settings;
        std::string field;
        std::string room;  // the field's characters and the rest of its room
    };
    CallerDrop fullHandle = oslo;
    fullHandle.handle = std::string(30, 'H');
    CallerDrop noLocation = oslo;
    noLocation.location.reset();
    // The blanks are the capacity less the characters: "Oslo" and 166 make 170, "Ann" and 27 make
    // 30, "/w" and 253 make 255. A handle of 30 and the graphics "ANS" fill their rooms and have
    // none. A value that nobody set is blanks throughout, not zeros.
    const Row rows[] = {
        {"a short location over the sysop's long one", oslo, settings.lines, "location",
         "Oslo" + std::string(166, ' ')},
        {"a short handle over zeros", oslo, {}, "handle", "Ann" + std::string(27, ' ')},
        {"a handle that fills its room", fullHandle, {}, "handle", std::string(30, 'H')},
        {"the sysop's location where the drop file has none", noLocation, settings.lines,
         "location", std::string(170, 'x')},
        {"a location in no file", noLocation, {}, "location", std::string(170, ' ')},
        {"the sysop's macro", oslo, settings.lines, "macro1",
         "Hello and welcome" + std::string(65 - 17, ' ')},
        {"the sysop's capture folder", oslo, settings.lines, "captureDir",
         "C:\\CAP" + std::string(121 - 6, ' ')},
        {"the work folder", oslo, {}, "dropFileDir", "/w" + std::string(253, ' ')},
        {"the graphics", oslo, {}, "graphics", "ANS"},
        {"an access no one set", oslo, settings.lines, "conferenceAccess", std::string(11, ' ')},
    };
    const std::vector<StringRoom> rooms = stringRooms();
    for (const Row& row : rows) {
        NodeRecords records = bridgeRecords(row.drop, row.settings, "/w");
        auto room = std::find_if(rooms.begin(), rooms.end(),
                                 [&](const StringRoom& r) { return r.name == row.field; });
        ASSERT_NE(room, rooms.end()) << row.field;
        std::string_view bytes = roomBytes(records, *room);
        // The expected length is worked out from the room itself. "Oslo" ends at index 3, which
        // gives 4; for blanks alone find_last_not_of gives npos, and adding 1 wraps it to 0. It
        // follows that a value in these rows cannot end in a blank of its own.
        std::size_t length = row.room.find_last_not_of(' ') + 1;  // 0 for blanks alone
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), length) << row.what;
        EXPECT_EQ(bytes.substr(1), row.room) << row.what;
    }
}

TEST(BridgeRecords, StringsLongerThanTheirFieldsAreCutToThem) {
    CallerDrop drop;
    // Each value is made of two letters, the second starting before the limit, so the result shows
    // both where the cut falls and that the beginning is what stays. A handle of 40 keeps 20 "h"
    // and 10 "H", and a location of 200 keeps 160 "l" and 10 "L".
    drop.handle = std::string(20, 'h') + std::string(20, 'H');
    drop.location = std::string(160, 'l') + std::string(40, 'L');
    NodeRecords records = bridgeRecords(drop, {}, "/" + std::string(300, 'w'));
    EXPECT_EQ(records.drop.handle.text(), std::string(20, 'h') + std::string(10, 'H'));
    EXPECT_EQ(records.drop.handle.length, 30);
    EXPECT_EQ(records.drop.location.text(), std::string(160, 'l') + std::string(10, 'L'));
    // The path has 301 characters and the field 255: the slash and 254 of the letters.
    EXPECT_EQ(records.config.dropFileDir.text(), "/" + std::string(254, 'w'));
    // Nothing spilled over into the field after each.
    EXPECT_EQ(records.drop.location.length, 170);
    EXPECT_EQ(records.drop.conferenceAccess.length, 0);
}

// Uses one set of settings with two callers. The DOOR32.SYS has no location, so the sysop's
// remains; the DOOR.SYS has one, which replaces it. Fields that no drop file gives, such as the
// status line, keep the sysop's value with both.
TEST(BridgeRecords, TheSettingsGiveDefaultsAndTheDropFileWins) {
    SettingsReading settings = readSettingsText(
        "statusLineOn=true\nstatusForeground=15\nstatusBackground=1\nlocation=The Wall BBS\n"
        "macro3=Back in a minute\nconferenceAccess=ABC\n",
        "s");
    ASSERT_EQ(settings.error, "");

    CallerDrop fromDoor32 = goodDrop("a telnet caller, CR LF");
    NodeRecords records = bridgeRecords(fromDoor32, settings.lines, "/w");
    EXPECT_TRUE(records.drop.statusLineOn);
    EXPECT_EQ(records.config.statusForeground, 15);
    EXPECT_EQ(records.config.statusBackground, 1);
    EXPECT_EQ(records.config.sysopMacros[2].text(), "Back in a minute");
    EXPECT_EQ(records.drop.conferenceAccess.text(), "ABC");
    EXPECT_EQ(records.drop.location.text(), "The Wall BBS") << "a DOOR32.SYS has no location";
    EXPECT_EQ(records.drop.handle.text(), "Annie");

    CallerDrop fromDoorSys = goodDrop("a 52-line DOOR.SYS with a handle, CR LF");
    // Makes sure that the caller does bring a location of its own; without one the check below
    // could not show which of the two wins.
    ASSERT_EQ(fromDoorSys.location, "Lewisville, Tx.");
    records = bridgeRecords(fromDoorSys, settings.lines, "/w");
    EXPECT_EQ(records.drop.location.text(), "Lewisville, Tx.");
    EXPECT_TRUE(records.drop.statusLineOn);
}

// --- The settings file ------------------------------------------------------------

TEST(BridgeSettings, CommentsBlanksAndLineEndsAreNotPartOfTheValues) {
    // The text mixes CR LF and LF, and its last line has no line end. Blanks around the name and
    // around the value go, but those inside the value stay. The first "=" divides a line, so the
    // second one in macro1 belongs to its value, and a "#" after blanks still starts a comment.
    SettingsReading reading = readSettingsText(
        "# The sysop's defaults for every node\r\n"
        "\r\n"
        "  statusLineOn = yes  \r\n"
        "captureDir=C:\\BBS\\CAP\r\n"
        "\t# indented comment\n"
        "macro1= Hello, caller =)\n"
        "statusPagedForeground=14",
        "s");
    ASSERT_EQ(reading.error, "");
    std::vector<std::pair<std::string, std::string>> got;
    // The value is compared as it was written: "yes" stays "yes" in the reading and is not turned
    // into a truth value here.
    for (const SettingsLine& line : reading.lines) {
        got.emplace_back(line.field->name, line.value);
    }
    std::vector<std::pair<std::string, std::string>> want = {
        {"statusLineOn", "yes"},
        {"captureDir", "C:\\BBS\\CAP"},
        {"macro1", "Hello, caller =)"},
        {"statusPagedForeground", "14"},
    };
    EXPECT_EQ(got, want);
}

TEST(BridgeSettings, EveryBadLineIsReportedWithItsNumber) {
    const std::string text =
        "# defaults\n"            // 1
        "statusForeground=300\n"  // 2
        "nosuchfield=1\n"         // 3
        "StatusLineOn=true\n"     // 4
        "\n"                      // 5
        "handle=Sysop\n"          // 6
        "comPort=2\n"             // 7
        "just some words\n"       // 8
        "statusBackground=1\n"    // 9
        "statusBackground=2\n"    // 10
        "location=" +
        std::string(171, 'x') +
        "\n"                      // 11
        "localColourOff=maybe\n"  // 12
        "statusLineOn=true\n";    // 13
    SettingsReading reading = readSettingsText(text, "/bbs/kzd-dezi-bridge.cnf");
    const std::string at = "/bbs/kzd-dezi-bridge.cnf line ";
    const std::vector<std::string> expected = {
        at + "2: statusForeground=\"300\" is not a whole number from 0 to 255",
        at + "3: the name before \"=\" is no field of the node's records (kzd-dezi-bridge "
             "--help lists them)",
        at + "4: unknown field \"StatusLineOn\" (did you mean statusLineOn?)",
        at + "6: handle is set by the bridge",
        at + "7: comPort is set by the bridge",
        at + "8: no NAME=VALUE (the line has no \"=\")",
        at + "10: statusBackground is set on line 9 already",
        at + "11: location=\"" + std::string(171, 'x') +
            "\" is 171 characters long; the field holds 170",
        at + "12: localColourOff=\"maybe\" is not true/false",
    };
    // The messages come in one string, one to a line. It is taken apart so that their number and
    // their order can be checked.
    std::istringstream lines(reading.error);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(got.size(), expected.size()) << reading.error;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The beginning is compared, which leaves room for advice after the fault itself.
        EXPECT_TRUE(got[i].starts_with(expected[i])) << got[i] << "\nexpected " << expected[i];
    }
    // The good lines still read.
    ASSERT_EQ(reading.lines.size(), 2u);
    EXPECT_EQ(reading.lines[0].field->name, "statusBackground");
    EXPECT_EQ(reading.lines[1].field->name, "statusLineOn");
}

// A file that is not a settings file (--settings naming the wrong one, or a
// link to a secret): no line of it is quoted, nor what stands before an "=",
// unless that names a field in another case.
TEST(BridgeSettings, NothingOfAFileThatIsNoSettingsFileIsQuoted) {
    // The lines show two ways in which text might leak. The first two have no "=" and could be
    // quoted as lines that were not understood. The last two have one, so what stands before it
    // would be taken for a field's name: on the third line that is the data itself, since its "="
    // signs are at the end.
    const std::string text =
        "root:$6$salt$theHashOfRootsPassword:19000:0:99999:7:::\n"
        "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7secretKeyLine\n"
        "c2WuauF7K4F3MJUcuP==\n"
        "DB_PASSWORD=hunter2\n";
    SettingsReading reading = readSettingsText(text, "/etc/shadow");
    // The parts are searched for before the whole error is compared, so a leak is reported by the
    // piece that got out.
    for (const char* part : {"theHashOfRootsPassword", "secretKeyLine", "c2WuauF7K4F3MJUcuP",
                             "DB_PASSWORD", "hunter2"}) {
        EXPECT_FALSE(contains(reading.error, part)) << part << " in\n" << reading.error;
    }
    EXPECT_EQ(reading.error,
              "/etc/shadow line 1: no NAME=VALUE (the line has no \"=\")\n"
              "/etc/shadow line 2: no NAME=VALUE (the line has no \"=\")\n"
              "/etc/shadow line 3: the name before \"=\" is no field of the node's records "
              "(kzd-dezi-bridge --help lists them)\n"
              "/etc/shadow line 4: the name before \"=\" is no field of the node's records "
              "(kzd-dezi-bridge --help lists them)\n");
}

TEST(BridgeSettings, OnlyTheLocationOfTheDropFileFieldsIsTheSysops) {
    std::vector<std::string> refused;
    // Tries each field by itself with the value 1. Whether 1 suits the field does not matter: some
    // other complaint is passed over, and only the refusal because the bridge sets the field
    // counts.
    for (const NodeField& field : nodeFields()) {
        SettingsReading reading = readSettingsText(field.name + "=1", "s");
        if (contains(reading.error, "is set by the bridge")) {
            refused.push_back(field.name);
        }
    }
    // In the order of nodeFields(). The location is not in the list although a DOOR.SYS gives one,
    // because a sysop may set it for callers whose drop file has none. A field the bridge begins
    // to set itself belongs here.
    std::vector<std::string> expected = {
        "dropFileDir",   "portIrq",     "portVectorText", "portBaseText", "comPort",  "handle",
        "securityLevel", "secondsLeft", "graphics",       "localMode",    "baudRate",
    };
    EXPECT_EQ(refused, expected);
}

// --- The command line -----------------------------------------------------------------

TEST(BridgeCommandLine, OptionsInBothFormsAndTheirDefaults) {
    // The least that a command needs: the drop file, then the node. The drop file's name is taken
    // as it stands; parsing does not look whether the file is there.
    ParsedBridgeCommand plain = parseBridgeCommand({"/bbs/temp/4/door32.sys", "4"});
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.command.dropFile, "/bbs/temp/4/door32.sys");
    EXPECT_EQ(plain.command.node, 4);
    // Options that were not given stay unset and are not filled with defaults here, so the later
    // steps can tell a choice from its absence.
    EXPECT_FALSE(plain.command.doorDir || plain.command.workDir || plain.command.settingsFile ||
                 plain.command.doorProgram || plain.command.console || plain.command.connect ||
                 plain.command.logFile);
    EXPECT_FALSE(plain.command.stdio || plain.command.telnet);
    EXPECT_EQ(plain.command.charset, CallerCharset::cp437);

    // Every option with a value in both forms.
    const std::vector<std::pair<std::string, std::string>> valued = {
        {"--door-dir", "/bbs/doors/wall"},
        {"--work-dir", "/bbs/work"},
        {"--settings", "/etc/wall.cnf"},
        {"--door", "/opt/kzd/kzd-dezi"},
        {"--console", "socket:/run/bbs/node4.console"},
        {"--connect", "[::1]:2323"},
        {"--log", "/var/log/bbs/wall.log"},
    };
    // The same values are given first as --name=value and then as two arguments, and must give the
    // same command. The flags and operands that follow are alike in both rounds.
    for (bool joinedForm : {true, false}) {
        std::vector<std::string> arguments;
        for (const auto& [name, value] : valued) {
            if (joinedForm) {
                arguments.push_back(name + "=" + value);
            } else {
                arguments.insert(arguments.end(), {name, value});
            }
        }
        // After "--" nothing is an option any more, so a drop file whose name starts with "-" can
        // be given. 255 is the highest node number.
        arguments.insert(arguments.end(), {"--telnet", "--utf8", "--", "-DOOR.SYS", "255"});
        ParsedBridgeCommand full = parseBridgeCommand(arguments);
        ASSERT_EQ(full.error, "") << joinedForm;
        const BridgeCommand& c = full.command;
        EXPECT_EQ(c.doorDir, "/bbs/doors/wall");
        EXPECT_EQ(c.workDir, "/bbs/work");
        EXPECT_EQ(c.settingsFile, "/etc/wall.cnf");
        EXPECT_EQ(c.doorProgram, "/opt/kzd/kzd-dezi");
        EXPECT_EQ(c.console, "socket:/run/bbs/node4.console");
        EXPECT_EQ(c.connect, "[::1]:2323");
        EXPECT_EQ(c.logFile, "/var/log/bbs/wall.log");
        EXPECT_TRUE(c.telnet && !c.stdio);
        EXPECT_EQ(c.charset, CallerCharset::utf8);
        EXPECT_EQ(c.dropFile, "-DOOR.SYS");
        EXPECT_EQ(c.node, 255);
    }
    EXPECT_EQ(parseBridgeCommand({"--utf8=auto", "door32.sys", "4"}).command.charset,
              CallerCharset::detect);

    // Help and version win over the rest of the line. "-h" needs no drop file or node, and
    // "--version" is answered without a word about the unknown option before it.
    EXPECT_TRUE(parseBridgeCommand({"door32.sys", "4", "--help"}).command.help);
    EXPECT_TRUE(parseBridgeCommand({"-h"}).command.help);
    ParsedBridgeCommand version = parseBridgeCommand({"--bogus", "--version"});
    EXPECT_TRUE(version.command.version && version.error.empty());
    EXPECT_EQ(bridgeVersion(), "kzd-dezi-bridge 1.0");
}

TEST(BridgeCommandLine, AWrongCommandLineSaysWhatIsWrong) {
    // Each message is a part of the expected error. In the last row "auto" is not the value of
    // --utf8, which takes one after "=" alone: it becomes the drop file, "door32.sys" the node,
    // and "4" is one argument too many. An empty value after "=" counts as none for --work-dir,
    // and as a wrong one for --utf8.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{}, "give the drop file and the node number"},
        {{"door32.sys"}, "give the drop file and the node number"},
        {{"door32.sys", "4", "5"}, "unexpected argument \"5\""},
        {{"door32.sys", "0"}, "node \"0\" is not a number from 1 to 255"},
        {{"door32.sys", "256"}, "node \"256\" is not a number from 1 to 255"},
        {{"door32.sys", "4a"}, "node \"4a\""},
        {{"--bogus", "door32.sys", "4"}, "unknown option \"--bogus\""},
        {{"--stdio=yes", "door32.sys", "4"}, "--stdio takes no value"},
        {{"door32.sys", "4", "--work-dir"}, "--work-dir needs a value"},
        {{"--work-dir=", "door32.sys", "4"}, "--work-dir needs a value"},
        {{"--utf8", "--utf8", "door32.sys", "4"}, "--utf8 is given more than once"},
        {{"--stdio", "--connect=bbs:2323", "door32.sys", "4"}, "give one"},
        {{"--connect=bbs", "door32.sys", "4"}, "tcp needs HOST:PORT"},
        {{"--connect=bbs:99999", "door32.sys", "4"}, "bad port"},
        {{"--connect=bbs:23,uart=8250B", "door32.sys", "4"}, "HOST:PORT has no comma"},
        {{"door32.sys", "4", "--log"}, "--log needs a value"},
        {{"--utf8=yes", "door32.sys", "4"},
         "--utf8 takes no value or \"auto\", not \"yes\": --utf8 for a caller whose terminal "
         "uses UTF-8, --utf8=auto for the door to ask the caller's terminal"},
        {{"--utf8=", "door32.sys", "4"}, "--utf8 takes no value or \"auto\", not \"\""},
        {{"--utf8=AUTO", "door32.sys", "4"}, "not \"AUTO\""},
        {{"--utf8", "--utf8=auto", "door32.sys", "4"}, "--utf8 is given more than once"},
        {{"--utf8", "auto", "door32.sys", "4"}, "unexpected argument \"4\""},
    };
    for (const auto& [arguments, message] : rows) {
        ParsedBridgeCommand parsed = parseBridgeCommand(arguments);
        EXPECT_TRUE(contains(parsed.error, message)) << message << " in:\n" << parsed.error;
        // The error ends with a line end, so several faults can be put together as they are.
        EXPECT_TRUE(parsed.error.ends_with("\n")) << message;
    }
    // Each fault on a line of its own, and the fields around them read.
    ParsedBridgeCommand two = parseBridgeCommand({"--bogus", "--log=/l", "--stdio=1", "d", "7"});
    EXPECT_EQ(two.error, "unknown option \"--bogus\"\n--stdio takes no value\n");
    EXPECT_EQ(two.command.logFile, "/l");
    EXPECT_EQ(two.command.node, 7);
}

// --- The caller's line ----------------------------------------------------------------

TEST(BridgeCallerLine, TheDropFileOrTheOptionsWireCom1) {
    // Callers for each kind of line. Only the line, the descriptor and the format matter for the
    // choice, so the other values are the simplest there are.
    CallerDrop telnet = caller(CallerLine::telnet, 5, 0, "A", std::nullopt, 0, 0, true);
    CallerDrop serial = caller(CallerLine::serial, 7, 0, "A", std::nullopt, 0, 0, true);
    CallerDrop local = caller(CallerLine::local, -1, 0, "A", std::nullopt, 0, 0, true);
    // A DOOR.SYS tells that the caller is remote but not through which descriptor, so this caller
    // has none and needs an option to be reached.
    CallerDrop doorSysRemote = serial;
    doorSysRemote.format = DropFormat::doorSys;
    doorSysRemote.descriptor = -1;
    CallerDrop doorSysLocal = local;
    doorSysLocal.format = DropFormat::doorSys;

    // The caller is held by reference to the variables above, which live as long as the rows.
    struct Row {
        std::string what;
        const CallerDrop& drop;
        std::vector<std::string> options;
        std::string setting;  // empty: local
        std::vector<int> descriptors;
    };
    // The setting is the value for DOOR_COM1. Telnet is added by itself where the file's own
    // telnet socket is used; with --stdio or --connect the option has to ask for it, as the BBS
    // may have handled the protocol already. The descriptors are those the door must inherit: the
    // socket, 0 and 1 for stdio, and none for a connection that the door makes itself. A local
    // caller gets no line whatever the options are.
    const Row rows[] = {
        {"a telnet socket", telnet, {}, "fd:5,telnet", {5}},
        {"a serial line", serial, {}, "fd:7", {7}},
        {"a serial line that speaks telnet", serial, {"--telnet"}, "fd:7,telnet", {7}},
        {"a telnet socket in UTF-8", telnet, {"--utf8"}, "fd:5,telnet,utf8", {5}},
        {"a telnet socket whose terminal is asked",
         telnet,
         {"--utf8=auto"},
         "fd:5,telnet,utf8=auto",
         {5}},
        {"connect-back whose terminal is asked",
         doorSysRemote,
         {"--connect=[::1]:23", "--telnet", "--utf8=auto"},
         "tcp:[::1]:23,telnet,utf8=auto",
         {}},
        {"stdio over the socket", telnet, {"--stdio"}, "stdio", {0, 1}},
        {"stdio in UTF-8 from a DOOR.SYS",
         doorSysRemote,
         {"--stdio", "--utf8"},
         "stdio,utf8",
         {0, 1}},
        {"connect-back with telnet",
         telnet,
         {"--connect=127.0.0.1:2323", "--telnet"},
         "tcp:127.0.0.1:2323,telnet",
         {}},
        {"connect-back from a DOOR.SYS",
         doorSysRemote,
         {"--connect=bbs.example:23"},
         "tcp:bbs.example:23",
         {}},
        {"a local caller whatever the options", local, {"--stdio", "--utf8"}, "", {}},
        {"a local DOOR.SYS caller", doorSysLocal, {"--connect=h:1"}, "", {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments = row.options;
        // The parser asks for a drop file and a node, so two are supplied. The file is not opened;
        // the caller comes from the row.
        arguments.insert(arguments.end(), {"door32.sys", "1"});
        ParsedBridgeCommand parsed = parseBridgeCommand(arguments);
        ASSERT_EQ(parsed.error, "") << row.what;
        CallerWire wire = chooseCallerWire(row.drop, parsed.command);
        EXPECT_EQ(wire.error, "") << row.what;
        EXPECT_EQ(wire.local, row.setting.empty()) << row.what;
        EXPECT_EQ(wire.setting, row.setting) << row.what;
        EXPECT_EQ(wire.descriptors, row.descriptors) << row.what;
    }

    // A remote caller with neither a descriptor nor an option leaves nothing to connect to, so the
    // choice fails with advice and gives no setting.
    CallerWire refused = chooseCallerWire(doorSysRemote, BridgeCommand{});
    EXPECT_TRUE(contains(refused.error,
                         "start the bridge with --stdio when the BBS has the caller on stdin and "
                         "stdout, or with --connect HOST:PORT when"))
        << refused.error;
    EXPECT_EQ(refused.setting, "");
}

TEST(BridgeCallerLine, AHandleOfNoLineIsTakenWithStdioOrConnectAndOtherwiseNamesThem) {
    // An empty setting stands for a refusal when the row has one, and for a local caller, who
    // needs no line, when the refusal is empty too.
    struct Row {
        std::string commType;
        std::string handle;
        std::vector<std::string> options;
        std::string setting;  // empty: refused
        std::vector<int> descriptors;
        std::string refusal;
    };
    // The same advice follows both reasons, so it is kept apart and added to each. The errors are
    // compared whole in this test.
    const std::string options =
        ": start the bridge with --stdio when the BBS has the caller on stdin and stdout, or "
        "with --connect HOST:PORT when it serves the caller's line on a TCP port";
    const std::string minusOne =
        "the DOOR32.SYS's line 2 (comm or socket handle) is -1, no line the BBS passes" + options;
    const std::string zero =
        "the DOOR32.SYS's line 2 (comm or socket handle) is 0, the standard input, not the "
        "caller's socket" +
        options;
    // For a telnet caller 0 cannot be the socket, as it is the bridge's own standard input, and
    // --telnet alone does not change that. With --stdio or --connect the handle is not used, so -1
    // and 0 do no harm. A serial line may be on 0 and gives "fd:0". For comm type 0 the handle has
    // no meaning.
    const Row rows[] = {
        {"2", "-1", {}, "", {}, minusOne},
        {"2", "-1", {"--stdio"}, "stdio", {0, 1}, ""},
        {"2", "-1", {"--stdio", "--telnet", "--utf8=auto"}, "stdio,telnet,utf8=auto", {0, 1}, ""},
        {"2", "-1", {"--connect=127.0.0.1:5000"}, "tcp:127.0.0.1:5000", {}, ""},
        {"2", "0", {}, "", {}, zero},
        {"2", "0", {"--telnet"}, "", {}, zero},
        {"2", "0", {"--stdio"}, "stdio", {0, 1}, ""},
        {"2",
         "0",
         {"--connect", "bbs.example:23", "--telnet"},
         "tcp:bbs.example:23,telnet",
         {},
         ""},
        {"1", "-1", {}, "", {}, minusOne},
        {"1", "-1", {"--stdio", "--utf8"}, "stdio,utf8", {0, 1}, ""},
        // A serial line may well be the standard input.
        {"1", "0", {}, "fd:0", {0}, ""},
        {"0", "-1", {}, "", {}, ""},
        {"0", "0", {"--stdio"}, "", {}, ""},
    };
    for (const Row& row : rows) {
        std::string what = "comm type " + row.commType + ", handle " + row.handle;
        for (const std::string& option : row.options) {
            what += " " + option;
        }
        SCOPED_TRACE(what);
        // The caller is read from a file's text here, unlike in the test above, so this also shows
        // that the reader itself lets -1 and 0 through and leaves the decision to
        // chooseCallerWire(), which knows the options.
        DropReading reading =
            readDropText(joined(changed(door32Lines, {{1, row.commType}, {2, row.handle}}), "\r\n"),
                         DropFormat::door32, "/bbs/node4/door32.sys");
        ASSERT_EQ(reading.error, "");
        std::vector<std::string> arguments = row.options;
        arguments.insert(arguments.end(), {"door32.sys", "4"});
        ParsedBridgeCommand parsed = parseBridgeCommand(arguments);
        ASSERT_EQ(parsed.error, "");
        CallerWire wire = chooseCallerWire(reading.drop, parsed.command);
        EXPECT_EQ(wire.error, row.refusal);
        EXPECT_EQ(wire.setting, row.setting);
        EXPECT_EQ(wire.descriptors, row.descriptors);
        EXPECT_EQ(wire.local, row.commType == "0");
    }
}

TEST(BridgeCallerLine, ADescriptorIsOpenOrNot) {
    int fds[2];
    // A pipe gives two descriptors that are surely open and that nothing else uses, so closing one
    // has no effect on the test program.
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(descriptorProblem(fds[0]), "");
    ::close(fds[0]);
    // The number is asked about again right after it was closed. Nothing may be opened in between,
    // since the system gives out the lowest free number and would make this one valid again.
    EXPECT_TRUE(descriptorProblem(fds[0]).starts_with("descriptor " + std::to_string(fds[0]) +
                                                      " is not open"));
    ::close(fds[1]);
}

TEST(BridgeEnvironment, VariablesAreSetReplacedOrTakenOut) {
    // DOOR_COM10 begins with the name DOOR_COM1 and must still be kept: names are compared up to
    // the "=". The others stand for what a BBS might pass on.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "SYSTEM=C:\\BBS",    "DOOR_COM1=fd:9",
        "DOOR_COM10=kept",    "DOOR_DRIVE_C=/bbs", "HOME=/home/bbs",
    };
    // A variable that is set loses its old entry and is put at the end, so SYSTEM appears once,
    // after HOME. One without a value is taken out, and a new one is added. The entries that are
    // left alone keep their order.
    EXPECT_EQ(
        withVariables(
            environment,
            {{"SYSTEM", "/bbs/work"}, {"DOOR_COM1", std::nullopt}, {"DOOR_CONSOLE", "none"}}),
        (std::vector<std::string>{"PATH=/usr/bin:/bin", "DOOR_COM10=kept", "DOOR_DRIVE_C=/bbs",
                                  "HOME=/home/bbs", "SYSTEM=/bbs/work", "DOOR_CONSOLE=none"}));
}

// --- Before the door starts ---------------------------------------------------------------

// A BBS's node folder with a DOOR32.SYS for a telnet caller on an open
// socket, the door's folder, and a door program beside the bridge's path.
class BridgeScene {
public:
    // Lays out a scene in which a launch succeeds, so that a test can spoil one thing and know
    // that it is the cause of a refusal. Nothing is run: the launch is prepared and returned, and
    // the door program is a file that need only look like one.
    BridgeScene() {
        fs::create_directories(dir / "node");
        dir.write("door/kzd-dezi.dat", "");
        dir.write("bin/kzd-dezi", "#!/bin/sh\n");
        // The program has to be executable, or the launch would be refused before the tests reach
        // what they are about.
        fs::permissions(dir / "bin/kzd-dezi",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // A real socket is needed because the bridge checks that the drop file's descriptor is
        // open. A failure is thrown, since a fatal assertion cannot be used in a constructor.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        // Comes after the socket pair, for it writes the number of line[1] into the drop file.
        writeDoor32({});
        command.dropFile = (dir / "node/door32.sys").string();
        command.node = 4;
        command.doorDir = (dir / "door").string();
    }
    ~BridgeScene() {
        ::close(line[0]);
        ::close(line[1]);
    }

    void writeDoor32(const std::map<int, std::string>& changes) {
        std::map<int, std::string> all = {{2, std::to_string(line[1])}};
        for (const auto& [number, text] : changes) {
            all[number] = text;
        }
        dir.write("node/door32.sys", joined(changed(door32Lines, all), "\r\n"));
    }

    std::optional<DoorLaunch> launch() {
        // The bridge's own path is passed so that the door is looked for in the same folder when
        // no --door is given. No file lies at that path; the one beside it is what matters.
        return prepareDoorLaunch(command, environment, (dir / "bin/kzd-dezi-bridge").string(),
                                 messages);
    }

    // The work folder used when the command names none: "bridge" in the door's folder. It does not
    // follow command.workDir, so a test that sets that has to look in its own folder.
    std::string workDir() const { return (dir / "door/bridge").string(); }

    // Gives the record back if the file is there and exactly as long as the record, and nothing
    // otherwise. Tests use it both for the contents and to tell that no proper record was written.
    template <class Record>
    std::optional<Record> recordOnDisk(const std::string& name) const {
        fs::path path = fs::path(workDir()) / name;
        if (!fs::exists(path)) {
            return std::nullopt;
        }
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Record record{};
        // Copies no more than either side holds, so a short file is not read past its end; the
        // comparison of sizes after it then rejects the file.
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        return bytes.size() == sizeof record ? std::optional<Record>(record) : std::nullopt;
    }

    TestMachine machine;
    TempDir dir;
    int line[2] = {-1, -1};
    BridgeCommand command;
    // SYSTEM and DOOR_COM1 are there with values of the BBS's own, which the launch has to replace
    // or take out. PATH and DOOR_DRIVE_C have to reach the door as they are.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "SYSTEM=C:\\BBS",
                                            "DOOR_COM1=fd:9", "DOOR_DRIVE_C=/bbs"};
    // Declared before the messages, which write into it, so it is made first and destroyed last.
    std::ostringstream err;
    BridgeMessages messages{err};
};

TEST(BridgeLaunch, TheDoorIsStartedOnTheNodesFilesAndTheCallersSocket) {
    BridgeScene scene;
    // The console is the one option of this test; the rest is as the scene sets it up.
    scene.command.console = "socket:/run/bbs/node4.console";
    std::optional<DoorLaunch> launch = scene.launch();
    ASSERT_TRUE(launch) << scene.err.str();
    EXPECT_EQ(scene.err.str(), "");
    std::string program = (scene.dir / "bin/kzd-dezi").string();
    EXPECT_EQ(launch->program, program);
    EXPECT_EQ(launch->folder, (scene.dir / "door").string());
    EXPECT_EQ(launch->arguments, (std::vector<std::string>{program, "4"}));
    // The entries kept from the BBS come first and those the bridge sets follow. The BBS's "fd:9"
    // is gone and the line is the scene's socket, with telnet added because the drop file's comm
    // type is 2.
    EXPECT_EQ(launch->environment,
              (std::vector<std::string>{"PATH=/usr/bin:/bin", "DOOR_DRIVE_C=/bbs",
                                        "SYSTEM=" + scene.workDir(),
                                        "DOOR_COM1=fd:" + std::to_string(scene.line[1]) + ",telnet",
                                        "DOOR_CONSOLE=socket:/run/bbs/node4.console"}));

    // The number at the end of both names is the node's, which the scene sets to 4.
    auto config = scene.recordOnDisk<BbsConfigRecord>("CONFIG.4");
    auto drop = scene.recordOnDisk<DoorDropRecord>("SXDOOR.4");
    ASSERT_TRUE(config && drop) << "both files, each exactly as long as its record";
    EXPECT_EQ(config->dropFileDir.text(), scene.workDir());
    EXPECT_EQ(config->comPort, 1);
    EXPECT_EQ(drop->handle.text(), "Annie");
    // "Annie" takes 5 of the 30 characters, which leaves 25 to be blank.
    EXPECT_EQ(std::string_view(drop->handle.chars + 5, 25), std::string(25, ' '))
        << "the handle's room is blank after it, on disk too";
    EXPECT_FALSE(drop->localMode);
    struct stat st;
    ASSERT_EQ(::stat(scene.workDir().c_str(), &st), 0);
    // The mask takes away the bits for the kind of file, so just the permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the callers' records are the door's user's alone";
}

TEST(BridgeLaunch, ALocalCallerHasNoLineAndTheSettingsApply) {
    BridgeScene scene;
    scene.writeDoor32({{1, "0"}, {2, "0"}, {3, "0"}});
    // Found as the door finds its files: in any case of the name.
    scene.dir.write("door/KZD-DEZI-BRIDGE.CNF", "statusLineOn=true\nlocation=At the console\n");
    // The file is renamed to capitals while the command still asks for small letters, as a BBS may
    // write the name in another case than the sysop configured.
    std::filesystem::rename(scene.dir / "node/door32.sys", scene.dir / "node/DOOR32.SYS");
    scene.command.dropFile = (scene.dir / "node/door32.sys").string();
    // Given on purpose: a local caller gets no line even when the option asks for one.
    scene.command.stdio = true;
    std::optional<DoorLaunch> launch = scene.launch();
    ASSERT_TRUE(launch) << scene.err.str();
    // The scene's environment has a DOOR_COM1 of the BBS's, so leaving it unset is not enough; the
    // bridge has to take it out, or the door would wait for a caller on that descriptor. No
    // console was chosen, so none is passed.
    for (const std::string& variable : launch->environment) {
        EXPECT_FALSE(variable.starts_with("DOOR_COM1=")) << variable;
        EXPECT_FALSE(variable.starts_with("DOOR_CONSOLE=")) << variable;
    }
    auto drop = scene.recordOnDisk<DoorDropRecord>("SXDOOR.4");
    ASSERT_TRUE(drop);
    EXPECT_TRUE(drop->localMode);
    EXPECT_TRUE(drop->statusLineOn);
    EXPECT_EQ(drop->location.text(), "At the console");
}

TEST(BridgeLaunch, AHandleOfNoLineWithStdioStartsTheDoorOnStdio) {
    // A fresh scene for each handle, so that the files of the first launch cannot pass for those
    // of the second.
    for (const std::string handle : {"-1", "0"}) {
        BridgeScene scene;
        scene.writeDoor32({{2, handle}});
        scene.command.stdio = true;
        scene.command.charset = CallerCharset::detect;
        std::optional<DoorLaunch> launch = scene.launch();
        ASSERT_TRUE(launch) << handle << ": " << scene.err.str();
        // The whole entry is compared. It has no ",telnet", although the drop file names a telnet
        // caller, because --telnet was not given with --stdio.
        EXPECT_NE(std::find(launch->environment.begin(), launch->environment.end(),
                            "DOOR_COM1=stdio,utf8=auto"),
                  launch->environment.end())
            << handle;
        EXPECT_TRUE(fs::exists(fs::path(scene.workDir()) / "SXDOOR.4")) << handle;
    }
}

TEST(BridgeLaunch, TheLogIsTheDoorsDoorLogAndHoldsTheBridgesMessages) {
    BridgeScene scene;
    // The current folder belongs to the whole process. It is put back right after the launch and
    // before the assertion, which would leave the test at once and with it the other tests in the
    // wrong folder.
    fs::path here = fs::current_path();
    fs::current_path(scene.dir.path());
    scene.command.logFile = "node/../bbs.log";
    // Stands in the environment already, so the count below can show that the bridge's log
    // replaces it and does not come second beside it.
    scene.environment.push_back("DOOR_LOG=/var/log/the-bbss-own.log");
    std::optional<DoorLaunch> launch = scene.launch();
    fs::current_path(here);
    ASSERT_TRUE(launch) << scene.err.str();
    // Named from the folder the bridge started in, for a door that runs in
    // its own.
    const std::string logPath = (scene.dir / "node/../bbs.log").string();
    EXPECT_NE(
        std::find(launch->environment.begin(), launch->environment.end(), "DOOR_LOG=" + logPath),
        launch->environment.end());
    EXPECT_EQ(std::count_if(launch->environment.begin(), launch->environment.end(),
                            [](const std::string& v) { return v.starts_with("DOOR_LOG="); }),
              1);

    // A failed start, in the log with the date, the node and the program.
    BridgeScene failing;
    failing.writeDoor32({{2, "-1"}});
    failing.messages.logTo((failing.dir / "bbs.log").string(), 4);
    EXPECT_FALSE(failing.launch());
    std::string log = failing.dir.read("bbs.log");
    // The date and time are matched by their form, since their value is not known beforehand. The
    // last part accepts any words on the same line around --connect but no line end, so the whole
    // log has to be one line.
    const std::regex record(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 4 kzd-dezi-bridge: the DOOR32.SYS's line 2 "
        "\\(comm or socket handle\\) is -1, no line the BBS passes: start the bridge with --stdio "
        "[^\n]*--connect HOST:PORT[^\n]*\n");
    EXPECT_TRUE(std::regex_match(log, record)) << log;
    // The screen gets the same words without date and node: the log is cut where the message
    // starts, and the program's name is put before it.
    EXPECT_EQ(failing.err.str(), "kzd-dezi-bridge: " + log.substr(log.find("the DOOR32.SYS")));
}

TEST(BridgeMessages, EachLineOnStderrAndTheWholeMessageInTheLog) {
    TempDir dir;
    std::ostringstream err;
    BridgeMessages messages(err);
    // Said before there is a log, so it goes to stderr and must be missing from the file.
    messages.say("before the log\n");
    messages.logTo((dir / "wall.log").string(), 12);
    // Two lines in one message, the last without a line end. Both must come out as full lines with
    // the prefix before them.
    messages.say("first line\nsecond line");
    EXPECT_EQ(err.str(),
              "kzd-dezi-bridge: before the log\nkzd-dezi-bridge: first line\n"
              "kzd-dezi-bridge: second line\n");
    std::string log = dir.read("wall.log");
    // The \1 demands the same time on the second line as on the first, so a message has one time
    // even if the clock ticks while it is written. As the whole log has to match, the line said
    // before the log was opened cannot be in it.
    const std::regex lines(
        "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) node 12 kzd-dezi-bridge: first line\n"
        "\\1 node 12 kzd-dezi-bridge: second line\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;

    // A log that cannot be had is said, and the messages go on on stderr.
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "wall.log", dir / "link.log");
    // A folder, a symbolic link and a path whose folder does not exist. The link leads to a good
    // log, so it must be refused for being a link and not because writing would fail.
    for (const std::string name : {"folder", "link.log", "missing/wall.log"}) {
        std::ostringstream elsewhere;
        BridgeMessages alone(elsewhere);
        alone.logTo((dir / name).string(), 3);
        alone.say("still said");
        EXPECT_TRUE(elsewhere.str().starts_with("kzd-dezi-bridge: --log " + (dir / name).string()))
            << elsewhere.str();
        EXPECT_TRUE(
            elsewhere.str().ends_with("; messages go to stderr alone\n"
                                      "kzd-dezi-bridge: still said\n"))
            << elsewhere.str();
    }
    // Compared with the text read before the loop, to which a write through the link would have
    // added.
    EXPECT_EQ(dir.read("wall.log"), log) << "nothing went through the link";
}

TEST(BridgeLaunch, AWorkFolderNamedRelativelyIsGivenToTheDoorWhole) {
    BridgeScene scene;
    // Kept so that the current folder can be put back before the first assertion, as a relative
    // path is resolved against it.
    fs::path here = fs::current_path();
    fs::current_path(scene.dir.path());
    scene.command.workDir = "node/../work/";
    std::optional<DoorLaunch> launch = scene.launch();
    fs::current_path(here);
    ASSERT_TRUE(launch) << scene.err.str();
    // "node/../work/" is resolved and loses its last slash, so the door, which runs in another
    // folder, gets a plain absolute path.
    std::string work = (scene.dir / "work").string();
    EXPECT_NE(std::find(launch->environment.begin(), launch->environment.end(), "SYSTEM=" + work),
              launch->environment.end());
    EXPECT_TRUE(fs::exists(scene.dir / "work/CONFIG.4"));
}

// The user that files and folders are given to where a test needs them to
// be another user's (only root may give them away).
constexpr uid_t nobody = 65534;

// The work folder holds the callers' records that the door reads back and
// writes: it must be this user's, and no one else may write in it, and a
// link at its name is followed only where no one else could have made it.
// A folder refused gets no records; one that passes does.
TEST(BridgeLaunch, AWorkFolderAnotherUserMayWriteInIsRefused) {
    // Files can be given to another user by root alone, so the rows that need it are passed over
    // for anyone else while the others still run.
    const bool root = ::geteuid() == 0;
    // The setup is run on a finished scene before the launch. "{work}" in a message stands for the
    // work folder, whose path is not known until the scene exists.
    struct Row {
        std::string what;
        std::function<void(BridgeScene&)> setUp;
        std::string message;  // empty: the folder is taken
        bool needsRoot = false;
    };
    // The mode is set with chmod after the folder is made, because the umask would take bits away
    // from a mode given at its creation. An assertion that fails inside the function leaves just
    // that function.
    auto folderWithMode = [](mode_t mode) {
        return [mode](BridgeScene& s) {
            fs::create_directory(s.workDir());
            ASSERT_EQ(::chmod(s.workDir().c_str(), mode), 0);
        };
    };
    // Makes the work folder's name a link. The target is relative to the link's own folder, so
    // "../elsewhere" from "door" is the folder made here. The arguments are copied into the
    // returned function, which runs after linkTo() has ended. lchown changes the owner of the link
    // itself; chown would follow it.
    auto linkTo = [](const std::string& target, bool othersLink) {
        return [=](BridgeScene& s) {
            fs::create_directory(s.dir / "elsewhere");
            ASSERT_EQ(::chmod((s.dir / "elsewhere").c_str(), 0700), 0);
            fs::create_symlink(target, s.workDir());
            if (othersLink) {
                ASSERT_EQ(::lchown(s.workDir().c_str(), nobody, nobody), 0);
            }
        };
    };
    // Reading by others (0755) is allowed, writing by group or others is not, even with the sticky
    // bit of 01777. The folder of another user has mode 0700, so its owner alone can be the
    // reason. A link is judged by its owner and by the folder it lies in: in the row with mode
    // 0777 the link and its target are this user's, and it is still refused.
    const Row rows[] = {
        {"a folder anyone may write, as /tmp", folderWithMode(01777),
         "the work folder {work} may be written by other users (mode 1777): the callers' records "
         "are written only in a folder of this user's that no one else may write; choose one "
         "with --work-dir, or take their write access away (chmod go-w)"},
        {"a folder its group may write", folderWithMode(0770), "(mode 0770)"},
        {"a folder of this user's that others may read", folderWithMode(0755), ""},
        {"a folder of another user's",
         [](BridgeScene& s) {
             fs::create_directory(s.workDir());
             ASSERT_EQ(::chmod(s.workDir().c_str(), 0700), 0);
             ASSERT_EQ(::chown(s.workDir().c_str(), nobody, nobody), 0);
         },
         "the work folder {work} is another user's (uid 65534, this user is uid 0)", true},
        {"a link of this user's to a folder of this user's", linkTo("../elsewhere", false), ""},
        {"a link of another user's to a folder of this user's", linkTo("../elsewhere", true),
         "the work folder: {work} is a symbolic link owned by another user (uid 65534)", true},
        {"a link in a folder anyone may write",
         [&](BridgeScene& s) {
             linkTo("../elsewhere", false)(s);
             ASSERT_EQ(::chmod((s.dir / "door").c_str(), 0777), 0);
         },
         "a folder that other users may write (mode 0777)"},
        {"a link to a file", [&](BridgeScene& s) { linkTo("kzd-dezi.dat", false)(s); },
         "the work folder {work} is not a folder"},
    };
    for (const Row& row : rows) {
        if (row.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(row.what);
        BridgeScene scene;
        row.setUp(scene);
        std::optional<DoorLaunch> launch = scene.launch();
        std::string message = row.message;
        // The placeholder is replaced by the path of this row's scene; 6 is its length. The first
        // one is replaced, and no message has more. Rows without it are compared as they are.
        if (std::size_t at = message.find("{work}"); at != std::string::npos) {
            message.replace(at, 6, scene.workDir());
        }
        if (message.empty()) {
            EXPECT_TRUE(launch) << scene.err.str();
            EXPECT_TRUE(scene.recordOnDisk<DoorDropRecord>("SXDOOR.4"));
        } else {
            EXPECT_FALSE(launch);
            EXPECT_TRUE(contains(scene.err.str(), message)) << scene.err.str();
            // Looks through the work folder's name and also in the link's target directly, so that
            // a record cannot have got there unnoticed.
            EXPECT_FALSE(fs::exists(fs::path(scene.workDir()) / "CONFIG.4"));
            EXPECT_FALSE(fs::exists(scene.dir / "elsewhere/CONFIG.4"));
        }
        ::chmod((scene.dir / "door").c_str(), 0700);
    }
}

// A link at a record's name in the work folder, made by another user while
// the folder was open to others or by someone with root's hand: the bridge
// writes no record through it, and the file it leads to stays as it was.
TEST(BridgeLaunch, NoRecordIsWrittenThroughALinkOfAnotherUsers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a link to another user";
    }
    // Both records, and one name in small letters: an existing file is found in any case, so a
    // link must be noticed under such a name too.
    for (const char* name : {"CONFIG.4", "SXDOOR.4", "config.4"}) {
        SCOPED_TRACE(name);
        BridgeScene scene;
        fs::create_directory(scene.workDir());
        // The folder itself passes the checks on the work folder, which leaves the link in it as
        // the reason for the refusal.
        ASSERT_EQ(::chmod(scene.workDir().c_str(), 0700), 0);
        // The file is root's, and the test runs as root, so nothing in its permissions would stop
        // a write. Its text after the launch shows whether the bridge held back.
        scene.dir.write("secret", "root's alone");
        ASSERT_EQ(::chmod((scene.dir / "secret").c_str(), 0600), 0);
        const fs::path link = fs::path(scene.workDir()) / name;
        fs::create_symlink(scene.dir / "secret", link);
        ASSERT_EQ(::lchown(link.c_str(), nobody, nobody), 0);
        EXPECT_FALSE(scene.launch());
        EXPECT_TRUE(contains(scene.err.str(), link.string() +
                                                  " is a symbolic link owned by another user (uid "
                                                  "65534): no file is written through a link"))
            << scene.err.str();
        EXPECT_EQ(scene.dir.read("secret"), "root's alone");
        // The link must still be there: the bridge neither replaces it with a file of its own nor
        // removes it.
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// Each row spoils one thing in a scene that would otherwise start, and expects a message about
// just that. The checks cover the caller's line, the drop file, the door's folder and program, the
// settings and the work folder, and in each case no record may have been written before the
// failure was found.
TEST(BridgeLaunch, NothingIsWrittenAndNoDoorStartedWhenACheckFails) {
    struct Row {
        std::string what;
        std::function<void(BridgeScene&)> setUp;
        std::string message;
    };
    const Row rows[] = {
        {"the socket is not open",
         [](BridgeScene& s) {
             s.writeDoor32({{2, "900"}});
         },
         "door32.sys line 2 (comm or socket handle): descriptor 900 is not open"},
        {"a socket handle of -1 without --stdio or --connect",
         [](BridgeScene& s) {
             s.writeDoor32({{2, "-1"}});
         },
         "line 2 (comm or socket handle) is -1, no line the BBS passes: start the bridge with "
         "--stdio"},
        {"a telnet socket handle of 0 without --stdio or --connect",
         [](BridgeScene& s) {
             s.writeDoor32({{2, "0"}});
         },
         "is 0, the standard input, not the caller's socket: start the bridge with --stdio"},
        {"a malformed drop file",
         [](BridgeScene& s) {
             s.writeDoor32({{8, "lots"}});
         },
         "door32.sys line 8 (security level): \"lots\""},
        {"a drop file that is not there",
         [](BridgeScene& s) { s.command.dropFile = (s.dir / "node/DOOR.SYS").string(); },
         "node/DOOR.SYS: No such file or directory"},
        {"a drop file of no known name",
         [](BridgeScene& s) { s.command.dropFile = (s.dir / "node/DORINFO1.DEF").string(); },
         "DORINFO1.DEF\" is neither a DOOR32.SYS nor a DOOR.SYS"},
        {"a drop file that is a folder",
         [](BridgeScene& s) {
             fs::remove(s.dir / "node/door32.sys");
             fs::create_directory(s.dir / "node/door32.sys");
         },
         "door32.sys is not a file"},
        {"a remote DOOR.SYS caller without a line",
         [](BridgeScene& s) {
             s.dir.write("node/DOOR.SYS", joined(doorSysLines, "\r\n"));
             s.command.dropFile = (s.dir / "node/DOOR.SYS").string();
         },
         "start the bridge with --stdio when the BBS has the caller on stdin and stdout, or with "
         "--connect HOST:PORT when"},
        {"a door folder without the wall",
         [](BridgeScene& s) { fs::remove(s.dir / "door/kzd-dezi.dat"); },
         "holds no kzd-dezi.dat: start the bridge in the door's folder or name it with "
         "--door-dir"},
        {"no door program", [](BridgeScene& s) { fs::remove(s.dir / "bin/kzd-dezi"); },
         "bin/kzd-dezi: No such file or directory (name it with --door)"},
        {"a door program that may not run",
         [](BridgeScene& s) { s.command.doorProgram = (s.dir / "door/kzd-dezi.dat").string(); },
         "is not a program this user may run"},
        {"a bad line in the settings",
         [](BridgeScene& s) { s.dir.write("door/kzd-dezi-bridge.cnf", "\nstatusForeground=x\n"); },
         "kzd-dezi-bridge.cnf line 2: statusForeground=\"x\""},
        {"a settings file that is not there",
         [](BridgeScene& s) { s.command.settingsFile = (s.dir / "wall.cnf").string(); },
         "wall.cnf: No such file or directory"},
        {"a work folder the door's SYSTEM cannot hold",
         [](BridgeScene& s) { s.command.workDir = (s.dir / std::string(80, 'w')).string(); },
         "characters long; the door takes 79 at most"},
        {"a work folder with a backslash",
         [](BridgeScene& s) { s.command.workDir = (s.dir / "a\\b").string(); },
         "has a backslash in its path"},
        {"a work folder that is a file", [](BridgeScene& s) { s.dir.write("door/bridge", ""); },
         "door/bridge is not a folder"},
    };
    for (const Row& row : rows) {
        // Made anew for each row, as the setups remove files and folders that the next row needs.
        BridgeScene scene;
        row.setUp(scene);
        EXPECT_FALSE(scene.launch()) << row.what;
        std::string err = scene.err.str();
        // The prefix shows that the message went through BridgeMessages like the others, and the
        // row's words that the launch failed for the intended reason.
        EXPECT_TRUE(err.starts_with("kzd-dezi-bridge: ") && contains(err, row.message))
            << row.what << ":\n"
            << err;
        // Both names are looked for in the default work folder, so a launch that had written one
        // record before it failed would be noticed.
        EXPECT_FALSE(scene.recordOnDisk<BbsConfigRecord>("CONFIG.4")) << row.what;
        EXPECT_FALSE(fs::exists(fs::path(scene.workDir()) / "SXDOOR.4")) << row.what;
    }
}

}  // namespace
