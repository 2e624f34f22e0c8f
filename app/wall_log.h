// The wall's log: a two-line record appended for every line added or
// deleted, by every node, to a file the sysop keeps (never created here).
#pragma once

#include "app/wall_file.h"
#include "common/text.h"

inline constexpr const char* logFileName = "kzd-dezi.log";

// "Line Added:  Handle: ..." naming the caller even for an anonymous line,
// then the date, time and the new text.
void logLineAdded(const Text& text, const WallTime& when);
// "Line Deleted By <handle>:<the deleted text>", then the date and time.
void logLineDeleted(const Text& deletedText, const WallTime& when);
