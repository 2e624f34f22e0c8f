#include "app/delete_line.h"

#include <string>

#include "app/screen_parts.h"
#include "app/wall_file.h"
#include "app/wall_log.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/key_input.h"

namespace {

constexpr std::uint8_t escape = 27;
constexpr std::uint8_t enter = 13;
// The bar shows a line's first 73 characters, at columns 7-79.
constexpr std::size_t barTextWidth = 73;

const std::string promptBar = std::string("@X02    @X03 @X02  @X03 @X05") + middleDot +
                              openGuillemet +
                              "{@X07 @X03Press ENTER in the Line to delete, or Press ESC to " +
                              "QUIT@X02 @X05}" + closeGuillemet + middleDot + "@X03";

// The line's first 73 characters one at a time, so that colour codes show
// as their characters; past the end of a short line, blanks, so that the
// bar keeps its width.
void writeBarText(const Text& line) {
    for (std::size_t i = 0; i < barTextWidth; ++i) {
        char c = i < line.size() ? line[i] : ' ';
        writeColour(Text(std::string_view(&c, 1)));
    }
}

// Row `r` (1-11) of the wall in the bar's colour or back in the wall's.
void drawRow(const WallFile& wall, int r, bool highlighted) {
    positionCursor(r + 5, 1);
    writeColour(highlighted ? "@X70      " : "@X07      ");
    writeBarText(wall.line(r));
    positionCursor(r + 5, 1);
    writeColour("@X07");
}

}  // namespace

void deleteWallLine(int number) {
    changeWall(
        [&](WallFile& wall) {
            const WallTime when = wallTimeNow();
            // Logged first, with the text as it stands in the file now: a log
            // that cannot be written leaves the wall unchanged, and a wall
            // that cannot be written takes the record back.
            logLineDeleted(wall.line(number), when);
            wall.line(number) = "Line Deleted By " + handleText();
            wall.line(wallLineCount + number) = anonymousWhoLine(when);
        },
        keepLoggedDeletion);
}

void deleteLine() {
    drawHeader();
    // The wall as the file holds it now, for drawing the bar.
    const WallFile entries = readWallFile();
    drawWall(entries);
    positionCursor(20, 1);
    writeColour(Text(promptBar));

    int selected = 1;
    positionCursor(6, 1);
    writeColour(Text("@X07" + std::string(6, fullBlock) + "@X70"));
    writeBarText(entries.line(1));
    positionCursor(6, 1);
    writeColour("    ");

    for (;;) {
        std::uint8_t key = pollKey();
        if (terminal.arrowUp && selected > 1) {
            drawRow(entries, selected, false);
            drawRow(entries, --selected, true);
        } else if (terminal.arrowDown && selected < wallLineCount) {
            drawRow(entries, selected, false);
            drawRow(entries, ++selected, true);
        } else if (key == escape) {
            // A caller's cursor key that moves nothing arrives as ESC too,
            // and leaves as ESC does.
            writeColour("@X07 ");
            return;
        } else if (key == enter) {
            deleteWallLine(selected);
            return;
        }
    }
}
