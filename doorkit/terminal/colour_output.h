// Everything the door shows goes out twice: to the caller over the serial
// port and to the local screen. Texts carry in-band codes: "@X" and two
// hexadecimal digits change the colour (ANSI sequences to an ANSI caller,
// the console attribute locally), "@CLS@" clears both screens (in the door's
// own texts: see ClearToken), the byte 1 shows the pause prompt; any other
// "@" starts a token that is printed upper-cased. writeRaw sends text that
// already holds ANSI sequences unchanged and lets the local ANSI emulator
// apply it to the local screen.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

// --- The colour table -------------------------------------------------------------

// One digit of an @X code: what the caller is sent and the local colour.
struct ColourDigit {
    char digit;
    std::string_view sequence;
    std::uint8_t local;
};

// The background digits '0'-'7' and the foreground digits '0'-'9', 'A'-'F'.
std::span<const ColourDigit> backgroundColours();
std::span<const ColourDigit> foregroundColours();

// --- The translation of a text ------------------------------------------------------

// One step of a colour-coded text as it goes out, in text order.
struct ColourStep {
    enum class Kind : std::uint8_t {
        print,       // `text` to the caller and the local screen, counted
        background,  // `text` (a sequence) to the caller; the local background := value
        foreground,  // `text` (a sequence) to the caller; the local foreground := value
        clear,       // both screens cleared
        pause,       // the pause prompt
    };
    Kind kind;
    Text text;
    std::uint8_t value = 0;

    friend bool operator==(const ColourStep&, const ColourStep&) = default;
};

// What a clear token ("@CLS@" in any case, with or without a format such as
// "@CLS:A5@") does. In the door's own texts it clears both screens; in texts
// that callers stored (wall lines, who lines and the handles in them) it is
// printed as the characters it is written with, so that no stored text blanks
// a later caller's screen, while their colour codes still act.
enum class ClearToken : std::uint8_t { clears, printedAsWritten };

// The steps of `text` for a caller in ANSI mode or not. `sentBackground` is
// the background digit last sent (see DoorTerminal) and is kept up to date.
// With `pausedAt`, the steps end at the first pause step, and *pausedAt is
// where the text goes on after it (its size when there is no pause): what
// follows a pause is decided with the state the pause leaves.
std::vector<ColourStep> translateColourText(std::string_view text, bool ansi, char& sentBackground,
                                            ClearToken clearToken = ClearToken::clears,
                                            std::size_t* pausedAt = nullptr);

// --- Output -----------------------------------------------------------------------

// Interprets the codes and writes the text to the caller and the local
// screen; the cursor is hidden meanwhile and shown at the tracked position
// after. terminal.lastWriteWidth gets the count of printed characters.
void writeColour(const Text& text);
// writeColour of a text that a caller stored: a clear token in it is printed
// as written (ClearToken::printedAsWritten).
void writeStoredColour(const Text& text);
// writeColour of the text and CR LF, cut to 255 characters together.
void writeColourLine(const Text& text);
// Sends the text unchanged (both modes) and feeds it to the local ANSI
// emulator; the tracked position follows the console cursor.
void writeRaw(const Text& text);
void writeRawLine(const Text& text);
// Sends the text to the caller (unless the caller is local), waiting for
// room in the transmit buffer, a backspace as BS blank BS and a NUL as a
// blank; and appends it, its NULs as blanks, to the capture file while the
// capture is on.
void sendRemote(std::string_view text);
// sendRemote of the text, then draws it on the local screen at the tracked
// position, wrapping after column 80 and scrolling one line at the bottom.
void writeText(std::string_view text);

void hideCursor();
void showCursor();
// The local cursor at a screen column and row, 1-based.
void placeCursor(std::uint8_t column, std::uint8_t row);
