/*
 * Keeps the text screen as one row-by-row vector of 16-bit cells, with the cursor and the mode
 * beside it. Cells are reached by row and column or by byte offset, and both ways check their
 * bounds before touching the vector. Setting a mode blanks the cells and homes the cursor through
 * the same methods callers use.
 */
#include "platform/pc/video_memory.h"

#include <algorithm>

VideoMemory::VideoMemory(int rows) : rows_(rows), cells_(rows * screenColumns, blankCell) {}

std::uint16_t VideoMemory::cell(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= screenColumns) {
        return 0;
    }
    // Row 2, column 5 is cell 165, which store and load reach at byte offset 330.
    return cells_[row * screenColumns + column];
}

void VideoMemory::setCell(int row, int column, std::uint16_t value) {
    if (row < 0 || row >= rows_ || column < 0 || column >= screenColumns) {
        return;
    }
    cells_[row * screenColumns + column] = value;
}

void VideoMemory::store(std::uint16_t offset, std::uint16_t value) {
    // An odd offset straddles two cells, as a word store would.
    std::size_t byte = offset;
    // With 25 rows there are 4000 bytes, so offsets from 4000 up are dropped.
    if (byte >= cells_.size() * 2) {
        return;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(cells_.data());
    bytes[byte] = value & 0xFF;
    // At the last byte (3999 with 25 rows) only the low half is stored; load gives 0 there, not
    // half a word.
    if (byte + 1 < cells_.size() * 2) {
        bytes[byte + 1] = value >> 8;
    }
}

std::uint16_t VideoMemory::load(std::uint16_t offset) const {
    std::size_t byte = offset;
    if (byte + 1 >= cells_.size() * 2) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cells_.data());
    return static_cast<std::uint16_t>(bytes[byte] | (bytes[byte + 1] << 8));
}

void VideoMemory::fill(std::uint16_t value) { std::fill(cells_.begin(), cells_.end(), value); }

void VideoMemory::setCursor(int row, int column) {
    // Positions off the screen go to the nearest edge: row 30 of 25 becomes 24.
    cursorRow_ = std::clamp(row, 0, rows_ - 1);
    cursorColumn_ = std::clamp(column, 0, screenColumns - 1);
}

void VideoMemory::setCursorShape(std::uint8_t start, std::uint8_t end) {
    cursorStart_ = start;
    cursorEnd_ = end;
}

void VideoMemory::setMode(std::uint8_t mode) {
    mode_ = mode;
    fill(blankCell);
    setCursor(0, 0);
}
