#include "doorkit/terminal/colour_output.h"

#include <algorithm>
#include <string>

#include "doorkit/session/capture.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/session/video_writer.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/line_input.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"

namespace {

// The caller's side: every background but 0 resets the attributes and sets a
// blue foreground first, which the foreground of the same code replaces.
constexpr ColourDigit backgroundTable[] = {
    {'0', "\x1b[0m", 0},       {'1', "\x1b[0;34;44m", 1}, {'2', "\x1b[0;34;42m", 2},
    {'3', "\x1b[0;34;46m", 3}, {'4', "\x1b[0;34;41m", 4}, {'5', "\x1b[0;34;45m", 5},
    {'6', "\x1b[0;34;43m", 6}, {'7', "\x1b[0;34;47m", 7},
};

// The PC palette against ANSI's colour order; 8 to F are the bright forms,
// and F resets the caller's attributes to bold white on black.
constexpr ColourDigit foregroundTable[] = {
    {'0', "\x1b[30m", 0},    {'1', "\x1b[34m", 1},    {'2', "\x1b[32m", 2},
    {'3', "\x1b[36m", 3},    {'4', "\x1b[31m", 4},    {'5', "\x1b[35m", 5},
    {'6', "\x1b[33m", 6},    {'7', "\x1b[37m", 7},    {'8', "\x1b[1;30m", 8},
    {'9', "\x1b[1;34m", 9},  {'A', "\x1b[1;32m", 10}, {'B', "\x1b[1;36m", 11},
    {'C', "\x1b[1;31m", 12}, {'D', "\x1b[1;35m", 13}, {'E', "\x1b[1;33m", 14},
    {'F', "\x1b[0;1m", 15},
};

constexpr std::uint8_t firstBrightForeground = 8;
constexpr char pauseByte = 1;
constexpr char backspace = 8;
constexpr char nul = 0;
constexpr std::uint16_t drainTicks = 100;

const ColourDigit* findDigit(std::span<const ColourDigit> table, char digit) {
    for (const ColourDigit& entry : table) {
        if (entry.digit == digit) {
            return &entry;
        }
    }
    return nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An @X code with background digit b and foreground digit f.
void translateCode(char b, char f, char& sentBackground, std::vector<ColourStep>& steps) {
    if (b != sentBackground) {
        if (const ColourDigit* background = findDigit(backgroundTable, b)) {
            sentBackground = b;
            steps.push_back(
                {ColourStep::Kind::background, Text(background->sequence), background->local});
        }
    }
    if (const ColourDigit* foreground = findDigit(foregroundTable, f)) {
        // A bright foreground is bold on the caller's side; the next code's
        // background sequence, whose leading 0 ends the bold, must go out.
        if (foreground->local >= firstBrightForeground) {
            sentBackground = ' ';
        }
        steps.push_back(
            {ColourStep::Kind::foreground, Text(foreground->sequence), foreground->local});
    }
}

// The token from the "@" at `start`: up to and with the next "@" or blank, or
// to the end, upper-cased. Answers where scanning goes on.
std::size_t takeToken(std::string_view text, std::size_t start, Text& token) {
    token = Text("@");
    std::size_t i = start + 1;
    while (i < text.size()) {
        char c = upper(text[i++]);
        token += c;
        if (c == '@' || c == ' ') {
            break;
        }
    }
    return i;
}

// A token with ":A" or ":B" in it keeps only its name, and an "@" for each
// colon it held: @NAME:A20@ is @NAME@.
Text withoutFormat(const Text& token) {
    std::string_view t = token.view();
    if (t.find(":A") == std::string_view::npos && t.find(":B") == std::string_view::npos) {
        return token;
    }
    Text name(t.substr(0, t.find(':')));
    for (char c : t) {
        if (c == ':') {
            name += '@';
        }
    }
    return name;
}

// What is printed in a row (plain bytes and tokens) goes out as one step:
// one send, one drawing.
void appendPrint(std::vector<ColourStep>& steps, std::string_view bytes) {
    for (char c : bytes) {
        if (steps.empty() || steps.back().kind != ColourStep::Kind::print ||
            steps.back().text.size() == Text::capacity) {
            steps.push_back({ColourStep::Kind::print, Text(), 0});
        }
        steps.back().text += c;
    }
}

// The local console window scrolls up one line, as a line end on its bottom
// row does; the console cursor stays where it was.
void scrollWindow() {
    int column = consoleColumn();
    int row = consoleRow();
    consoleMoveTo(1, session.screenRows - outputWindowTop() + 1);
    consoleLineEnd();
    consoleMoveTo(column, row);
}

// One byte at the tracked position.
void drawLocally(char c) {
    std::uint8_t& column = session.cursorColumn;
    std::uint8_t& row = session.cursorRow;
    switch (c) {
        case '\n': break;
        case '\r':
            ++row;
            column = 1;
            break;
        case backspace:
            // In column 1 the blank goes over the first cell and the position stays.
            if (column > 1) {
                --column;
            }
            videoWrite(Text(" "), row, column, consoleAttribute());
            break;
        default:
            videoWrite(Text(std::string_view(&c, 1)), row, column, consoleAttribute());
            ++column;
    }
    if (column > screenWidth) {
        column = 1;
        ++row;
    }
    if (row > session.screenRows) {
        row = session.screenRows;
        column = 1;
        scrollWindow();
    }
}

// ANSI-BBS terminals home the cursor on ESC[2J, but xterm and its kin leave
// it where it stood; the ESC[H after it homes it on every terminal, so the
// screen that follows is drawn from the top left.
void clearBothScreens() {
    clearOutputWindow();
    sendRemote("\x1b[2J\x1b[H");
}

// A NUL of the text goes to the caller as a blank: terminals drop it, and
// every column after it would slip (a record's fixed-width field holds NULs
// after a short value).
char onTheLine(char c) { return c == nul ? ' ' : c; }

// One step of a colour text, on both screens.
void writeColourStep(const ColourStep& step) {
    switch (step.kind) {
        case ColourStep::Kind::print:
            writeText(step.text.view());
            terminal.lastWriteWidth =
                static_cast<std::uint8_t>(terminal.lastWriteWidth + step.text.size());
            break;
        case ColourStep::Kind::background:
            sendRemote(step.text.view());
            consoleSetBackground(step.value);
            break;
        case ColourStep::Kind::foreground:
            sendRemote(step.text.view());
            // The foreground clears blink and keeps the background.
            consoleSetForeground(step.value);
            break;
        case ColourStep::Kind::clear: clearBothScreens(); break;
        case ColourStep::Kind::pause:
            showCursor();
            pausePrompt();
            hideCursor();
            break;
    }
}

// The steps of `text` to the caller and the local screen, with the cursor
// hidden meanwhile.
void writeColourSteps(const Text& text, ClearToken clearToken) {
    hideCursor();
    terminal.lastWriteWidth = 0;
    // Taken in order up to each pause: the pause prompt is a colour write of
    // its own, and an Alt-A while it waits changes the mode for the rest.
    std::size_t at = 0;
    while (at < text.size()) {
        const bool ansi = session.graphicsMode == "ANS";
        std::size_t pausedAt = 0;
        const std::vector<ColourStep> steps = translateColourText(
            text.view().substr(at), ansi, terminal.sentBackground, clearToken, &pausedAt);
        at += pausedAt;
        for (const ColourStep& step : steps) {
            writeColourStep(step);
        }
    }
    placeCursor(session.cursorColumn, session.cursorRow);
    showCursor();
}

}  // namespace

std::span<const ColourDigit> backgroundColours() { return backgroundTable; }
std::span<const ColourDigit> foregroundColours() { return foregroundTable; }

std::vector<ColourStep> translateColourText(std::string_view text, bool ansi, char& sentBackground,
                                            ClearToken clearToken, std::size_t* pausedAt) {
    std::vector<ColourStep> steps;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool last = i + 1 == text.size();
        if (c == '@' && !last && upper(text[i + 1]) == 'X') {
            // A code cut off by the end of the text sends nothing.
            if (ansi && i + 3 < text.size()) {
                translateCode(text[i + 2], text[i + 3], sentBackground, steps);
            }
            i += 4;
        } else if (c == '@' && !last) {
            const std::size_t start = i;
            Text token;
            i = takeToken(text, i, token);
            token = withoutFormat(token);
            if (token != "@CLS@") {
                appendPrint(steps, token.view());
            } else if (clearToken == ClearToken::clears) {
                steps.push_back({ColourStep::Kind::clear, Text(), 0});
            } else {
                appendPrint(steps, text.substr(start, i - start));
            }
        } else if (c == pauseByte) {
            steps.push_back({ColourStep::Kind::pause, Text(), 0});
            ++i;
            if (pausedAt != nullptr) {
                *pausedAt = i;
                return steps;
            }
        } else {
            appendPrint(steps, text.substr(i, 1));
            ++i;
        }
    }
    if (pausedAt != nullptr) {
        *pausedAt = text.size();
    }
    return steps;
}

void writeColour(const Text& text) { writeColourSteps(text, ClearToken::clears); }

void writeStoredColour(const Text& text) { writeColourSteps(text, ClearToken::printedAsWritten); }

void writeColourLine(const Text& text) { writeColour(text + "\r\n"); }

void writeRaw(const Text& text) {
    sendRemote(text.view());
    for (char c : text.view()) {
        ansiFeed(static_cast<std::uint8_t>(c));
    }
    session.cursorColumn = static_cast<std::uint8_t>(consoleColumn());
    session.cursorRow = static_cast<std::uint8_t>(consoleRow() + outputWindowTop() - 1);
}

void writeRawLine(const Text& text) { writeRaw(text + "\r\n"); }

void sendRemote(std::string_view text) {
    if (!session.drop.localMode) {
        for (char c : text) {
            if (outputFree(session.port) == 0) {
                // Not past the caller's time or idle limit, so that the time
                // check ends a visit whose caller has stopped reading when
                // it would end any other.
                drainOutput(session.port, static_cast<std::uint16_t>(std::min<std::int32_t>(
                                              drainTicks, ticksUntilVisitTimeIsUp())));
            }
            putChar(session.port, static_cast<std::uint8_t>(onTheLine(c)));
            if (c == backspace) {
                putChar(session.port, ' ');
                putChar(session.port, static_cast<std::uint8_t>(backspace));
            }
        }
    }
    // The capture holds what the caller got, before the backspaces' expansion.
    if (text.find(nul) == std::string_view::npos) {
        captureText(text);
        return;
    }
    std::string shown(text);
    std::ranges::transform(shown, shown.begin(), onTheLine);
    captureText(shown);
}

void writeText(std::string_view text) {
    sendRemote(text);
    for (char c : text) {
        drawLocally(c);
    }
}

void hideCursor() {
    VideoRegisters r;
    r.ax = videoFunction::setCursorShape << 8;
    r.cx = videoFunction::hiddenCursorStart << 8;
    videoBios(r);
}

void showCursor() {
    VideoRegisters r;
    r.ax = videoFunction::setCursorShape << 8;
    r.cx = 0x0607;  // scan lines 6 to 7: the underline cursor
    videoBios(r);
}

void placeCursor(std::uint8_t column, std::uint8_t row) {
    VideoRegisters r;
    r.ax = videoFunction::setCursorPosition << 8;  // page 0 in BH
    r.dx = static_cast<std::uint16_t>(((row - 1) & 0xFF) << 8 | ((column - 1) & 0xFF));
    videoBios(r);
}
