#include "platform/pc/text_console.h"

TextConsole::TextConsole(VideoMemory& video)
    : video_(video), right_(screenColumns), bottom_(video.rows()) {}

int TextConsole::column() const { return video_.cursorColumn() + 1 - left_ + 1; }

int TextConsole::row() const { return video_.cursorRow() + 1 - top_ + 1; }

void TextConsole::put(std::uint8_t c) {
    int screenRow = video_.cursorRow();  // 0-based
    int screenColumn = video_.cursorColumn();
    switch (c) {
        case '\r': video_.setCursor(screenRow, left_ - 1); return;
        case '\n': lineFeed(); return;
        case '\b':
            if (screenColumn > left_ - 1) {
                video_.setCursor(screenRow, screenColumn - 1);
            }
            return;
        case 7: ++bells_; return;
        default: break;
    }
    video_.setCell(screenRow, screenColumn, static_cast<std::uint16_t>(attribute_ << 8 | c));
    if (screenColumn + 1 >= right_) {
        video_.setCursor(screenRow, left_ - 1);
        lineFeed();
    } else {
        video_.setCursor(screenRow, screenColumn + 1);
    }
}

void TextConsole::lineFeed() {
    int screenRow = video_.cursorRow();
    if (screenRow + 1 >= bottom_) {
        scrollUp();
    } else {
        video_.setCursor(screenRow + 1, video_.cursorColumn());
    }
}

void TextConsole::scrollUp() {
    for (int r = top_ - 1; r < bottom_ - 1; ++r) {
        for (int c = left_ - 1; c < right_; ++c) {
            video_.setCell(r, c, video_.cell(r + 1, c));
        }
    }
    for (int c = left_ - 1; c < right_; ++c) {
        video_.setCell(bottom_ - 1, c, blank());
    }
}

void TextConsole::lineEnd() {
    put('\r');
    put('\n');
}

void TextConsole::clear() {
    for (int r = top_ - 1; r < bottom_; ++r) {
        for (int c = left_ - 1; c < right_; ++c) {
            video_.setCell(r, c, blank());
        }
    }
    video_.setCursor(top_ - 1, left_ - 1);
}

void TextConsole::clearToEndOfLine() {
    int r = video_.cursorRow();
    for (int c = video_.cursorColumn(); c < right_; ++c) {
        video_.setCell(r, c, blank());
    }
}

void TextConsole::moveTo(int column, int row) {
    int screenColumn = left_ + column - 1;
    int screenRow = top_ + row - 1;
    if (column < 1 || row < 1 || screenColumn > right_ || screenRow > bottom_) {
        return;
    }
    video_.setCursor(screenRow - 1, screenColumn - 1);
}

void TextConsole::setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > screenColumns || bottom > video_.rows() || left > right ||
        top > bottom) {
        return;
    }
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    video_.setCursor(top_ - 1, left_ - 1);
}

unsigned TextConsole::takeBells() {
    unsigned n = bells_;
    bells_ = 0;
    return n;
}
