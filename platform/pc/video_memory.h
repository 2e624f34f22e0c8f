// Text video memory of the emulated VGA in mode 3: 80 columns by 25, 43 or 50
// rows of (character, attribute) cells, with the BIOS cursor and cursor shape.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/pc_types.h"

constexpr int screenColumns = 80;
constexpr std::uint16_t blankCell = 0x0720;  // a blank in light grey on black

class VideoMemory {
public:
    explicit VideoMemory(int rows = 25);

    int rows() const { return rows_; }
    int cellCount() const { return rows_ * screenColumns; }

    // Cells by 0-based row and column; out of range reads give 0 and writes
    // are ignored.
    std::uint16_t cell(int row, int column) const;
    void setCell(int row, int column, std::uint16_t value);
    std::uint8_t character(int row, int column) const { return cell(row, column) & 0xFF; }
    std::uint8_t attribute(int row, int column) const { return cell(row, column) >> 8; }
    const std::vector<std::uint16_t>& cells() const { return cells_; }

    // Byte offsets into the page, as a 16-bit store at B800h:offset sees them.
    void store(std::uint16_t offset, std::uint16_t value);
    std::uint16_t load(std::uint16_t offset) const;

    void fill(std::uint16_t value);

    // The BIOS cursor, 0-based.
    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    void setCursor(int row, int column);
    // Cursor shape as start and end scan lines; start bit 5 hides it.
    std::uint8_t cursorStart() const { return cursorStart_; }
    std::uint8_t cursorEnd() const { return cursorEnd_; }
    void setCursorShape(std::uint8_t start, std::uint8_t end);
    bool cursorVisible() const { return (cursorStart_ & videoFunction::hiddenCursorStart) == 0; }

    std::uint8_t mode() const { return mode_; }
    // Setting a text mode clears the screen and homes the cursor.
    void setMode(std::uint8_t mode);

private:
    int rows_;
    std::vector<std::uint16_t> cells_;
    int cursorRow_ = 0;
    int cursorColumn_ = 0;
    std::uint8_t cursorStart_ = 6;
    std::uint8_t cursorEnd_ = 7;
    std::uint8_t mode_ = 3;
};
