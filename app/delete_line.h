// Deleting a line, for callers at or above the delete level: a highlight
// bar moved over the eleven wall lines with the cursor keys, ENTER deleting
// the line under it, ESC leaving. A deleted line keeps its place and says
// who deleted it; its who line becomes anonymous with the deletion's time,
// and the deletion is logged with the text that was there.
#pragma once

// Returns after a deletion or ESC; the caller draws the main screen.
void deleteLine();
