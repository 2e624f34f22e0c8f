// Deleting a line, for callers at or above the delete level: a highlight
// bar moved over the eleven wall lines with the cursor keys, ENTER deleting
// the line under it, ESC leaving. A deleted line keeps its place and says
// who deleted it; its who line becomes anonymous with the deletion's time,
// and the deletion is logged with the text that was there.
#pragma once

// Returns after a deletion or ESC; the caller draws the main screen.
void deleteLine();

// The deletion ENTER makes: wall line `number` (1-11), read anew under the
// wall's lock, becomes "Line Deleted By " and the session's handle, its who
// line the anonymous one with the time of the deletion, and the deleted text
// goes to the log. The sysop's tool deletes a line from the shell through
// this same call.
void deleteWallLine(int number);
