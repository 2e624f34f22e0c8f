#include "platform/host/screen_renderer.h"

#include <algorithm>
#include <array>

#include "platform/host/cp437.h"

namespace {

constexpr std::string_view leaveAlternateScreen = "\x1b[?1049l";

// The ANSI colour number (ECMA-48 8.3.117, SGR 30-37) of each PC colour: the
// PC orders its colour bits blue, green, red; ANSI orders them red, green, blue.
constexpr std::array<int, 8> ansiColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int blinkBit = 0x80;
constexpr int brightBit = 0x08;

int foregroundCode(std::uint8_t attribute) {
    // Bright colours as SGR 90-97 rather than bold, so the glyphs keep their
    // weight, as on the PC.
    return ((attribute & brightBit) ? 90 : 30) + ansiColour[attribute & 7];
}

int backgroundCode(std::uint8_t attribute) { return 40 + ansiColour[(attribute >> 4) & 7]; }

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

// CSI n <final>, leaving out n when it is the default of 1.
std::string csi(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) {
        appendNumber(s, n);
    }
    s += final;
    return s;
}

// CUP - ECMA-48 8.3.21, 1-based, with defaults left out.
std::string cursorPosition(int row, int column) {
    std::string s = "\x1b[";
    if (row != 0 || column != 0) {
        appendNumber(s, row + 1);
        if (column != 0) {
            s += ';';
            appendNumber(s, column + 1);
        }
    }
    s += 'H';
    return s;
}

void keepShorter(std::string& best, std::string candidate) {
    if (candidate.size() < best.size()) {
        best = std::move(candidate);
    }
}

}  // namespace

void ScreenRenderer::invalidate() { valid_ = false; }

void ScreenRenderer::setTerminalSize(int rows, int columns) {
    if (rows != terminalRows_ || columns != terminalColumns_) {
        terminalRows_ = rows;
        terminalColumns_ = columns;
        valid_ = false;
    }
}

void ScreenRenderer::setNotice(std::string text) {
    if (text != notice_) {
        notice_ = std::move(text);
        valid_ = false;
    }
}

int ScreenRenderer::shownRowsOf(const VideoMemory& video) const {
    int rows = video.rows();
    if (terminalRows_ > 0) {
        const int room = terminalRows_ - (notice_.empty() ? 0 : 1);
        rows = std::clamp(room, 0, rows);
    }
    return rows;
}

int ScreenRenderer::shownColumns() const {
    return terminalColumns_ > 0 ? std::min(terminalColumns_, screenColumns) : screenColumns;
}

void ScreenRenderer::moveTo(std::string& out, const VideoMemory& video, int row, int column) {
    if (row == row_ && column == column_) {
        return;
    }
    std::string best = cursorPosition(row, column);
    if (row_ >= 0) {
        if (row == row_) {
            int distance = column - column_;
            if (distance > 0) {
                keepShorter(best, csi(distance, 'C'));  // CUF - 8.3.20
                // Cells in between that the terminal already shows in the
                // current pen can be written again instead of skipped over.
                std::string again;
                bool samePen = true;
                for (int c = column_; c < column && samePen && again.size() < best.size(); ++c) {
                    samePen = video.attribute(row, c) == pen_;
                    again += cp437::toUtf8(video.character(row, c));
                }
                if (samePen) {
                    keepShorter(best, again);
                }
            } else {
                keepShorter(best, csi(-distance, 'D'));   // CUB - 8.3.18
                keepShorter(best, csi(column + 1, 'G'));  // CHA - 8.3.9
                if (column == 0) {
                    keepShorter(best, "\r");
                }
            }
        } else {
            // CUD and CUU (8.3.19, 8.3.22) stop at the screen's edge and never
            // scroll, unlike a line feed.
            std::string vertical = row > row_ ? csi(row - row_, 'B') : csi(row_ - row, 'A');
            if (column == column_) {
                keepShorter(best, vertical);
            } else if (column == 0) {
                keepShorter(best, "\r" + vertical);
            }
        }
    }
    out += best;
    row_ = row;
    column_ = column;
}

void ScreenRenderer::setPen(std::string& out, std::uint8_t attribute) {
    if (pen_ == attribute) {
        return;
    }
    // SGR - ECMA-48 8.3.117: from a reset, or only what differs.
    std::string full = "\x1b[0;";
    appendNumber(full, foregroundCode(attribute));
    full += ';';
    appendNumber(full, backgroundCode(attribute));
    if (attribute & blinkBit) {
        full += ";5";
    }
    full += 'm';
    if (pen_ >= 0) {
        auto old = static_cast<std::uint8_t>(pen_);
        std::string changes;
        auto add = [&changes](int code) {
            changes += changes.empty() ? "\x1b[" : ";";
            appendNumber(changes, code);
        };
        if ((old & 0x0F) != (attribute & 0x0F)) {
            add(foregroundCode(attribute));
        }
        if ((old & 0x70) != (attribute & 0x70)) {
            add(backgroundCode(attribute));
        }
        if ((old & blinkBit) != (attribute & blinkBit)) {
            add((attribute & blinkBit) ? 5 : 25);
        }
        changes += 'm';
        keepShorter(full, changes);
    }
    out += full;
    pen_ = attribute;
}

std::string ScreenRenderer::frame(const VideoMemory& video) {
    std::string out;
    const int rows = video.rows();
    const bool everything = !valid_ || rows != shownRows_;
    if (everything) {
        // Cleared in the terminal's own colours; every cell is drawn anyway,
        // since those need not be the PC's black.
        out += "\x1b[0m\x1b[H\x1b[2J";
        row_ = 0;
        column_ = 0;
        pen_ = -1;
        cursorShown_ = -1;
        shown_.assign(video.cells().begin(), video.cells().end());
        shownRows_ = rows;
        valid_ = true;
    }
    const std::vector<std::uint16_t>& cells = video.cells();
    const int drawnRows = shownRowsOf(video);
    const int drawnColumns = shownColumns();
    for (int row = 0; row < drawnRows; ++row) {
        for (int column = 0; column < drawnColumns; ++column) {
            std::size_t i = static_cast<std::size_t>(row) * screenColumns + column;
            if (!everything && cells[i] == shown_[i]) {
                continue;
            }
            moveTo(out, video, row, column);
            setPen(out, static_cast<std::uint8_t>(cells[i] >> 8));
            out += cp437::toUtf8(static_cast<std::uint8_t>(cells[i] & 0xFF));
            shown_[i] = cells[i];
            if (++column_ == drawnColumns) {
                // Writing the last column leaves the cursor waiting to wrap
                // (it does not scroll, even in the bottom-right corner); the
                // next cell is reached by an explicit move.
                row_ = -1;
                column_ = -1;
            }
        }
    }
    if (everything && !notice_.empty() && drawnRows < terminalRows_) {
        moveTo(out, video, drawnRows, 0);
        setPen(out, 0x07);
        // Short of the last column, so the terminal never waits to wrap there.
        const int width = drawnColumns > 1 ? drawnColumns - 1 : 0;
        out += notice_.substr(0, static_cast<std::size_t>(width));
        column_ += static_cast<int>(std::min<std::size_t>(notice_.size(), width));
    }
    const bool cursorFits = video.cursorRow() < drawnRows && video.cursorColumn() < drawnColumns;
    if (video.cursorVisible() && cursorFits) {
        moveTo(out, video, video.cursorRow(), video.cursorColumn());
        if (cursorShown_ != 1) {
            out += "\x1b[?25h";  // DECTCEM
            cursorShown_ = 1;
        }
    } else if (cursorShown_ != 0) {
        out += "\x1b[?25l";
        cursorShown_ = 0;
    }
    return out;
}

int ScreenRenderer::rowAfterOutput(const VideoMemory& video) {
    int row = video.cursorRow() + (video.cursorColumn() > 0 ? 1 : 0);
    for (int r = video.rows() - 1; r >= row; --r) {
        for (int c = 0; c < screenColumns; ++c) {
            std::uint8_t ch = video.character(r, c);
            if (ch != ' ' && ch != 0 && ch != 0xFF) {
                return r + 1;
            }
        }
    }
    return row;
}

std::size_t ScreenRenderer::writeReset(char* out, int leaveRow, int terminalRows) {
    std::size_t size = 0;
    auto append = [&](std::string_view text) {
        for (char c : text) {
            out[size++] = c;
        }
    };
    append("\x1b[0m\x1b[?25h");
    if (terminalRows >= 1 && terminalRows <= 999 && leaveRow >= 0) {
        const bool scroll = leaveRow >= terminalRows;
        // CUP - ECMA-48 8.3.21, 1-based.
        int row = (scroll ? terminalRows - 1 : leaveRow) + 1;
        char digits[3];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + row % 10);
            row /= 10;
        } while (row > 0);
        append("\x1b[");
        while (count > 0) {
            out[size++] = digits[--count];
        }
        append("H");
        if (scroll) {
            append("\r\n");
        }
    }
    append(leaveAlternateScreen);
    return size;
}
