// The sysop's chat with the caller: both sides type into one shared line,
// every key echoed to both screens, each side's text in its own colour, long
// lines wrapped at a word. F1 on the local keyboard starts it from inside
// pollKey; EXIT typed on a line of its own by either side ends it, and so do
// the sysop's F1 and ESC.
#pragma once

#include "common/text.h"

// Runs the chat while terminal.chatActive is set, and returns once it is
// clear; entered with it clear, shows the end-of-chat message and returns.
void sysopChat();

// The chat line after a character was appended: once it has grown past 79
// characters, its last partial word is taken off both screens and becomes
// the whole line (true: the caller writes a line end and that word), or,
// with no word to move, the line starts again empty (false).
bool wrapChatLine(Text& line);
