#include "app/who_view.h"

#include "app/screen_parts.h"
#include "app/wall_file.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/line_input.h"
#include "platform/platform.h"

void showWho() {
    drawHeader();
    const WallFile wall = readWallFile();
    for (int i = 1; i <= wallLineCount; ++i) {
        positionCursor(i + 5, 1);
        // Only the two leading blanks take this colour: the who line's own
        // codes colour its labels and values.
        writeStoredColour(whoLineColour + wall.line(wallLineCount + i));
    }
    positionCursor(20, 1);
    pausePrompt();
    drawHeader();
    // Read again: another node may have changed the wall during the pause.
    drawWall(readWallFile());
}
