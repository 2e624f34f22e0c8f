// The console stream: what a door sends to the sysop consoles attached to
// its console socket, and the keys they send back. It is the door's own small
// framed stream; each frame is a type byte, the payload's length as 16 bits
// little-endian, and the payload.
//
// From the door, in this order on a new console: hello, then the whole
// screen as cells and the cursor; after that only the cells that changed,
// the cursor when it moved, bells, and a goodbye when the door ends. A
// console the door turns away is sent a refusal in place of all of this. A
// console draws what it shows from these cells, so no byte of the caller's
// ever reaches its terminal, and shows the texts of a goodbye or a refusal
// only as printable characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/video_memory.h"

namespace consoleFrame {
// version, screen rows
constexpr std::uint8_t hello = 'H';
// runs of cells: row, first column, count, then count × (character, attribute)
constexpr std::uint8_t cells = 'C';
// row, column, 1 when the cursor shows (0 hidden)
constexpr std::uint8_t cursor = 'U';
// how many times the bell rang
constexpr std::uint8_t bell = 'B';
// why the door stops serving this console, as text
constexpr std::uint8_t goodbye = 'E';
// why the door will not serve this console at all, as text; nothing follows
constexpr std::uint8_t refusal = 'R';
// console to door: the sysop's keys, as (character, scan code) pairs
constexpr std::uint8_t keys = 'K';
}  // namespace consoleFrame

constexpr std::uint8_t consoleProtocolVersion = 1;
constexpr std::size_t consoleFrameHeader = 3;
constexpr std::size_t consoleFramePayloadMax = 0xFFFF;

struct ConsoleFrame {
    std::uint8_t type = 0;
    std::string payload;
};

// One frame's bytes; the payload is at most consoleFramePayloadMax long.
std::string encodeConsoleFrame(std::uint8_t type, std::string_view payload);
std::string encodeKeys(const std::vector<PcKey>& keys);

// Cuts a byte stream into frames.
class ConsoleFrameReader {
public:
    void feed(std::string_view bytes);
    // The next whole frame, if one has come.
    std::optional<ConsoleFrame> next();
    // Bytes of a frame not yet whole.
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// The door's side, one per attached console: what was sent to it, and the
// frames that bring it to the screen as it is now.
class ScreenEncoder {
public:
    // Nothing changed and no bell gives "". The first update (and the first
    // after invalidate) sends hello and the whole screen.
    std::string update(const VideoMemory& video, unsigned bells);
    void invalidate() { valid_ = false; }

private:
    std::vector<std::uint16_t> sent_;
    int rows_ = 0;
    bool valid_ = false;
    int cursorRow_ = -1;
    int cursorColumn_ = -1;
    bool cursorVisible_ = false;
};

// The console's side: the node's screen, as the frames from the door build
// it.
class ConsoleScreen {
public:
    // Applies a frame from the door. False for a frame that breaks the
    // stream's rules, with `error` saying how: the console gives up on the
    // stream then, so the frame changes nothing and every frame after it is
    // refused too.
    bool apply(const ConsoleFrame& frame, std::string& error);

    // The screen, once hello came.
    const VideoMemory* video() const { return video_ ? &*video_ : nullptr; }
    unsigned takeBells() { return std::exchange(bells_, 0u); }
    // The goodbye or the refusal came, with its text as printableText made
    // it.
    bool ended() const { return ended_; }
    const std::string& goodbyeText() const { return goodbye_; }
    // What ended it was the door's refusal.
    bool turnedAway() const { return turnedAway_; }

private:
    // Each takes a frame (or a payload of its kind) and answers why it is
    // refused, or nothing when it is taken.
    std::string take(const ConsoleFrame& frame);
    std::string takeHello(std::string_view p);
    std::string takeCells(std::string_view p);
    std::string takeCursor(std::string_view p);

    std::optional<VideoMemory> video_;
    unsigned bells_ = 0;
    bool ended_ = false;
    bool turnedAway_ = false;
    bool refused_ = false;
    std::string goodbye_;
};

// A text from the door as a console may print it on its terminal: printable
// ASCII alone. Escape and control sequences (7-bit and 8-bit) are taken out
// whole, other control bytes and bytes past ASCII dropped, line ends and tabs
// made one blank, and the text cut to printableTextLimit characters.
constexpr std::size_t printableTextLimit = 256;
std::string printableText(std::string_view bytes);

// The keys of a keys frame; false when the payload is no list of pairs.
bool decodeKeys(std::string_view payload, std::vector<PcKey>& keys);
