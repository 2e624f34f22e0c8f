#include "doorkit/terminal/line_input.h"

#include "doorkit/session/door_session.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/key_input.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t enter = 13;
constexpr std::uint8_t space = 32;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t ctrlX = 24;

}  // namespace

void pausePrompt() {
    terminal.sysopInterrupt = false;
    writeColour(pausePromptText);
    for (;;) {
        std::uint8_t key = pollKey();
        if (key == enter || key == space || terminal.sysopInterrupt) {
            break;
        }
    }
    // What was written while the prompt waited (a warning, a macro) is what
    // the count now says, and that much is erased.
    eraseChars(terminal.lastWriteWidth);
}

void eraseChars(std::uint8_t count) {
    for (std::uint8_t i = 0; i < count; ++i) {
        consoleWrite("\b \b");
        sendRemote("\b \b");
    }
    session.cursorColumn = static_cast<std::uint8_t>(consoleColumn());
}

Text editLine(const Text& line, std::uint8_t key, std::uint8_t maximum) {
    if (key == backspace) {
        if (line.empty()) {
            return line;
        }
        writeRaw("\b \b");
        return line.left(line.size() - 1);
    }
    if (key == ctrlX) {
        eraseChars(static_cast<std::uint8_t>(line.size()));
        return Text();
    }
    if (key >= space) {
        if (line.size() >= maximum) {
            return line;
        }
        const char c = static_cast<char>(key);
        writeRaw(Text(std::string_view(&c, 1)));
        return line + c;
    }
    return line;
}

Text readLine(std::uint8_t maximum) {
    Text line;
    for (;;) {
        std::uint8_t key = pollKey();
        line = editLine(line, key, maximum);
        if (key == enter || terminal.sysopInterrupt) {
            return line;
        }
    }
}
