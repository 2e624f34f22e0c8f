// The wall's log: a two-line record appended for every line added or
// deleted, by every node, to a file the sysop keeps (never created here).
#pragma once

#include "app/wall_file.h"
#include "common/text.h"

inline constexpr const char* logFileName = "kzd-dezi.log";

// "Line Added:  Handle: ..." naming the caller even for an anonymous line,
// then the date, time and the new text.
void logLineAdded(const Text& text, const WallTime& when);
// "Line Deleted By <handle>:<the deleted text>", then the date and time,
// written ahead of the wall's rewrite that deletes the line: a program end
// before keepLoggedDeletion (the rewrite's run-time error) takes the record
// back from the log, so that the log never records a deletion the wall does
// not hold.
void logLineDeleted(const Text& deletedText, const WallTime& when);
// The wall holds the deletion now: its record stays.
void keepLoggedDeletion();
