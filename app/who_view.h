// The who view: in place of the wall lines, who wrote each one, from where
// and when, until the caller acknowledges the pause prompt.
#pragma once

// Returns with the header and the wall drawn again; the menu bar is the
// caller's to draw.
void showWho();
