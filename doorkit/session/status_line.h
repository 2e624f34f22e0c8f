// The sysop's two status rows above the output window: the caller's details,
// time left, flags and free memory, written straight into the screen cells.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "doorkit/session/bbs_records.h"

enum class StatusMode : std::uint8_t { full, time, clear, flags, blank };

// Writes text into the cells of a screen row from `column` on; neither the
// cursor nor the output window moves.
void putStatusText(std::uint8_t column, std::uint8_t row, const Text& text, std::uint8_t foreground,
                   std::uint8_t background);
void drawStatusLine(StatusMode mode);
// The first screen row of the output window: 3 while the status line holds
// rows 1 and 2, else 1.
int outputWindowTop();
// Sets the output window for the status line's state, keeping the cursor at
// the same window position.
void restoreOutputWindow();
// The window cleared and the tracked output position at its top left.
void clearOutputWindow();

void toggleStatusLine();
void toggleFlag(RecordBool& flag);
void toggleGraphicsMode();
