#include "doorkit/session/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "doorkit/session/door_session.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/session/video_writer.h"
#include "platform/platform.h"

namespace {

std::uint8_t normalForeground() { return session.config.statusForeground; }
std::uint8_t normalBackground() { return session.config.statusBackground; }

void putNormal(std::uint8_t column, std::uint8_t row, const Text& text) {
    putStatusText(column, row, text, normalForeground(), normalBackground());
}

char flagLetter(bool on, char letter) {
    return on ? letter : static_cast<char>(letter - 'A' + 'a');
}

// A transfer total rounded to a whole number, without a decimal point.
Text wholeNumber(double total) {
    if (std::isnan(total)) {
        return Text("0");
    }
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::round(total));
    return Text(text);
}

void drawHandle() {
    Text text = padRight(session.drop.handle.text(), 28);
    if (session.drop.chatRequested) {
        // The paged colour blinks.
        videoWrite(text, 1, 1,
                   attributeOf(session.config.statusPagedForeground, normalBackground(), true));
    } else {
        putNormal(1, 1, text);
    }
}

void drawLocation() { putNormal(1, 2, padRight(session.drop.location.text(), 28)); }

void drawLeft() { putNormal(43, 1, "Left: " + padRight(numberText(timeLeft() / 60), 11)); }

void drawFlags() {
    const DoorDropRecord& d = session.drop;
    Text text = "Flags:[";
    text += flagLetter(session.graphicsMode == "ANS", 'A');
    text += flagLetter(bool(d.flagS), 'S');
    text += flagLetter(bool(d.flagC), 'C');
    text += flagLetter(bool(d.captureOn), 'Q');
    text += flagLetter(bool(d.flagF), 'F');
    text += "-]";
    putNormal(61, 1, text);
}

void drawSecurityLevel() {
    putNormal(30, 1, "SecLvl:[" + padRight(numberText(session.drop.securityLevel), 3) + "]");
}

void drawUpload() {
    const DoorDropRecord& d = session.drop;
    putNormal(
        43, 2,
        "UL:" + padRight(wholeNumber(d.uploadTotal) + "(" + numberText(d.uploadCount) + ")", 16));
}

void drawDownload() {
    const DoorDropRecord& d = session.drop;
    putNormal(
        62, 2,
        "DL:" +
            padRight(wholeNumber(d.downloadTotal) + "(" + numberText(d.downloadCount) + ")", 16));
}

void drawConferenceAccess() {
    putNormal(30, 2,
              "CnfAxs:[" + padRight(upperCase(session.drop.conferenceAccess.text()), 3) + "]");
}

// Free memory in the field's five characters: thousands of bytes below a
// million ("600kb"), above that in the largest unit that keeps the figure
// to three characters, with a tenth below ten ("1.2mb", " 81mb", "7.8gb").
// Cut, not rounded, as the thousands are.
Text freeMemoryText(std::int64_t bytes) {
    static constexpr const char* units[] = {"kb", "mb", "gb", "tb", "pb", "eb"};
    bytes = std::max<std::int64_t>(bytes, 0);
    std::int64_t divisor = 1000;
    std::size_t unit = 0;
    while (bytes / divisor >= 1000 && unit + 1 < std::size(units)) {
        divisor *= 1000;
        ++unit;
    }
    const std::int64_t whole = bytes / divisor;
    std::string figure = std::to_string(whole);
    if (unit > 0 && whole < 10) {
        figure += '.';
        figure += std::to_string(bytes % divisor / (divisor / 10));
    }
    return padLeft(Text(figure + units[unit]), 5);
}

void drawFreeMemory() { putNormal(76, 1, freeMemoryText(memoryAvailable())); }

void fillRows(std::uint8_t attribute) {
    Text blanks(screenWidth, ' ');
    videoWrite(blanks, 1, 1, attribute);
    videoWrite(blanks, 2, 1, attribute);
}

}  // namespace

void putStatusText(std::uint8_t column, std::uint8_t row, const Text& text, std::uint8_t foreground,
                   std::uint8_t background) {
    videoWrite(text, row, column, attributeOf(foreground, background));
}

void drawStatusLine(StatusMode mode) {
    switch (mode) {
        case StatusMode::full:
            drawHandle();
            drawLocation();
            drawLeft();
            drawFlags();
            drawSecurityLevel();
            drawUpload();
            drawDownload();
            drawConferenceAccess();
            drawFreeMemory();
            break;
        case StatusMode::time:
            if (!session.drop.handle.text().empty()) {
                drawLeft();
            }
            drawFreeMemory();
            break;
        case StatusMode::clear:
            fillRows(attributeOf(normalForeground(), normalBackground()));
            break;
        case StatusMode::flags: drawFlags(); break;
        case StatusMode::blank: fillRows(0); break;
    }
}

int outputWindowTop() { return session.drop.statusLineOn ? 3 : 1; }

void clearOutputWindow() {
    consoleClear();
    session.cursorColumn = 1;
    session.cursorRow = static_cast<std::uint8_t>(outputWindowTop());
}

void restoreOutputWindow() {
    int column = consoleColumn();
    int row = consoleRow();
    consoleSetWindow(1, outputWindowTop(), screenWidth, session.screenRows);
    consoleMoveTo(column, row);
}

void toggleStatusLine() {
    int column = consoleColumn();
    int row = consoleRow();
    if (session.drop.statusLineOn) {
        session.drop.statusLineOn = false;
        consoleSetWindow(1, 1, screenWidth, session.screenRows);
        drawStatusLine(StatusMode::blank);
        consoleMoveTo(column, row + 2);
    } else {
        session.drop.statusLineOn = true;
        restoreOutputWindow();
        drawStatusLine(StatusMode::clear);
        drawStatusLine(StatusMode::full);
        consoleMoveTo(column, row - 2);
    }
}

void toggleFlag(RecordBool& flag) {
    flag.invert();
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::flags);
    }
}

void toggleGraphicsMode() {
    session.graphicsMode = session.graphicsMode == "ANS" ? "ASC" : "ANS";
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::flags);
    }
}
