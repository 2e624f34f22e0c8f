#include "platform/host/console_protocol.h"

#include <algorithm>

namespace {

void appendByte(std::string& out, int value) { out += static_cast<char>(value & 0xFF); }

std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

// Payload bytes of one run: its header and two bytes a cell.
constexpr std::size_t runHeader = 3;
// Unchanged cells between two changed ones are sent along when that is
// shorter than starting a new run: one cell (2 bytes) is, two are not.
constexpr int mergeGap = 1;

void appendRun(std::string& payload, const VideoMemory& video, int row, int first, int last) {
    appendByte(payload, row);
    appendByte(payload, first);
    appendByte(payload, last - first + 1);
    for (int column = first; column <= last; ++column) {
        appendByte(payload, video.character(row, column));
        appendByte(payload, video.attribute(row, column));
    }
}

// Cells frames for the runs, each frame as full as it may be.
void appendCellFrames(std::string& out, const std::string& runs) {
    // Runs are cut only between runs: every run is shorter than a frame.
    std::size_t start = 0;
    while (start < runs.size()) {
        std::size_t end = start;
        while (end < runs.size()) {
            const std::size_t length = runHeader + 2 * byteAt(runs, end + 2);
            if (end + length - start > consoleFramePayloadMax) {
                break;
            }
            end += length;
        }
        out += encodeConsoleFrame(consoleFrame::cells,
                                  std::string_view(runs).substr(start, end - start));
        start = end;
    }
}

// Whether a cells payload is whole runs on a screen of `rows` rows; `why`
// says what is wrong when not.
bool cellRunsFit(std::string_view p, int rows, std::string& why) {
    for (std::size_t i = 0; i < p.size();) {
        if (p.size() - i < runHeader) {
            why = "a cut-off run of cells";
            return false;
        }
        const int row = byteAt(p, i);
        const int first = byteAt(p, i + 1);
        const int count = byteAt(p, i + 2);
        i += runHeader;
        if (row >= rows || count == 0 || first + count > screenColumns ||
            p.size() - i < 2 * static_cast<std::size_t>(count)) {
            why = "a run of cells off the screen";
            return false;
        }
        i += 2 * static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

std::string encodeConsoleFrame(std::uint8_t type, std::string_view payload) {
    std::string frame;
    frame.reserve(consoleFrameHeader + payload.size());
    appendByte(frame, type);
    appendByte(frame, static_cast<int>(payload.size()));
    appendByte(frame, static_cast<int>(payload.size() >> 8));
    frame += payload;
    return frame;
}

std::string encodeKeys(const std::vector<PcKey>& keys) {
    std::string out;
    // A frame holds at most consoleFramePayloadMax / 2 keys.
    constexpr std::size_t perFrame = consoleFramePayloadMax / 2;
    for (std::size_t start = 0; start < keys.size(); start += perFrame) {
        std::string payload;
        for (std::size_t i = start; i < keys.size() && i < start + perFrame; ++i) {
            appendByte(payload, keys[i].character);
            appendByte(payload, keys[i].scanCode);
        }
        out += encodeConsoleFrame(consoleFrame::keys, payload);
    }
    return out;
}

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t bel = 0x07;
// 8-bit controls that open a sequence, as ESC and a byte do in 7 bits.
constexpr std::uint8_t csi8 = 0x9B;
constexpr std::uint8_t st8 = 0x9C;

bool opensControlString(std::uint8_t c) {
    // DCS, SOS, OSC, PM and APC, by the byte after ESC or by their 8-bit
    // forms: they run until ST (or BEL, which ends an OSC for many
    // terminals).
    return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_' || c == 0x90 || c == 0x98 ||
           c == 0x9D || c == 0x9E || c == 0x9F;
}

// The index past a control sequence whose parameters start at `i`.
std::size_t pastCsi(std::string_view bytes, std::size_t i) {
    while (i < bytes.size() && byteAt(bytes, i) >= 0x20 && byteAt(bytes, i) <= 0x3F) {
        ++i;  // parameters and intermediates
    }
    return i < bytes.size() ? i + 1 : i;  // the final byte
}

// The index past a control string whose body starts at `i`.
std::size_t pastControlString(std::string_view bytes, std::size_t i) {
    for (; i < bytes.size(); ++i) {
        const std::uint8_t c = byteAt(bytes, i);
        if (c == bel || c == st8) {
            return i + 1;
        }
        if (c == esc && i + 1 < bytes.size() && bytes[i + 1] == '\\') {
            return i + 2;
        }
    }
    return i;
}

}  // namespace

std::string printableText(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && text.size() < printableTextLimit;) {
        const std::uint8_t c = byteAt(bytes, i++);
        if (c == esc && i < bytes.size()) {
            const std::uint8_t next = byteAt(bytes, i++);
            if (next == '[') {
                i = pastCsi(bytes, i);
            } else if (opensControlString(next)) {
                i = pastControlString(bytes, i);
            } else if (next >= 0x20 && next <= 0x2F) {
                // Intermediates, then a final byte: a character set chosen,
                // and the like.
                while (i < bytes.size() && byteAt(bytes, i) >= 0x20 && byteAt(bytes, i) <= 0x2F) {
                    ++i;
                }
                i = std::min(i + 1, bytes.size());
            }
            // Any other byte after ESC is the sequence's final one, taken
            // with it.
        } else if (c == csi8) {
            i = pastCsi(bytes, i);
        } else if (opensControlString(c) && c >= 0x80) {
            i = pastControlString(bytes, i);
        } else if (c == '\t' || c == '\r' || c == '\n') {
            if (!text.empty() && text.back() != ' ') {
                text += ' ';
            }
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        }
    }
    if (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

bool decodeKeys(std::string_view payload, std::vector<PcKey>& keys) {
    if (payload.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < payload.size(); i += 2) {
        keys.push_back({byteAt(payload, i), byteAt(payload, i + 1)});
    }
    return true;
}

void ConsoleFrameReader::feed(std::string_view bytes) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_ += bytes;
}

std::optional<ConsoleFrame> ConsoleFrameReader::next() {
    const std::string_view left = std::string_view(buffer_).substr(start_);
    if (left.size() < consoleFrameHeader) {
        return std::nullopt;
    }
    const std::size_t length = byteAt(left, 1) | static_cast<std::size_t>(byteAt(left, 2)) << 8;
    if (left.size() < consoleFrameHeader + length) {
        return std::nullopt;
    }
    ConsoleFrame frame{byteAt(left, 0), std::string(left.substr(consoleFrameHeader, length))};
    start_ += consoleFrameHeader + length;
    if (start_ >= 65536) {
        // What was read is dropped now and then, not at every frame.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return frame;
}

std::string ScreenEncoder::update(const VideoMemory& video, unsigned bells) {
    std::string out;
    const int rows = video.rows();
    const bool everything = !valid_ || rows != rows_;
    if (everything) {
        std::string hello;
        appendByte(hello, consoleProtocolVersion);
        appendByte(hello, rows);
        out += encodeConsoleFrame(consoleFrame::hello, hello);
        rows_ = rows;
        cursorRow_ = -1;
        valid_ = true;
    }
    const std::vector<std::uint16_t>& cells = video.cells();
    std::string runs;
    for (int row = 0; row < rows; ++row) {
        const std::size_t base = static_cast<std::size_t>(row) * screenColumns;
        int first = -1;
        int last = -1;
        for (int column = 0; column < screenColumns; ++column) {
            if (!everything && cells[base + column] == sent_[base + column]) {
                continue;
            }
            if (first >= 0 && column - last - 1 > mergeGap) {
                appendRun(runs, video, row, first, last);
                first = -1;
            }
            if (first < 0) {
                first = column;
            }
            last = column;
        }
        if (first >= 0) {
            appendRun(runs, video, row, first, last);
        }
    }
    appendCellFrames(out, runs);
    sent_.assign(cells.begin(), cells.end());

    const bool visible = video.cursorVisible();
    if (video.cursorRow() != cursorRow_ || video.cursorColumn() != cursorColumn_ ||
        visible != cursorVisible_) {
        cursorRow_ = video.cursorRow();
        cursorColumn_ = video.cursorColumn();
        cursorVisible_ = visible;
        std::string cursor;
        appendByte(cursor, cursorRow_);
        appendByte(cursor, cursorColumn_);
        appendByte(cursor, visible ? 1 : 0);
        out += encodeConsoleFrame(consoleFrame::cursor, cursor);
    }
    if (bells > 0) {
        std::string count;
        appendByte(count, static_cast<int>(std::min(bells, 255u)));
        out += encodeConsoleFrame(consoleFrame::bell, count);
    }
    return out;
}

bool ConsoleScreen::apply(const ConsoleFrame& frame, std::string& error) {
    // A stream that broke the rules once is not believed any further: the
    // screen stays as the last good frame left it.
    std::string why = refused_ ? "a frame after a refused one"
                      : ended_ ? "a frame after the goodbye"
                               : take(frame);
    if (why.empty()) {
        return true;
    }
    refused_ = true;
    error = std::move(why);
    return false;
}

std::string ConsoleScreen::take(const ConsoleFrame& frame) {
    const std::string_view p = frame.payload;
    if (frame.type == consoleFrame::hello) {
        return takeHello(p);
    }
    if (frame.type == consoleFrame::goodbye || frame.type == consoleFrame::refusal) {
        ended_ = true;
        turnedAway_ = frame.type == consoleFrame::refusal;
        goodbye_ = printableText(p);
        return {};
    }
    if (!video_) {
        return "a screen before the hello";
    }
    switch (frame.type) {
        case consoleFrame::cells: return takeCells(p);
        case consoleFrame::cursor: return takeCursor(p);
        case consoleFrame::bell:
            if (!p.empty()) {
                bells_ += byteAt(p, 0);
            }
            return {};
        default:
            // A kind of frame a later door may send; nothing to draw.
            return {};
    }
}

std::string ConsoleScreen::takeHello(std::string_view p) {
    if (p.size() < 2) {
        return "a short hello";
    }
    if (byteAt(p, 0) != consoleProtocolVersion) {
        return "the door speaks console protocol " + std::to_string(byteAt(p, 0)) +
               "; this console knows " + std::to_string(consoleProtocolVersion);
    }
    const int rows = byteAt(p, 1);
    if (rows != 25 && rows != 43 && rows != 50) {
        return "a screen of " + std::to_string(rows) + " rows";
    }
    video_.emplace(rows);
    return {};
}

std::string ConsoleScreen::takeCells(std::string_view p) {
    // Every run is checked before any is drawn: a refused frame changes
    // nothing.
    std::string why;
    if (!cellRunsFit(p, video_->rows(), why)) {
        return why;
    }
    for (std::size_t i = 0; i < p.size();) {
        const int row = byteAt(p, i);
        const int first = byteAt(p, i + 1);
        const int count = byteAt(p, i + 2);
        i += runHeader;
        for (int c = 0; c < count; ++c, i += 2) {
            video_->setCell(row, first + c,
                            static_cast<std::uint16_t>(byteAt(p, i) | byteAt(p, i + 1) << 8));
        }
    }
    return {};
}

std::string ConsoleScreen::takeCursor(std::string_view p) {
    if (p.size() < 3 || byteAt(p, 0) >= video_->rows() || byteAt(p, 1) >= screenColumns) {
        return "a cursor off the screen";
    }
    video_->setCursor(byteAt(p, 0), byteAt(p, 1));
    if (byteAt(p, 2)) {
        video_->setCursorShape(6, 7);
    } else {
        video_->setCursorShape(videoFunction::hiddenCursorStart, 0);
    }
    return {};
}
