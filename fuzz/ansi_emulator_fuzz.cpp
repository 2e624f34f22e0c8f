// The local ANSI emulator on any bytes. data[0] seeds where the bytes are
// cut; data[1] picks the screen (bits 0-1: 25, 43, 50 or 25 rows; bit 2: the
// status line shown; bit 3: the sysop keeps the local colours); the rest is
// what the door sends through writeRaw.
//
// Fed to ansiFeed one byte at a time, the console cursor never leaves the
// output window and the rows above it (the status line) are never written.
// Sent through writeRaw in pieces cut anywhere, on a fresh door kit, the
// bytes leave the same cells, cursor and attribute, and after every piece
// the door tracks its position where the console cursor is.
#include <string_view>
#include <vector>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/video_writer.h"
#include "doorkit/terminal/ansi_emulator.h"
#include "doorkit/terminal/colour_output.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

struct Layout {
    int rows;
    bool statusLine;
    bool localColourOff;
};

struct Result {
    std::vector<std::uint16_t> cells;
    int cursorRow;
    int cursorColumn;
    std::uint8_t attribute;
    friend bool operator==(const Result&, const Result&) = default;
};

// A fresh door kit for a local caller, the console's window below the
// status line when it is shown, and every cell holding a mark of its own so
// that a clear, a scroll or a stray write shows.
void prepare(TestMachine& machine, const Layout& layout) {
    initDoorKit();
    session.drop.localMode = true;
    session.drop.statusLineOn = layout.statusLine;
    session.config.localColourOff = layout.localColourOff;
    session.screenRows = static_cast<std::uint8_t>(consoleScreenRows());
    VideoMemory& video = machine.pc.video;
    for (int cell = 0; cell < video.cellCount(); ++cell) {
        video.setCell(cell / screenColumns, cell % screenColumns,
                      static_cast<std::uint16_t>(0x1E00 | (cell % 94 + '!')));
    }
    consoleSetWindow(1, outputWindowTop(), screenColumns, session.screenRows);
    session.cursorColumn = static_cast<std::uint8_t>(consoleColumn());
    session.cursorRow = static_cast<std::uint8_t>(consoleRow() + outputWindowTop() - 1);
}

Result resultOf(const TestMachine& machine) {
    const VideoMemory& video = machine.pc.video;
    return {video.cells(), video.cursorRow(), video.cursorColumn(), consoleAttribute()};
}

Result byteByByte(const Layout& layout, std::string_view bytes) {
    TestMachine machine(layout.rows);
    prepare(machine, layout);
    const VideoMemory& video = machine.pc.video;
    const int top = outputWindowTop();
    const std::vector<std::uint16_t> above(video.cells().begin(),
                                           video.cells().begin() + (top - 1) * screenColumns);
    for (char c : bytes) {
        ansiFeed(static_cast<std::uint8_t>(c));
        FUZZ_CHECK(video.cursorRow() >= top - 1 && video.cursorRow() < video.rows());
        FUZZ_CHECK(consoleRow() >= 1 && consoleRow() <= video.rows() - top + 1);
        FUZZ_CHECK(consoleColumn() >= 1 && consoleColumn() <= screenColumns);
    }
    FUZZ_CHECK(std::equal(above.begin(), above.end(), video.cells().begin()));
    return resultOf(machine);
}

Result inPieces(const Layout& layout, std::string_view bytes, std::uint32_t seed) {
    TestMachine machine(layout.rows);
    prepare(machine, layout);
    const int top = outputWindowTop();
    std::uint32_t random = seed * 2654435761u + 1;
    while (!bytes.empty()) {
        random = random * 1103515245u + 12345u;
        // Mostly short pieces, now and then a long one.
        std::size_t most = (random >> 16) % 4 == 0 ? Text::capacity : 8;
        std::size_t length = std::min<std::size_t>(1 + (random >> 20) % most, bytes.size());
        const Text piece(bytes.substr(0, length));
        bytes.remove_prefix(length);
        FUZZ_CHECK(machine.run([&] { writeRaw(piece); }) == -1);
        FUZZ_CHECK(session.cursorColumn == consoleColumn());
        FUZZ_CHECK(session.cursorRow == consoleRow() + top - 1);
    }
    return resultOf(machine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    constexpr int screenRows[] = {25, 43, 50, 25};
    const Layout layout{screenRows[data[1] & 3], (data[1] & 4) != 0, (data[1] & 8) != 0};
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const Result whole = byteByByte(layout, bytes);
    FUZZ_CHECK(inPieces(layout, bytes, data[0]) == whole);
    return 0;
}
