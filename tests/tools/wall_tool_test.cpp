// Runs the real kzd-dezi-wall binary on the bench's door folder: the wall in
// its three forms, read back as a caller and a browser would read them, and
// its deletion against the door's own, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "platform/host_files.h"
#include "tests/support/vterm_screen.h"
#include "tests/tools/wall_tool_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string enter = "\r";

std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The characters of UTF-8 text, one code point each.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

using WallToolShows = WallToolTest;

TEST_F(WallToolShows, TheLinesAsACallerReadsThemInTheCurrentFolder) {
    for (bool withWho : {false, true}) {
        SCOPED_TRACE(withWho ? "with the who lines" : "the wall alone");
        std::vector<std::string> arguments = {"show"};
        if (withWho) {
            arguments.push_back("--who");
        }
        ProgramResult shown = wallTool(arguments);
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(shown.err, "");
        std::string expected;
        for (std::size_t i = 0; i < colourWall.size(); ++i) {
            expected += colourWall[i].read + "\n";
            if (withWho) {
                expected += colourWho[i].read + "\n";
            }
        }
        EXPECT_EQ(shown.out, expected);
    }
}

// The ANSI form on a terminal: libvterm shows each line's characters in the
// colours the door gives them, and nothing in a line acts on the terminal.
TEST_F(WallToolShows, AnsiOnATerminalInTheDoorsColours) {
    ProgramResult shown =
        wallTool({"--format=ansi", "--who", "--door-dir=" + doorFolder().string()}, dir.path());
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::vector<std::string> lines = outputLines(shown.out);
    ASSERT_EQ(lines.size(), 22u);
    std::string terminalBytes;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with("\x1b[0m")) << "the colours reset at the line's end";
        // A terminal's line discipline turns LF into CR LF.
        terminalBytes += line + "\r\n";
    }
    VtScreen screen(24, 100);
    screen.feed(terminalBytes);
    EXPECT_EQ(screen.scrolledLines(), 0);
    auto rowOf = [](bool who, int line) { return 2 * (line - 1) + (who ? 1 : 0); };
    for (int i = 1; i <= 11; ++i) {
        for (bool who : {false, true}) {
            const ShownLine& shownLine = (who ? colourWho : colourWall)[i - 1];
            std::string text = screen.rowText(rowOf(who, i));
            text.erase(text.find_last_not_of(' ') + 1);
            std::string expected = shownLine.read;
            expected.erase(expected.find_last_not_of(' ') + 1);
            EXPECT_EQ(text, expected) << (who ? "who line " : "wall line ") << i;
        }
    }
    // The PC's colour bits are blue, green, red from bit 0; ANSI's red,
    // green, blue. A bright PC colour is bold; the terminal's default
    // colours are ESC[0m's, grey on black.
    constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const ColouredPiece& piece : colouredPieces) {
        const std::vector<ShownLine>& lineSet = piece.who ? colourWho : colourWall;
        const std::string& read = lineSet[static_cast<std::size_t>(piece.line - 1)].read;
        std::size_t at = read.find(piece.text);
        ASSERT_NE(at, std::string::npos) << piece.text;
        const int first = static_cast<int>(characterCount(read.substr(0, at)));
        const int count = static_cast<int>(characterCount(piece.text));
        for (int column = first; column < first + count; ++column) {
            SCOPED_TRACE(piece.text + " column " + std::to_string(column));
            VtCell cell = screen.cell(rowOf(piece.who, piece.line), column);
            EXPECT_EQ(cell.foreground < 0 ? 7 : cell.foreground, ansiOfPc[piece.foreground & 7]);
            EXPECT_EQ(cell.bold, piece.foreground >= 8);
            EXPECT_EQ(cell.background < 0 ? 0 : cell.background, ansiOfPc[piece.background]);
        }
    }
}

// The text of each element of the page whose class and data-line are
// these, its tags taken out and its character references read.
std::string pageLineText(const std::string& page, const std::string& kind, int line) {
    const std::string start =
        "<div class=\"" + kind + "\" data-line=\"" + std::to_string(line) + "\">";
    std::size_t at = page.find(start);
    if (at == std::string::npos || page.find(start, at + 1) != std::string::npos) {
        return "(not there once)";
    }
    at += start.size();
    const std::string inner = page.substr(at, page.find("</div>", at) - at);
    std::string text;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '<') {
            i = inner.find('>', i);
            continue;
        }
        if (inner[i] == '&') {
            static const std::pair<std::string_view, char> references[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
            bool known = false;
            for (const auto& [reference, character] : references) {
                if (inner.compare(i, reference.size(), reference) == 0) {
                    text += character;
                    i += reference.size() - 1;
                    known = true;
                }
            }
            if (!known) {
                return "(a stray &)";
            }
            continue;
        }
        if (inner[i] == '>' || inner[i] == '"' || inner[i] == '\'') {
            return "(an unescaped " + std::string(1, inner[i]) + ")";
        }
        text += inner[i];
    }
    return text;
}

TEST_F(WallToolShows, AnHtmlPageWithEveryLineEscaped) {
    ProgramResult shown = wallTool({"show", "--who", "--format=html"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::string& page = shown.out;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(
        page.find("<title>Belvix System/X Wall - KZD-DEZI " + std::string(kzdVersion) + "</title>"),
        std::string::npos);
    // The door's title row, as its main screen shows it.
    EXPECT_EQ(
        pageLineText(page, "header-line", 1),
        "Belvix System/X Wall  ╖  KZD-DEZI " + std::string(kzdVersion) + "  ╖  kzd-dezi team 2026");
    for (const char* outside : {"<script", "<link", "<img", "src=", "href=", "url(", "@import"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    for (int i = 1; i <= 11; ++i) {
        const auto index = static_cast<std::size_t>(i - 1);
        EXPECT_EQ(pageLineText(page, "wall-line", i), colourWall[index].read) << i;
        EXPECT_EQ(pageLineText(page, "who-line", i), colourWho[index].read) << i;
    }
    EXPECT_NE(page.find("&lt;&amp;&gt; &quot;quoted&quot; &amp; &#39;single&#39;"),
              std::string::npos);
    EXPECT_EQ(page.find("<&>"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    // Without --who, no who line.
    ProgramResult wallOnly = wallTool({"--format=html"});
    EXPECT_EQ(wallOnly.out.find("who-line"), std::string::npos);
    EXPECT_EQ(pageLineText(wallOnly.out, "wall-line", 11), colourWall[10].read);
}

// "--door-dir FOLDER" and "--format html" are "--door-dir=FOLDER" and
// "--format=html".
TEST_F(WallToolShows, AValueAsTheNextArgumentIsTheSameValue) {
    const std::string folder = doorFolder().string();
    const ProgramResult joined = wallTool({"--door-dir=" + folder, "--format=html", "--who"}, "/");
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_NE(joined.out.find("who-line"), std::string::npos);
    const ProgramResult apart = wallTool({"--door-dir", folder, "--format", "html", "--who"}, "/");
    ASSERT_EQ(apart.exitCode, 0) << apart.err;
    EXPECT_EQ(apart.out, joined.out);
}

TEST_F(WallToolShows, HelpOnStdout) {
    const std::string help = wallTool({"--help"}).out;
    EXPECT_NE(help.find("delete LINE HANDLE"), std::string::npos);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"help"},
          std::vector<std::string>{"delete", "--help"}}) {
        ProgramResult shown = wallTool(arguments);
        EXPECT_EQ(shown.exitCode, 0);
        EXPECT_EQ(shown.out, help) << arguments[0];
        EXPECT_EQ(shown.err, "");
    }
}

// A deletion to make with the tool and, on a copy of the same folder, with
// the door's own delete.
struct DeletionCase {
    const char* what;
    int line;
    std::string typedHandle;  // UTF-8, as the sysop types it
    std::string doorHandle;   // the drop record's, code page 437
    std::string logBefore;
};

class WallToolDeletes : public WallToolTest {
protected:
    fs::path toolFolder() const { return dir / "tool"; }

    // The door's DELETE on the menu, then ENTER on wall line `line`.
    std::vector<std::string> doorDeletes(int line) {
        std::vector<std::string> keys = {right, right, enter};
        keys.insert(keys.end(), static_cast<std::size_t>(line - 1), down);
        keys.push_back(enter);
        return keys;
    }

    // The date and time a deletion wrote into a who line, as the bench's
    // clock reads them.
    static DateTime whoLineTime(const std::string& whoLine) {
        DateTime when;
        const std::string dateLabel = "@X08Date: @X07";
        const std::string timeLabel = "@X08Time: @X07";
        std::size_t date = whoLine.find(dateLabel);
        std::size_t time = whoLine.find(timeLabel);
        if (date == std::string::npos || time == std::string::npos) {
            ADD_FAILURE() << "no date and time in " << whoLine;
            return when;
        }
        date += dateLabel.size();
        time += timeLabel.size();
        when.day = static_cast<std::uint8_t>(std::stoi(whoLine.substr(date, 2)));
        when.month = static_cast<std::uint8_t>(std::stoi(whoLine.substr(date + 3, 2)));
        when.year = static_cast<std::uint16_t>(std::stoi(whoLine.substr(date + 6, 4)));
        when.hour = static_cast<std::uint8_t>(std::stoi(whoLine.substr(time, 2)));
        when.minute = static_cast<std::uint8_t>(std::stoi(whoLine.substr(time + 3, 2)));
        return when;
    }
};

TEST_F(WallToolDeletes, TheSameBytesAsTheDoorsOwnDelete) {
    const DeletionCase cases[] = {
        {"the oldest line, a coloured one", 1, "Sysop", "Sysop", ""},
        {"the newest line, after other records", 11, "The Sysop", "The Sysop",
         "Line Added:  Handle: Ann Other    Location: Tallinn, Esto\r\nDate: 24/12/2026  "
         "Time: 04:09 Line: newest @X\r\n"},
        {"an empty line", 3, "Sysop", "Sysop", ""},
        {"an accented handle that fills the field", 9, "Zoë" + std::string(27, 'z'),
         "Zo\x89" + std::string(27, 'z'), ""},
        {"box drawing in the handle", 2, "┤Sysop├", "\xB4Sysop\xC3", ""},
        {"a log that ends in a 1Ah byte", 5, "Sysop", "Sysop", "old record\r\n\x1A"},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeColourWall();
        dir.write("door/kzd-dezi.log", c.logBefore);
        fs::remove_all(toolFolder());
        fs::copy(doorFolder(), toolFolder());

        ProgramResult deleted =
            wallTool({"delete", std::to_string(c.line), c.typedHandle}, toolFolder());
        ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
        EXPECT_EQ(deleted.err, "");
        const std::string toolWall = dir.read("tool/kzd-dezi.dat");
        const std::string toolLog = dir.read("tool/kzd-dezi.log");

        // The door deletes the same line at the minute the tool did.
        machine.wiring.now = whoLineTime(wallLine(11 + c.line, "tool/kzd-dezi.dat"));
        drop.handle.set(Text(c.doorHandle));
        ASSERT_EQ(play(doorDeletes(c.line)), 0);
        EXPECT_EQ(wallLine(c.line), "Line Deleted By " + c.doorHandle);
        EXPECT_EQ(toolWall, wallFile());
        EXPECT_EQ(toolLog, logFile());
        EXPECT_NE(toolLog, c.logBefore);
    }
}

// A node holds the wall's lock: the tool waits for it, then deletes from
// what that node left, not from what it found before.
TEST_F(WallToolDeletes, WaitsForANodeThatChangesTheWall) {
    const fs::path wallPath = fs::canonical(doorFolder() / "kzd-dezi.dat");
    FileLock node;
    ASSERT_FALSE(node.acquire(wallPath.string(), machine.wiring).has_value());
    ProgramProcess tool(toolProgram("kzd-dezi-wall"), {"delete", "3", "Sysop"}, dir.path(),
                        {.folder = doorFolder()});
    // The tool holds the file open while it tries for the lock.
    while (!hasOpen(tool.pid(), wallPath)) {
        ASSERT_TRUE(tool.running()) << "the tool ended without waiting";
        ::usleep(1000);
    }
    // The node adds a line meanwhile: the wall moves up by one.
    std::string added;
    for (int i = 2; i <= 11; ++i) {
        added += colourWall[static_cast<std::size_t>(i - 1)].file + "\r\n";
    }
    added += "the node's line\r\n";
    for (int i = 2; i <= 11; ++i) {
        added += colourWho[static_cast<std::size_t>(i - 1)].file + "\r\n";
    }
    added += "the node's who line\r\n";
    FileReplacer replacer;
    ASSERT_FALSE(replacer.stage(node, added).has_value());
    ASSERT_FALSE(replacer.commit().has_value());
    node.release();

    ProgramResult deleted = tool.finish();
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_EQ(wallLine(2), colourWall[2].file);
    EXPECT_EQ(wallLine(3), "Line Deleted By Sysop");
    EXPECT_EQ(wallLine(4), colourWall[4].file);
    EXPECT_EQ(wallLine(11), "the node's line");
    EXPECT_EQ(wallLine(22), "the node's who line");
    EXPECT_TRUE(logFile().starts_with("Line Deleted By Sysop:" + colourWall[3].file + "\r\n"))
        << logFile();
}

// A command line the tool refuses, with exit code 2, before it touches
// anything. "{door}" in an argument stands for the door folder.
struct RefusedCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
};

using WallToolRefuses = WallToolTest;

TEST_F(WallToolRefuses, ABadCommandLineWithAMessage) {
    const RefusedCase cases[] = {
        {"a folder that is not there", {"--door-dir={door}/missing"}, "does not exist"},
        {"a file for a folder", {"--door-dir={door}/kzd-dezi.dat"}, "is not a folder"},
        {"a deletion in a folder that is not there",
         {"delete", "1", "Sysop", "--door-dir={door}/missing"},
         "does not exist"},
        {"no folder named", {"--door-dir="}, "--door-dir names no folder"},
        {"no folder named apart", {"--door-dir", ""}, "--door-dir names no folder"},
        {"the folder option without its value", {"--door-dir"}, "--door-dir needs a value"},
        {"the format option without its value", {"show", "--format"}, "--format needs a value"},
        {"an unknown format apart", {"--format", "pdf"}, "unknown format \"pdf\""},
        {"a value for --who", {"--who=yes"}, "--who takes no value"},
        {"a format for init", {"init", "--format=html"}, "init takes no --format"},
        {"init with an argument", {"init", "here"}, "unexpected argument \"here\""},
        {"line 0", {"delete", "0", "Sysop"}, "line \"0\" is not a number from 1 to 11"},
        {"line 12", {"delete", "12", "Sysop"}, "line \"12\" is not a number from 1 to 11"},
        {"not a number", {"delete", "3x", "Sysop"}, "is not a number from 1 to 11"},
        {"a sign", {"delete", "+3", "Sysop"}, "is not a number from 1 to 11"},
        {"no line", {"delete"}, "needs the line's number"},
        {"no handle", {"delete", "3"}, "needs your handle"},
        {"an empty handle", {"delete", "3", ""}, "the handle is empty"},
        {"a handle longer than the field",
         {"delete", "3", std::string(31, 'h')},
         "31 characters long; a handle has at most 30"},
        {"accented, longer than the field",
         {"delete", "3", "é" + std::string(30, 'h')},
         "31 characters long"},
        {"no such character", {"delete", "3", "日本"}, "code page 437 has not"},
        {"not UTF-8", {"delete", "3", "caf\xE9"}, "or is not UTF-8"},
        {"an escape sequence", {"delete", "3", "a\x1b[2Jb"}, "a control character"},
        {"a glyph whose byte is a control", {"delete", "3", "☺"}, "a control character"},
        {"two words unquoted", {"delete", "3", "Sys", "op"}, "unexpected argument \"op\""},
        {"a format for a deletion", {"delete", "3", "Sysop", "--format=html"}, "no --format"},
        {"who for a deletion", {"delete", "3", "Sysop", "--who"}, "no --format or --who"},
        {"an unknown format", {"--format=pdf"}, "unknown format \"pdf\""},
        {"an unknown option", {"--colour"}, "unknown option \"--colour\""},
        {"an unknown command", {"erase", "3", "Sysop"}, "unknown command \"erase\""},
        {"show with an argument", {"show", "3"}, "unexpected argument \"3\""},
    };
    dir.write("door/kzd-dezi.log", "records\r\n");
    const std::string wallBefore = wallFile();
    const std::set<std::string> filesBefore = listing(doorFolder());
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments;
        for (std::string argument : c.arguments) {
            if (std::size_t at = argument.find("{door}"); at != std::string::npos) {
                argument.replace(at, 6, doorFolder().string());
            }
            arguments.push_back(argument);
        }
        ProgramResult refused = wallTool(arguments);
        EXPECT_EQ(refused.exitCode, 64);
        EXPECT_NE(refused.err.find("kzd-dezi-wall: "), std::string::npos);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(wallFile(), wallBefore);
        EXPECT_EQ(logFile(), "records\r\n");
        EXPECT_EQ(listing(doorFolder()), filesBefore);
    }
}

// A file the door's code cannot use ends the tool as it ends the door: the
// run-time error's number, meaning and file on stderr, the number as the
// exit code, and the wall as it was.
TEST_F(WallToolRefuses, AFileErrorWithTheDoorsRunTimeError) {
    struct Case {
        const char* what;
        const char* missing;  // a file of the door folder taken away, or nullptr
        std::vector<std::string> arguments;
        std::string output;  // stdout, when not a file to read back
        int code;
        std::string report;
    };
    const Case cases[] = {
        {"no wall to show",
         "kzd-dezi.dat",
         {"show"},
         "",
         2,
         "kzd-dezi-wall: Runtime error 2: File not found: kzd-dezi.dat\n"},
        {"no wall to delete from",
         "kzd-dezi.dat",
         {"delete", "1", "Sysop"},
         "",
         2,
         "kzd-dezi-wall: Runtime error 2: File not found: kzd-dezi.dat\n"},
        {"no log to delete with",
         "kzd-dezi.log",
         {"delete", "1", "Sysop"},
         "",
         2,
         "kzd-dezi-wall: Runtime error 2: File not found: kzd-dezi.log\n"},
        {"a full disk under the listing",
         nullptr,
         {"--format=html"},
         "/dev/full",
         101,
         "kzd-dezi-wall: Runtime error 101: Disk write error: standard output\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeColourWall();
        dir.write("door/kzd-dezi.log", "");
        if (c.missing) {
            fs::remove(doorFolder() / c.missing);
        }
        const std::set<std::string> filesBefore = listing(doorFolder());
        const std::string wallBefore = fs::exists(doorFolder() / "kzd-dezi.dat") ? wallFile() : "";
        ProgramResult failed = runProgram(toolProgram("kzd-dezi-wall"), c.arguments, dir.path(),
                                          {.folder = doorFolder(), .output = c.output});
        EXPECT_EQ(failed.exitCode, c.code);
        EXPECT_EQ(failed.err, c.report);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(listing(doorFolder()), filesBefore);
        if (!wallBefore.empty()) {
            EXPECT_EQ(wallFile(), wallBefore);
        }
    }
}

}  // namespace

namespace {

using WallToolInit = WallToolTest;

const std::string emptyWall = [] {
    std::string wall;
    for (int line = 0; line < 22; ++line) {
        wall += "\r\n";
    }
    return wall;
}();

const std::vector<std::string> doorFiles = {"kzd-dezi.cnf", "kzd-dezi.dat", "kzd-dezi.log"};

// A new folder's three files, in the current folder, in one that --door-dir
// names, and in one it names that is not there yet; the door then runs on
// them.
TEST_F(WallToolInit, MakesANewDoorFoldersFilesAndTheDoorRunsOnThem) {
    for (const std::string& name : doorFiles) {
        fs::remove(doorFolder() / name);
    }
    fs::create_directory(dir / "other");
    const std::vector<std::pair<std::vector<std::string>, fs::path>> runs = {
        {{"init"}, doorFolder()},
        {{"init", "--door-dir", (dir / "other").string()}, dir / "other"},
        {{"init", "--door-dir=" + (dir / "new").string()}, dir / "new"},
    };
    for (const auto& [arguments, folder] : runs) {
        SCOPED_TRACE(folder.string());
        const ProgramResult made = wallTool(arguments);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_NE(made.out.find("kzd-dezi.dat"), std::string::npos) << made.out;
        EXPECT_EQ(listing(folder), std::set<std::string>(doorFiles.begin(), doorFiles.end()));
        EXPECT_EQ(dir.read(fs::relative(folder / "kzd-dezi.dat", dir.path()).string()), emptyWall);
        EXPECT_EQ(dir.read(fs::relative(folder / "kzd-dezi.cnf", dir.path()).string()), "255\r\n");
        EXPECT_EQ(fs::file_size(folder / "kzd-dezi.log"), 0u);
    }

    // The door shows the empty wall and takes a line onto it; a caller below
    // the delete level finds DELETE doing nothing.
    EXPECT_EQ(play({enter, "first words", enter, enter, enter}), 0);
    EXPECT_EQ(wallFileLines(), 22);
    EXPECT_EQ(wallLine(11), "first words");
    EXPECT_NE(logFile().find("first words"), std::string::npos);
    drop.securityLevel = 254;
    const std::string wallBefore = wallFile();
    EXPECT_EQ(play({right, right, enter, enter, right, enter}), 0);
    EXPECT_EQ(wallFile(), wallBefore);
}

// Any of the three files there already, even as a link to nowhere: nothing
// is written, and the message names it.
TEST_F(WallToolInit, RefusesToWriteOverAnyDoorFile) {
    for (const std::string& present : doorFiles) {
        SCOPED_TRACE(present);
        const fs::path folder = dir / ("has-" + present);
        fs::create_directory(folder);
        fs::create_symlink(dir / "nowhere", folder / present);
        const ProgramResult refused = wallTool({"init", "--door-dir=" + folder.string()});
        EXPECT_EQ(refused.exitCode, 64);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("kzd-dezi-wall: "), std::string::npos);
        EXPECT_NE(refused.err.find("already holds " + present), std::string::npos) << refused.err;
        EXPECT_EQ(listing(folder), std::set<std::string>{present});
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    // The bench's door folder, all three there: each left as it was.
    const std::string wallBefore = wallFile();
    const ProgramResult refused = wallTool({"init"});
    EXPECT_EQ(refused.exitCode, 64);
    EXPECT_NE(refused.err.find("kzd-dezi.dat, kzd-dezi.cnf, kzd-dezi.log"), std::string::npos)
        << refused.err;
    EXPECT_EQ(wallFile(), wallBefore);
    EXPECT_EQ(dir.read("door/kzd-dezi.cnf"), "0\r\n");
    // A parent that is not there is not made.
    const ProgramResult deep = wallTool({"init", "--door-dir=" + (dir / "a/b").string()});
    EXPECT_EQ(deep.exitCode, 64);
    EXPECT_NE(deep.err.find("cannot make door folder"), std::string::npos) << deep.err;
    EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
