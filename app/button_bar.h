// The bars a caller chooses on with the cursor keys and ENTER: the menu bar
// of the main screen and the two button bars of the add screen. Each is a
// table of how it is drawn with each choice highlighted; moving is the same
// for all of them.
#pragma once

#include <functional>
#include <span>
#include <string_view>

// How the bar is drawn with one choice highlighted: two colour-coded
// pieces, written one after the other from column 1 of the bar's row.
struct BarDrawing {
    std::string_view first;
    std::string_view second;
};

struct ButtonBar {
    int row;
    std::span<const BarDrawing> drawings;  // one per choice, left to right
};

// Draws the bar with choice `highlighted` (0-based).
void drawBar(const ButtonBar& bar, int highlighted);
// Draws the bar from `highlighted` and lets the caller move along it: left
// and right (from either side) move the highlight, stopping at the ends;
// ENTER on a choice that `accepted` takes ends it and gives that choice.
// Every other key, ESC and up and down included, is ignored.
int chooseOnBar(
    const ButtonBar& bar, int highlighted,
    const std::function<bool(int)>& accepted = [](int) { return true; });
