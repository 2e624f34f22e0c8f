// writeColour on any texts for a caller on COM1, once in plain mode and once
// in ANSI mode. data[0] picks the screen (bits 0-1: 25, 43, 50 or 25 rows;
// bit 2: the status line shown), data[1] and data[2] the row and column where
// the BBS left the cursor before start-up; the rest is the texts, 255 bytes
// each. The caller answers every pause at once, and no time passes.
//
// In both modes the local cursor, and the position the door tracks, stay
// inside the output window and the cursor is shown where the door tracks it;
// the rows above the window (the status line) are untouched. In plain mode
// the caller receives nothing but, in order: bytes of the texts (a letter of
// an @ token upper-cased, a ":" of a token's format as "@", a NUL as a
// blank), a backspace of the texts as BS blank BS, ESC [2J ESC [H for a
// clear, and for each byte 1 the pause prompt's text with its erasure. The
// two modes show the same characters and cursor locally, and what the plain
// caller got is in what the ANSI caller got, in order.
#include <algorithm>
#include <string>
#include <vector>

#include "doorkit/session/status_line.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/line_input.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/remote_session.h"

namespace {

// A clear, and the cursor homed.
constexpr std::string_view clearScreen = "\x1b[2J\x1b[H";
// How sendRemote sends one backspace.
constexpr std::string_view sentBackspace = "\b \b";

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A byte of the text as a plain caller may receive it.
bool sentAs(char text, char got) {
    if (text == '\0') {
        return got == ' ';
    }
    return got == text || got == upper(text) || (text == ':' && got == '@');
}

// The prompt as plain text: its @X codes take four bytes each and print nothing.
std::string withoutColourCodes(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 1 < text.size() && upper(text[i + 1]) == 'X') {
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The prompt, then one erasure for each of its characters: "\b \b" sent
// through sendRemote.
std::string plainPause() {
    std::string prompt = withoutColourCodes(pausePromptText);
    std::string erased;
    for (std::size_t n = 0; n < prompt.size(); ++n) {
        erased += std::string(sentBackspace) + " " + std::string(sentBackspace);
    }
    return prompt + erased;
}

std::size_t count(std::string_view text, std::string_view what, bool anyCase) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < what.size() && same; ++k) {
            same = anyCase ? upper(text[i + k]) == upper(what[k]) : text[i + k] == what[k];
        }
        n += same;
    }
    return n;
}

// Whether got[j..] is what a plain caller may receive for text[i..]; a clear
// takes no byte of the text, so the clears are counted and bounded after.
// A pause block is tried as a pause first, then as bytes of the text.
// ESC [2J ESC [H is always taken as a clear: the bound after allows for
// those bytes in the text.
bool plainFits(std::string_view text, std::size_t i, std::string_view got, std::size_t j,
               const std::string& pause, std::size_t& clears) {
    while (j < got.size()) {
        std::string_view rest = got.substr(j);
        if (rest.starts_with(pause)) {
            std::size_t k = text.find('\x01', i);
            if (k != std::string_view::npos &&
                plainFits(text, k + 1, got, j + pause.size(), pause, clears)) {
                return true;
            }
        }
        if (rest.starts_with(clearScreen)) {
            ++clears;
            j += clearScreen.size();
            continue;
        }
        if (rest[0] == '\b') {
            std::size_t k = text.find('\b', i);
            if (!rest.starts_with(sentBackspace) || k == std::string_view::npos) {
                return false;
            }
            i = k + 1;
            j += sentBackspace.size();
            continue;
        }
        while (i < text.size() && !sentAs(text[i], rest[0])) {
            ++i;
        }
        if (i == text.size()) {
            return false;
        }
        ++i;
        ++j;
    }
    return true;
}

bool plainOutputFits(std::string_view text, std::string_view got) {
    std::size_t clears = 0;
    if (!plainFits(text, 0, got, 0, plainPause(), clears)) {
        return false;
    }
    // An ESC [2j ESC [h of the text is sent as a clear's bytes when a token
    // holds it: a token's letters go out upper-cased.
    return clears <= count(text, "@CLS", true) + count(text, clearScreen, true);
}

bool isSubsequence(std::string_view part, std::string_view whole) {
    std::size_t i = 0;
    for (char c : whole) {
        i += i < part.size() && part[i] == c;
    }
    return i == part.size();
}

struct Shown {
    std::string caller;
    // The characters of the window's rows, and the cursor.
    std::vector<std::uint8_t> characters;
    int cursorRow = 0;
    int cursorColumn = 0;
};

Shown show(const RemoteSessionSetup& setup, const std::vector<Text>& texts) {
    static TempDir dir;
    RemoteSession s(dir, setup);
    FUZZ_CHECK(s.startCode == -1);
    VideoMemory& video = s.machine.pc.video;
    const int rows = video.rows();
    const int top = outputWindowTop();
    const auto windowStart = video.cells().begin() + (top - 1) * screenColumns;
    const std::vector<std::uint16_t> above(video.cells().begin(), windowStart);

    auto trackedInside = [&] {
        return session.cursorRow >= top && session.cursorRow <= rows && session.cursorColumn >= 1 &&
               session.cursorColumn <= screenColumns;
    };
    auto cursorInside = [&] { return video.cursorRow() >= top - 1 && video.cursorRow() < rows; };
    bool stayedInside = true;
    s.machine.wiring.onWait = [&](unsigned ms) {
        s.machine.wiring.clockMs -= ms;
        s.moveLine();
        stayedInside = stayedInside && cursorInside() && trackedInside();
        if (session.port->inCount == 0) {
            FUZZ_CHECK(s.callerTypes(" ") == 1);
        }
    };
    for (const Text& text : texts) {
        FUZZ_CHECK(s.door([&] { writeColour(text); }) == -1);
        FUZZ_CHECK(trackedInside());
        FUZZ_CHECK(video.cursorRow() == session.cursorRow - 1);
        FUZZ_CHECK(video.cursorColumn() == session.cursorColumn - 1);
        FUZZ_CHECK(video.cursorVisible());
    }
    FUZZ_CHECK(stayedInside);
    FUZZ_CHECK(std::equal(above.begin(), above.end(), video.cells().begin()));

    Shown shown;
    shown.caller = s.callerGot();
    for (int cell = (top - 1) * screenColumns; cell < video.cellCount(); ++cell) {
        shown.characters.push_back(video.character(cell / screenColumns, cell % screenColumns));
    }
    shown.cursorRow = video.cursorRow();
    shown.cursorColumn = video.cursorColumn();
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    constexpr int screenRows[] = {25, 43, 50, 25};
    RemoteSessionSetup setup;
    setup.screenRows = screenRows[data[0] & 3];
    setup.statusLineOn = (data[0] & 4) != 0;
    setup.startRow = data[1] % setup.screenRows;
    setup.startColumn = data[2] % screenColumns;
    std::string_view all(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::vector<Text> texts;
    for (std::size_t at = 0; at < all.size(); at += Text::capacity) {
        texts.emplace_back(all.substr(at, Text::capacity));
    }

    setup.ansi = false;
    Shown plain = show(setup, texts);
    FUZZ_CHECK(plainOutputFits(all, plain.caller));
    setup.ansi = true;
    Shown ansi = show(setup, texts);
    FUZZ_CHECK(ansi.characters == plain.characters);
    FUZZ_CHECK(ansi.cursorRow == plain.cursorRow && ansi.cursorColumn == plain.cursorColumn);
    FUZZ_CHECK(isSubsequence(plain.caller, ansi.caller));
    return 0;
}
