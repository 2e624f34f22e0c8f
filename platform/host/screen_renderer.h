// Draws video memory on a UTF-8 ANSI terminal: each cell translated from code
// page 437 and the PC palette, only the cells that changed since the last
// frame, then the cursor where the BIOS cursor is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/video_memory.h"

class ScreenRenderer {
public:
    // The bytes that bring the terminal from the last frame to this one. The
    // first frame (and the first after invalidate, or after the number of
    // rows changed) clears and draws it all. Nothing changed gives "".
    std::string frame(const VideoMemory& video);
    // Forgets what the terminal shows, so the next frame draws it all: for
    // when something else has written to the terminal.
    void invalidate();
    // The terminal's size (0 when not known). The screen is drawn at its top
    // left; what does not fit is left out, so a smaller terminal never wraps
    // or scrolls. A change draws everything again.
    void setTerminalSize(int rows, int columns);
    // A line of plain text for the row below the screen, drawn with every
    // whole frame; a terminal without a row to spare gives its last row to
    // it. Empty for none.
    void setNotice(std::string text);

    // The row (0-based) below the door's last output: below the last row
    // that shows anything but blanks, and below the cursor unless it is at
    // the start of its row.
    static int rowAfterOutput(const VideoMemory& video);
    // The bytes that put the terminal on its alternate screen, as full-screen
    // programs do: the door's screen is drawn there, and leaving it gives back
    // what the terminal showed before, its cursor where it stood.
    static constexpr std::string_view enterAlternateScreen = "\x1b[?1049h";
    // The bytes that leave the terminal as a shell expects it: colours reset,
    // the cursor shown, and the alternate screen left. A terminal without one
    // keeps the door's screen: for it the cursor goes first to the start of
    // row `leaveRow` (0-based) of a terminal of `terminalRows` rows, or to its
    // last row followed by a line feed when `leaveRow` is below it, so that
    // nothing above scrolls away that need not. Async-signal-safe: writes at
    // most resetBytesMax bytes to `out` and gives how many.
    static constexpr std::size_t resetBytesMax = 32;
    static std::size_t writeReset(char* out, int leaveRow, int terminalRows);

private:
    void moveTo(std::string& out, const VideoMemory& video, int row, int column);
    // The rows and columns of the screen that are drawn, and the notice's row.
    int shownRowsOf(const VideoMemory& video) const;
    int shownColumns() const;
    void setPen(std::string& out, std::uint8_t attribute);

    // The cells the terminal shows, as of the last frame.
    std::vector<std::uint16_t> shown_;
    int shownRows_ = 0;  // 0 until something is drawn
    bool valid_ = false;
    // Where the terminal's cursor is and which attribute its pen draws in;
    // -1 when not known (after writing the last column the cursor waits to
    // wrap, and terminals differ in where it then is).
    int row_ = -1;
    int column_ = -1;
    int pen_ = -1;
    int cursorShown_ = -1;
    int terminalRows_ = 0;
    int terminalColumns_ = 0;
    std::string notice_;
};
