// The DOS text console on video memory: a window with teletype output in the
// current attribute, as the door's local screen has always behaved.
#pragma once

#include <cstdint>

#include "platform/pc/video_memory.h"

class TextConsole {
public:
    explicit TextConsole(VideoMemory& video);

    // Teletype output of one byte: CR to the window's first column; LF one row
    // down, scrolling the window up on its last row; BS one column left unless
    // in the first, erasing nothing; BEL rings; any other byte is drawn and the
    // cursor advances, wrapping after the window's last column.
    void put(std::uint8_t c);
    void lineEnd();
    void clear();
    void clearToEndOfLine();
    // Window-relative, 1-based; a target outside the window is ignored.
    void moveTo(int column, int row);
    int column() const;
    int row() const;
    // Screen coordinates, 1-based; an impossible window is ignored. The cursor
    // goes to the window's top left.
    void setWindow(int left, int top, int right, int bottom);

    int windowTop() const { return top_; }
    int windowBottom() const { return bottom_; }

    std::uint8_t attribute() const { return attribute_; }
    void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }

    // Bells rung since the last take; the host's terminal sounds them.
    unsigned takeBells();

private:
    void lineFeed();
    void scrollUp();
    std::uint16_t blank() const { return static_cast<std::uint16_t>(attribute_ << 8 | ' '); }

    VideoMemory& video_;
    int left_ = 1;
    int top_ = 1;
    int right_;
    int bottom_;
    std::uint8_t attribute_ = 0x07;
    unsigned bells_ = 0;
};
