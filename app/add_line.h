// Adding a line: the caller types it into a field, saves or aborts it, and
// signs it with the real handle or leaves it anonymous. A saved line becomes
// the newest on the wall, the oldest leaves it, the addition is logged, and
// the door ends: one line per visit.
#pragma once

#include "app/button_bar.h"

// Returns when nothing was saved (an empty text, or ABORT); after a saved
// line the door ends in the closing credit.
void addLine();

// The button bars on row 14: SAVE or ABORT, then REAL HANDLE or ANONYMOUS.
const ButtonBar& saveBar();
const ButtonBar& signBar();
