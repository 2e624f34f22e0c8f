#include "doorkit/terminal/ansi_emulator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/video_writer.h"
#include "doorkit/terminal/door_terminal.h"
#include "platform/platform.h"

namespace {

using S = AnsiState;
using B = AnsiByte;
using A = AnsiAction;

// The byte parser. Every byte is consumed by exactly one row, so no input,
// however malformed, leaves the parser waiting for more than the rest of the
// sequence it is in.
constexpr AnsiRule rules[] = {
    {S::ground, B::escape, S::escapeSeen, A::drop},
    {S::ground, B::formFeed, S::ground, A::clearScreen},
    {S::ground, B::any, S::ground, A::print},

    {S::escapeSeen, B::bracket, S::sequence, A::begin},
    // An escape and any other byte vanish together.
    {S::escapeSeen, B::any, S::ground, A::drop},

    {S::sequence, B::parameter, S::sequence, A::collect},
    {S::sequence, B::finalByte, S::ground, A::perform},
    // An unsupported sequence ends at its first byte that is neither a
    // parameter character nor a final byte: that byte is dropped too, and
    // what follows it prints.
    {S::sequence, B::any, S::ground, A::reset},
};

constexpr std::size_t stateCount = 3;
constexpr std::size_t byteClassCount = 6;

// The row for a state and byte class: the first naming the class, else the
// state's `any` row. A state without one does not compile.
constexpr std::size_t findRule(AnsiState state, AnsiByte byte) {
    for (AnsiByte wanted : {byte, B::any}) {
        for (std::size_t r = 0; r < std::size(rules); ++r) {
            if (rules[r].state == state && rules[r].byte == wanted) {
                return r;
            }
        }
    }
    throw "a state of the parser has no row for a byte class";
}

// The table as a direct index, built at compile time.
constexpr auto ruleIndex = [] {
    std::array<std::array<std::size_t, byteClassCount>, stateCount> index{};
    for (std::size_t s = 0; s < stateCount; ++s) {
        for (std::size_t b = 0; b < byteClassCount; ++b) {
            index[s][b] = findRule(static_cast<AnsiState>(s), static_cast<AnsiByte>(b));
        }
    }
    return index;
}();

// --- Applying a finished sequence to the console ------------------------------

// The caller's screen is 80 columns by 25 rows, whatever the height of the
// local window: moves stop at its edges, and a target the window lacks leaves
// the cursor where it is (consoleMoveTo ignores it).
constexpr int lastColumn = screenWidth;
constexpr int lastRow = 25;

// The cursor and colour sequences use the low 8 bits of a parameter.
std::uint8_t lowByte(std::int32_t n) { return static_cast<std::uint8_t>(n); }

// A coordinate or count of a cursor sequence, where 0 stands for 1.
int cursorParam() {
    std::uint8_t n = lowByte(nextParam());
    return n == 0 ? 1 : n;
}

// CUP and HVP, ECMA-48 8.3.21 and 8.3.63: row, then column.
void cursorPosition() {
    int row = std::min(cursorParam(), lastRow);
    int column = std::min(cursorParam(), lastColumn);
    consoleMoveTo(column, row);
}

// CUU, CUD, CUF and CUB, ECMA-48 8.3.22, 8.3.19, 8.3.20 and 8.3.18.
void cursorUp() { consoleMoveTo(consoleColumn(), std::max(consoleRow() - cursorParam(), 1)); }
void cursorDown() {
    consoleMoveTo(consoleColumn(), std::min(consoleRow() + cursorParam(), lastRow));
}
void cursorForward() {
    consoleMoveTo(std::min(consoleColumn() + cursorParam(), lastColumn), consoleRow());
}
void cursorBack() { consoleMoveTo(std::max(consoleColumn() - cursorParam(), 1), consoleRow()); }

// ED, ECMA-48 8.3.39: of its values only 2 (the whole display) is known
// here, compared as the whole number; the others do nothing.
void eraseDisplay() {
    while (!terminal.ansi.ansiParams.empty()) {
        if (nextParam() == 2) {
            clearOutputWindow();
        }
    }
}

// EL, ECMA-48 8.3.41: always from the cursor to the end of the line.
void eraseLine() { consoleClearEol(); }

// The PC palette entry of each ANSI colour (black, red, green, yellow, blue,
// magenta, cyan, white): the PC's colour bits are blue, green, red from bit 0.
constexpr std::uint8_t pcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The foreground's colour bits, without the bright bit.
constexpr std::uint8_t foregroundColourMask = 0x07;
constexpr std::uint8_t lightGrey = 7;
constexpr std::uint8_t black = 0;

// The attribute after one parameter of SGR, ECMA-48 8.3.117.
std::uint8_t withColour(std::uint8_t attribute, std::uint8_t parameter) {
    const std::uint8_t foreground = foregroundOf(attribute);
    const std::uint8_t background = backgroundOf(attribute);
    const bool blink = blinksIn(attribute);
    if (parameter >= 30 && parameter <= 37) {
        // The colour changes; bright stays.
        return attributeOf(
            static_cast<std::uint8_t>((foreground & attributeBright) | pcColour[parameter - 30]),
            background, blink);
    }
    if (parameter >= 40 && parameter <= 47) {
        return attributeOf(foreground, pcColour[parameter - 40], blink);
    }
    switch (parameter) {
        case 0: return attributeOf(lightGrey, black);
        case 1: return attributeOf(foreground | attributeBright, background, blink);
        case 5: return attributeOf(foreground, background, true);
        case 7:
            // Reverse video: bright off, the foreground's colour and the
            // background change places, blink stays.
            return attributeOf(background, foreground & foregroundColourMask, blink);
        default: return attribute;
    }
}

// The sysop may keep the local screen in its own colours.
void colours() {
    if (session.config.localColourOff) {
        return;
    }
    while (!terminal.ansi.ansiParams.empty()) {
        consoleSetAttribute(withColour(consoleAttribute(), lowByte(nextParam())));
    }
}

// ANSI.SYS's save and restore of the cursor position; ECMA-48 (5.4) leaves
// these final bytes, 07/03 and 07/05, to private use.
void saveCursor() {
    terminal.ansi.savedCol = static_cast<std::uint8_t>(consoleColumn());
    terminal.ansi.savedRow = static_cast<std::uint8_t>(consoleRow());
}
void restoreCursor() { consoleMoveTo(terminal.ansi.savedCol, terminal.ansi.savedRow); }

struct FinalByte {
    char byte;
    void (*apply)();
};

constexpr FinalByte finalBytes[] = {
    {'H', cursorPosition}, {'f', cursorPosition}, {'A', cursorUp},      {'B', cursorDown},
    {'C', cursorForward},  {'D', cursorBack},     {'J', eraseDisplay},  {'K', eraseLine},
    {'m', colours},        {'s', saveCursor},     {'u', restoreCursor},
};

const FinalByte* findFinal(std::uint8_t byte) {
    for (const FinalByte& f : finalBytes) {
        if (static_cast<std::uint8_t>(f.byte) == byte) {
            return &f;
        }
    }
    return nullptr;
}

// --- Parameters ---------------------------------------------------------------

// A number too large for 32 bits (ten digits reach 9999999999) reads as the
// largest 32-bit number: never as a small one that a sequence would act on,
// as wrapping would make 4294967298 a 2.
std::int32_t decimal(std::string_view digits) {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        value = std::min(value * 10 + (c - '0'), largest);
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::span<const AnsiRule> ansiRules() { return rules; }

const AnsiRule& ansiRule(AnsiState state, AnsiByte byte) {
    return rules[ruleIndex[static_cast<std::size_t>(state)][static_cast<std::size_t>(byte)]];
}

AnsiByte ansiByteClass(std::uint8_t byte) {
    constexpr std::uint8_t escape = 27;
    constexpr std::uint8_t formFeed = 12;
    if (byte == escape) {
        return B::escape;
    }
    if (byte == formFeed) {
        return B::formFeed;
    }
    if (byte == '[') {
        return B::bracket;
    }
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        return B::parameter;
    }
    return findFinal(byte) ? B::finalByte : B::any;
}

void ansiFeed(std::uint8_t byte) {
    AnsiEmulator& ansi = terminal.ansi;
    const AnsiRule& rule = ansiRule(ansi.ansiState, ansiByteClass(byte));
    switch (rule.action) {
        case A::drop: break;
        case A::print: consolePut(byte); break;
        case A::clearScreen: clearOutputWindow(); break;
        case A::begin: ansi.ansiParams = Text(); break;
        case A::collect:
            if (ansi.ansiParams.size() < ansiParamsCapacity) {
                ansi.ansiParams += static_cast<char>(byte);
            }
            break;
        case A::perform:
            findFinal(byte)->apply();
            ansi.ansiParams = Text();
            break;
        case A::reset: ansi.ansiParams = Text(); break;
    }
    ansi.ansiState = rule.next;
}

std::int32_t nextParam() {
    Text& params = terminal.ansi.ansiParams;
    std::string_view all = params.view();
    std::size_t separator = all.find(';');
    std::int32_t value = decimal(all.substr(0, separator));
    params = separator == std::string_view::npos ? Text() : params.mid(separator + 1);
    return value;
}
