// The wall as the sysop's tool prints it: each line as the door draws it for
// an ANSI caller, its colour codes translated by the door's own translation
// (translateColourText), its code page 437 bytes as UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "app/wall_file.h"

enum class WallFormat : std::uint8_t {
    text,  // the characters a caller reads, without colours
    ansi,  // the sequences an ANSI caller is sent, the colours reset at each line's end
    html,  // a page in the PC's colours, the door's title row above the wall, one
           // row a line; self-contained: no script, nothing from outside
};

// The eleven wall lines, oldest first; with `withWho` each followed by its
// who line. In the text and ANSI forms one line of output each; in the HTML
// form one element each, of class "wall-line" or "who-line" with the wall
// line's number (1-11) in its data-line attribute, below the header's row
// (class "header-line").
std::string wallListing(const WallFile& wall, WallFormat format, bool withWho);
