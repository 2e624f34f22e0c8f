// The wall: eleven one-line messages and, for each, the line that says who
// wrote it and when, in one text file of 22 lines that every node shares.
#pragma once

#include <array>

#include "common/text.h"
#include "platform/platform.h"

constexpr int wallLineCount = 11;
constexpr int wallFileLineCount = 2 * wallLineCount;

inline constexpr const char* wallFileName = "kzd-dezi.dat";

// The wall file in memory: lines 1-11 the wall, oldest first; line 11 + i
// the who line of wall line i.
class WallFile {
public:
    Text& line(int number) { return lines_[static_cast<std::size_t>(number - 1)]; }
    const Text& line(int number) const { return lines_[static_cast<std::size_t>(number - 1)]; }

private:
    std::array<Text, wallFileLineCount> lines_;
};

// The colour codes the door writes in front of a wall line and of a who
// line: the colour a line starts in until its own codes change it.
inline constexpr const char* wallLineColour = "@X07";
inline constexpr const char* whoLineColour = "@X03";

// The eleven wall lines on rows 6-16 from column 7, in wallLineColour. The
// lines are the callers' own: their colour codes act, but a clear token in
// one is shown as written (writeStoredColour), as in the who view.
void drawWall(const WallFile& wall);
// All 22 lines; missing lines at the end read as empty.
WallFile readWallFile();
// The wall file replaced by these 22 lines, each ended by CR LF. The caller
// holds `file`'s lock: every change of the wall is read, change and write
// under it (changeWall).
void writeWallFile(SharedFile& file, const WallFile& lines);
// One change of the wall, for every node in turn: the lock taken (a node
// that finds it held waits for it), the file read anew, `change` applied to
// it, the result written back in place of the file at once, and then
// `written` run before the lock goes. A change's log record is appended in
// `change` or in `written`, under the lock, so that no other node's change
// comes between the two and the log keeps the order of the wall's changes.
template <typename Change, typename Written>
void changeWall(Change change, Written written) {
    SharedFile file;
    sharedFileLock(file, wallFileName);
    WallFile wall = readWallFile();
    change(wall);
    writeWallFile(file, wall);
    written();
    sharedFileUnlock(file);
}
template <typename Change>
void changeWall(Change change) {
    changeWall(change, [] {});
}

// The clock as a who line and a log record show it: DD/MM/YYYY and HH:MM.
struct WallTime {
    Text date;
    Text time;
};
// Now, from one reading of the clock, so that a change made at midnight
// never pairs one day's time with the next day's date.
WallTime wallTimeNow();

// The who lines, 76 columns each when drawn: signed with the caller's
// handle and location, or anonymous. A deleted wall line's who line is the
// anonymous one: the two forms are the same bytes.
Text signedWhoLine(const WallTime& when);
Text anonymousWhoLine(const WallTime& when);

// The caller's handle and location as the who line and the log record show
// them: the first `width` bytes of the drop record's field, whatever the
// value's length, with the bytes that would split or end a line of a text
// file (CR, LF, 1Ah) shown as blanks.
Text fixedWidthHandle();
Text fixedWidthLocation();
// The handle at its stored length, for "Line Deleted By ", the same bytes
// shown as blanks.
Text handleText();
