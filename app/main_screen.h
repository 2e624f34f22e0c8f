// The wall door's main program: the main screen (the header, the eleven
// wall lines, the menu bar) and the menu that leads to the other screens.
#pragma once

#include <cstdint>

inline constexpr const char* configFileName = "kzd-dezi.cnf";

// The choices of the menu bar, left to right.
enum class MenuChoice : std::uint8_t { addLine, who, erase, quit };

// Reads the delete level and runs the main screen; never returns (the door
// ends in closingCredits, or inside the door kit).
[[noreturn]] void runWallDoor();

// The lowest security level that may delete wall lines: the low 8 bits of
// the first item of the configuration file, 0 for an empty one.
std::uint8_t readDeleteLevel();

// The header, the wall and the menu with `highlighted` chosen, and what
// the choices lead to; DELETE is open to callers at `deleteLevel` or above.
[[noreturn]] void showMainScreen(std::uint8_t deleteLevel,
                                 MenuChoice highlighted = MenuChoice::addLine);

struct ButtonBar;
// The menu bar on row 20, one drawing per choice.
const ButtonBar& menuBar();
