// The parts every screen of the wall door is drawn with: the cursor move,
// two-digit numbers, runs of blanks and dashes, the code page 437 marks of
// the art, the header with the door's title and credits, and the closing
// credit that every orderly end from a screen leaves by.
#pragma once

#include <string>

#include "common/text.h"

// Code page 437 bytes of the art: a middle dot, the guillemets, a full block.
inline constexpr char middleDot = '\xB7';
inline constexpr char openGuillemet = '\xAB';
inline constexpr char closeGuillemet = '\xBB';
inline constexpr char fullBlock = '\xDB';

std::string spaces(int n);
std::string dashes(int n);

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
// The credit shown twice and wiped, then the door's exit.
[[noreturn]] void closingCredits();

// The door's title on the header's row 2, the credit texts there (15 and
// 20 characters), and the closing credit (49 characters).
extern const char* const doorTitle;
extern const char* const headerCredit;
extern const char* const programmerCredit;
extern const char* const closingCredit;
