// kzd-dezi-wall on the bench's door folder: the wall door's fixture, whose
// folder the tool works on as well, and a wall with colour codes of every
// kind the door knows, with what a caller reads of each line and in which
// colours.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/wall_fixture.h"
#include "tests/support/program_process.h"

// A line as the wall file holds it (code page 437) and as a caller reads it
// (UTF-8, the colour codes gone).
struct ShownLine {
    std::string file;
    std::string read;
};

// Wall lines 1-11.
inline const std::vector<ShownLine> colourWall = {
    {"@X1Eyellow on blue@X07 grey", "yellow on blue grey"},
    {"\xC9\xCD\xBB \xB3"
     "box\xB3 caf\x82 na\x8Bve \x84",
     "╔═╗ │box│ café naïve ä"},
    {"", ""},
    {"<&> \"quoted\" & 'single'", "<&> \"quoted\" & 'single'"},
    {"cut off @X4", "cut off "},
    {"@X47grey on red@X0C bright red", "grey on red bright red"},
    // Any other "@" starts a token, which the door prints upper-cased.
    {"mail me@home now", "mail me@HOME now"},
    {"@X0Abright green @X02then green", "bright green then green"},
    // A byte the door would send raw shows as its glyph, never acts.
    {"control \x1B[2J bytes", "control ←[2J bytes"},
    // A clear token shows as the characters it is stored with.
    {"line 10 @cls@ and @CLS:A5@", "line 10 @cls@ and @CLS:A5@"},
    {"newest @X", "newest "},
};

// Who lines 1-11.
inline const std::vector<ShownLine> colourWho = [] {
    std::vector<ShownLine> lines = {
        {"  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous     @X08Date: "
         "@X0724/12/2026  @X08Time: @X0704:09",
         "  Handle: Anonymous    Location: Anonymous     Date: 24/12/2026  Time: 04:09"},
    };
    for (int i = 2; i <= 11; ++i) {
        lines.push_back({"who " + std::to_string(i), "who " + std::to_string(i)});
    }
    return lines;
}();

// A piece of a line drawn in one colour from its start to its end.
struct ColouredPiece {
    bool who;  // a who line, else a wall line
    int line;  // 1-11
    std::string text;
    int foreground;  // PC colours
    int background;
};

inline const std::vector<ColouredPiece> colouredPieces = {
    {false, 1, "yellow on blue", 14, 1},
    {false, 1, " grey", 7, 0},
    {false, 2, "╔═╗ │box│ café naïve ä", 7, 0},
    {false, 6, "grey on red", 7, 4},
    {false, 6, " bright red", 12, 0},
    {false, 8, "bright green ", 10, 0},
    {false, 8, "then green", 2, 0},
    {false, 10, "line 10 @cls@ and @CLS:A5@", 7, 0},
    {true, 1, "  ", 3, 0},
    {true, 1, "Handle: ", 8, 0},
    {true, 1, "Anonymous    ", 7, 0},
    {true, 2, "who 2", 3, 0},
};

class WallToolTest : public WallDoorTest {
protected:
    WallToolTest() { writeColourWall(); }

    std::filesystem::path doorFolder() const { return dir / "door"; }

    void writeColourWall() {
        std::vector<std::string> lines;
        for (const ShownLine& line : colourWall) {
            lines.push_back(line.file);
        }
        for (const ShownLine& line : colourWho) {
            lines.push_back(line.file);
        }
        writeWall(lines);
    }

    // Runs the tool in `folder`, the door folder unless another is named.
    ProgramResult wallTool(const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder = {}) {
        return runProgram(toolProgram("kzd-dezi-wall"), arguments, dir.path(),
                          {.folder = folder.empty() ? doorFolder() : folder});
    }
};
