// The wall door's main program: the main screen (header art, the eleven
// wall lines, the menu bar), the menu, and the end with a closing credit;
// with the small screen routines the other screens share.
#pragma once

#include <cstdint>

#include "common/text.h"

inline constexpr const char* configFileName = "kzd-dezi.cnf";

// The choices of the menu bar, left to right.
enum class MenuChoice : std::uint8_t { addLine, who, erase, quit };

// Reads the delete level and runs the main screen; never returns (the door
// ends in closingCredits, or inside the door kit).
[[noreturn]] void runWallDoor();

// The lowest security level that may delete wall lines: the low 8 bits of
// the first item of the configuration file, 0 for an empty one.
std::uint8_t readDeleteLevel();

// ESC [ row ; column H, through writeRaw: to the caller in both modes and
// through the local ANSI emulation.
void positionCursor(int row, int column);
// The decimal text, "0" in front of a single digit.
Text twoDigits(unsigned value);
// Both screens cleared and rows 1-19 drawn: the header art and title, the
// frame around the wall's rows; the cursor left at row 20, column 1.
void drawHeader();
// The header art's rows 1-4. The add screen draws them with the blanks of
// row 2 in other colours, which looks the same.
void drawHeaderTop(bool addScreenColours);
// The header, the wall and the menu with `highlighted` chosen, and what
// the choices lead to.
[[noreturn]] void showMainScreen(MenuChoice highlighted = MenuChoice::addLine);
// The credit shown twice and wiped, then the door's exit.
[[noreturn]] void closingCredits();

struct ButtonBar;
// The menu bar on row 20, one drawing per choice.
const ButtonBar& menuBar();

// The door's title on the header's row 2, the credit texts there (15 and
// 20 characters), and the closing credit (49 characters).
extern const char* const doorTitle;
extern const char* const headerCredit;
extern const char* const programmerCredit;
extern const char* const closingCredit;
