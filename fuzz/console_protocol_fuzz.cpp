// The console stream on any bytes, both ways. data[0] seeds where the bytes
// are cut; the rest is, at once, what a door sends a console, the edits of
// two screens and a keys frame's payload.
//
// A console's side: the frames come the same however the bytes are cut; the
// screen has 25, 43 or 50 rows once a hello came; an accepted frame changes
// what is shown as its kind says (a hello, cells, the cursor, the goodbye or
// the refusal, whose text is printable ASCII alone and no longer than the
// limit) and nothing else, and an accepted bell frame rings as often as it
// says; a
// refused frame changes nothing, and after it every frame is refused and
// changes nothing either.
// The door's side: from any two screens (the first's cells, rows, cursor and
// bells from the edits, the second the first edited further), the frames the
// encoder sends are all accepted and bring the console to exactly the screen
// each time; with nothing changed it sends nothing.
// The keys: a payload is taken exactly when it is pairs, then each pair is a
// key, and encodeKeys of the keys gives frames that decode to them again.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/console_protocol.h"

namespace {

struct Cuts {
    std::uint32_t random;
    explicit Cuts(std::uint8_t seed) : random(seed * 2654435761u + 1) {}
    std::size_t next(std::size_t left) {
        random = random * 1103515245u + 12345u;
        std::size_t most = (random >> 16) % 4 == 0 ? 4096 : 5;
        return std::min<std::size_t>(1 + (random >> 20) % most, left);
    }
};

bool sameFrame(const ConsoleFrame& a, const ConsoleFrame& b) {
    return a.type == b.type && a.payload == b.payload;
}

std::vector<ConsoleFrame> framesOf(ConsoleFrameReader& reader) {
    std::vector<ConsoleFrame> frames;
    while (std::optional<ConsoleFrame> frame = reader.next()) {
        frames.push_back(std::move(*frame));
    }
    return frames;
}

// What a console shows, to tell whether a frame changed it.
struct Shown {
    bool hasScreen = false;
    std::vector<std::uint16_t> cells;
    int cursorRow = 0;
    int cursorColumn = 0;
    bool cursorVisible = false;
    bool ended = false;
    bool turnedAway = false;
    std::string goodbye;
    friend bool operator==(const Shown&, const Shown&) = default;
};

Shown shownBy(const ConsoleScreen& screen) {
    Shown shown;
    if (const VideoMemory* video = screen.video()) {
        shown.hasScreen = true;
        shown.cells = video->cells();
        shown.cursorRow = video->cursorRow();
        shown.cursorColumn = video->cursorColumn();
        shown.cursorVisible = video->cursorVisible();
    }
    shown.ended = screen.ended();
    shown.turnedAway = screen.turnedAway();
    shown.goodbye = screen.goodbyeText();
    return shown;
}

// What an accepted frame leaves shown: a hello a blank screen of its rows
// with the cursor home, cells the cells its runs name (a later run over an
// earlier one), a cursor frame the cursor where it says, a goodbye the end
// with its text, a refusal the same, turned away; any other frame changes
// nothing shown.
Shown expectedAfter(const Shown& before, const ConsoleFrame& frame) {
    const std::string_view p = frame.payload;
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(p[i]); };
    Shown after = before;
    switch (frame.type) {
        case consoleFrame::hello: {
            const VideoMemory blank(at(1));
            after.hasScreen = true;
            after.cells = blank.cells();
            after.cursorRow = blank.cursorRow();
            after.cursorColumn = blank.cursorColumn();
            after.cursorVisible = blank.cursorVisible();
            break;
        }
        case consoleFrame::cells:
            for (std::size_t i = 0; i < p.size();) {
                const std::size_t cell = at(i) * std::size_t{screenColumns} + at(i + 1);
                const int count = at(i + 2);
                i += 3;
                for (int c = 0; c < count; ++c, i += 2) {
                    after.cells[cell + c] = static_cast<std::uint16_t>(at(i) | at(i + 1) << 8);
                }
            }
            break;
        case consoleFrame::cursor:
            after.cursorRow = at(0);
            after.cursorColumn = at(1);
            after.cursorVisible = at(2) != 0;
            break;
        case consoleFrame::goodbye:
        case consoleFrame::refusal:
            after.ended = true;
            after.turnedAway = frame.type == consoleFrame::refusal;
            after.goodbye = printableText(p);
            break;
    }
    return after;
}

void consoleSide(std::string_view stream, std::uint8_t seed) {
    ConsoleFrameReader whole;
    whole.feed(stream);
    const std::vector<ConsoleFrame> frames = framesOf(whole);
    ConsoleFrameReader cut;
    std::vector<ConsoleFrame> cutFrames;
    Cuts cuts(seed);
    for (std::string_view left = stream; !left.empty();) {
        std::size_t length = cuts.next(left.size());
        cut.feed(left.substr(0, length));
        left.remove_prefix(length);
        for (ConsoleFrame& frame : framesOf(cut)) {
            cutFrames.push_back(std::move(frame));
        }
    }
    FUZZ_CHECK(cutFrames.size() == frames.size());
    std::size_t framed = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        FUZZ_CHECK(sameFrame(cutFrames[i], frames[i]));
        framed += consoleFrameHeader + frames[i].payload.size();
    }
    FUZZ_CHECK(whole.buffered() == stream.size() - framed);
    FUZZ_CHECK(cut.buffered() == whole.buffered());

    ConsoleScreen screen;
    bool refused = false;
    for (const ConsoleFrame& frame : frames) {
        const Shown before = shownBy(screen);
        std::string error;
        const bool accepted = screen.apply(frame, error);
        const unsigned bells = screen.takeBells();
        const Shown after = shownBy(screen);
        if (refused || !accepted) {
            FUZZ_CHECK(!accepted);
            FUZZ_CHECK(!error.empty());
            FUZZ_CHECK(after == before);
            FUZZ_CHECK(bells == 0);
            refused = true;
            continue;
        }
        FUZZ_CHECK(after == expectedAfter(before, frame));
        FUZZ_CHECK(after.goodbye.size() <= printableTextLimit);
        FUZZ_CHECK(std::all_of(after.goodbye.begin(), after.goodbye.end(),
                               [](char c) { return c >= 0x20 && c < 0x7F; }));
        if (const VideoMemory* video = screen.video()) {
            FUZZ_CHECK(video->rows() == 25 || video->rows() == 43 || video->rows() == 50);
        }
        const std::string_view p = frame.payload;
        FUZZ_CHECK(bells == (frame.type == consoleFrame::bell && !p.empty()
                                 ? static_cast<std::uint8_t>(p[0])
                                 : 0u));
    }
}

// The edits of two screens: five bytes each, (b0, row, column, character,
// attribute). Bit 7 of b0 says which screen, the rest how many cells from
// (row, column) on, in reading order, take the value.
void edit(VideoMemory& video, std::string_view e) {
    const int length = 1 + (static_cast<std::uint8_t>(e[0]) & 0x7F);
    int cell = static_cast<std::uint8_t>(e[1]) % video.rows() * screenColumns +
               static_cast<std::uint8_t>(e[2]) % screenColumns;
    const auto value = static_cast<std::uint16_t>(static_cast<std::uint8_t>(e[3]) |
                                                  static_cast<std::uint8_t>(e[4]) << 8);
    for (int i = 0; i < length && cell < video.cellCount(); ++i, ++cell) {
        video.setCell(cell / screenColumns, cell % screenColumns, value);
    }
}

void doorSide(std::string_view bytes) {
    constexpr int screenRows[] = {25, 43, 50, 25};
    std::string head(bytes.substr(0, 7));
    head.resize(7, '\0');
    auto at = [&](int i) { return static_cast<std::uint8_t>(head[static_cast<std::size_t>(i)]); };
    VideoMemory first(screenRows[at(0) & 3]);
    std::string_view edits = bytes.substr(std::min<std::size_t>(bytes.size(), 7));
    for (std::size_t i = 0; i + 5 <= edits.size(); i += 5) {
        if ((edits[i] & 0x80) == 0) {
            edit(first, edits.substr(i, 5));
        }
    }
    first.setCursor(at(1) % first.rows(), at(2) % screenColumns);
    first.setCursorShape((at(0) & 0x10) ? 0x20 : 6, 7);
    const int secondRows = screenRows[(at(0) >> 2) & 3];
    VideoMemory second = secondRows == first.rows() ? first : VideoMemory(secondRows);
    for (std::size_t i = 0; i + 5 <= edits.size(); i += 5) {
        if ((edits[i] & 0x80) != 0) {
            edit(second, edits.substr(i, 5));
        }
    }
    second.setCursor(at(3) % second.rows(), at(4) % screenColumns);
    second.setCursorShape((at(0) & 0x20) ? 0x20 : 6, 7);

    ScreenEncoder encoder;
    ConsoleScreen screen;
    const struct {
        const VideoMemory& video;
        unsigned bells;
    } updates[] = {{first, at(5)}, {second, at(6) * 2u}};
    for (const auto& update : updates) {
        ConsoleFrameReader reader;
        reader.feed(encoder.update(update.video, update.bells));
        for (const ConsoleFrame& frame : framesOf(reader)) {
            std::string error;
            FUZZ_CHECK(screen.apply(frame, error));
        }
        FUZZ_CHECK(reader.buffered() == 0);
        const VideoMemory* shown = screen.video();
        FUZZ_CHECK(shown != nullptr);
        FUZZ_CHECK(shown->rows() == update.video.rows());
        FUZZ_CHECK(shown->cells() == update.video.cells());
        FUZZ_CHECK(shown->cursorRow() == update.video.cursorRow());
        FUZZ_CHECK(shown->cursorColumn() == update.video.cursorColumn());
        FUZZ_CHECK(shown->cursorVisible() == update.video.cursorVisible());
        FUZZ_CHECK(screen.takeBells() == std::min(update.bells, 255u));
    }
    FUZZ_CHECK(encoder.update(second, 0).empty());
}

void keys(std::string_view payload) {
    const PcKey already{'x', 0x2D};
    std::vector<PcKey> decoded{already};
    const bool taken = decodeKeys(payload, decoded);
    FUZZ_CHECK(taken == (payload.size() % 2 == 0));
    FUZZ_CHECK(decoded.size() == 1 + (taken ? payload.size() / 2 : 0));
    FUZZ_CHECK(decoded[0] == already);
    for (std::size_t i = 1; i < decoded.size(); ++i) {
        FUZZ_CHECK(decoded[i].character == static_cast<std::uint8_t>(payload[2 * i - 2]));
        FUZZ_CHECK(decoded[i].scanCode == static_cast<std::uint8_t>(payload[2 * i - 1]));
    }
    const std::vector<PcKey> sent(decoded.begin() + 1, decoded.end());
    ConsoleFrameReader reader;
    reader.feed(encodeKeys(sent));
    std::vector<PcKey> received;
    for (const ConsoleFrame& frame : framesOf(reader)) {
        FUZZ_CHECK(frame.type == consoleFrame::keys);
        FUZZ_CHECK(decodeKeys(frame.payload, received));
    }
    FUZZ_CHECK(reader.buffered() == 0);
    FUZZ_CHECK(received == sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    consoleSide(bytes, data[0]);
    doorSide(bytes);
    keys(bytes);
    return 0;
}
