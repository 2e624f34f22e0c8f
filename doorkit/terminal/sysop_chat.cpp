#include "doorkit/terminal/sysop_chat.h"

#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/key_input.h"
#include "doorkit/terminal/line_input.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t enter = 13;
constexpr std::uint8_t ctrlX = 24;
constexpr std::uint8_t space = 32;

// A chat line wraps once it is longer than this.
constexpr std::size_t chatWidth = 79;
constexpr std::size_t tabStop = 8;

constexpr const char* sysopColour = "@X02";   // green on black
constexpr const char* callerColour = "@X05";  // magenta on black

bool ansiMode() { return session.graphicsMode == "ANS"; }

void writeTypistColour(const char* colour) {
    if (ansiMode()) {
        writeColour(colour);
    }
}

void startChat() {
    writeColour("\r\n\nThis is Sysop, How can I help you?\r\n");
    session.drop.sysopChatted = true;
    session.drop.chatRequested = false;
    if (!session.drop.handle.text().empty() && session.drop.statusLineOn) {
        // The caller's name stops blinking.
        drawStatusLine(StatusMode::full);
    }
    writeTypistColour(sysopColour);
}

}  // namespace

bool wrapChatLine(Text& line) {
    const std::size_t n = line.size();
    if (n <= chatWidth) {
        return false;
    }
    const std::size_t blank = line.view().find_last_of(' ');
    if (blank == std::string_view::npos || blank == n - 1) {
        line = Text();
        return false;
    }
    // The blank and what followed it were echoed already; the new character
    // at the end was not.
    const std::size_t echoed = n - 1 - blank;
    for (std::size_t i = 0; i < echoed; ++i) {
        writeRaw("\b \b");
    }
    line = line.mid(blank + 1);
    return true;
}

void sysopChat() {
    if (!terminal.chatActive) {
        writeColour("\r\n\nEnding Chat.\r\n");
        return;
    }
    startChat();
    bool sysopTyping = true;
    Text line;
    while (terminal.chatActive) {
        // A chat is no idleness; the time limit still runs.
        session.lastActivityTick = static_cast<std::int32_t>(tickCount());
        const std::uint8_t key = pollKey();

        if (terminal.keyFromLocal && !sysopTyping) {
            writeTypistColour(sysopColour);
            sysopTyping = true;
        } else if (!terminal.keyFromLocal && sysopTyping) {
            writeTypistColour(callerColour);
            sysopTyping = false;
        }

        if (key == backspace) {
            eraseChars(1);
            if (!line.empty()) {
                line = line.left(line.size() - 1);
            }
        } else if (key == tab) {
            if (line.size() < chatWidth) {
                for (std::size_t blanks = tabStop - line.size() % tabStop; blanks > 0; --blanks) {
                    writeRaw(" ");
                    line += ' ';
                }
            }
        } else if (key == enter) {
            writeRawLine(Text());
            if (upperCase(line) == "EXIT") {
                terminal.chatActive = false;
                writeColour("\r\n\n@X07Ending Chat.\r\n");
            }
            line = Text();
        } else if (key >= space) {
            const char c = static_cast<char>(key);
            line += c;
            if (wrapChatLine(line)) {
                writeRaw("\r\n" + line);
            } else {
                writeRaw(Text(std::string_view(&c, 1)));
            }
        } else if (key == ctrlX) {
            eraseChars(static_cast<std::uint8_t>(line.size()));
            line = Text();
        }
    }
}
