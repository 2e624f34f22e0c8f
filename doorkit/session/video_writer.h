// Direct writes of character cells into text video memory, with the retrace
// wait a colour graphics adapter needs against snow.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "platform/platform.h"

// The text screen is 80 cells wide; a cell is two bytes in video memory,
// the character and then its attribute.
constexpr std::uint8_t screenWidth = 80;
constexpr int cellBytes = 2;

// The attribute byte of a foreground colour (0-15, the PC text palette) on a
// background colour (0-7), blinking or not. Taken as byte arithmetic,
// background x 16 + foreground (+ 128 to blink), as the BBS's own colour
// settings are: a background of 8 to 15 blinks by itself, a foreground past
// 15 carries into the background, and a carry out of the byte is dropped.
constexpr std::uint8_t attributeOf(std::uint8_t foreground, std::uint8_t background,
                                   bool blink = false) {
    constexpr int backgroundStep = 16;
    return static_cast<std::uint8_t>(background * backgroundStep + foreground +
                                     (blink ? attributeBlink : 0));
}
// The parts of an attribute byte: the foreground (bits 0-3, its bright bit
// included), the background (bits 4-6), the blink bit.
constexpr std::uint8_t foregroundOf(std::uint8_t attribute) {
    return attribute & attributeForegroundMask;
}
constexpr std::uint8_t backgroundOf(std::uint8_t attribute) {
    return static_cast<std::uint8_t>((attribute & attributeBackgroundMask) >> 4);
}
constexpr bool blinksIn(std::uint8_t attribute) { return (attribute & attributeBlink) != 0; }

enum class AdapterType : std::uint8_t { mda = 0, cga = 1, ega = 2, mcga = 3, vga = 4 };

// The local screen's video memory and whether writes to it wait for the retrace:
// chosen once from the adapter at start-up, read by every write to the screen.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set at start-up
extern std::uint16_t videoSegment;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set at start-up
extern bool snowCheck;

// Chooses the video memory from the video mode and the retrace wait from the
// adapter; runs once before the door kit starts.
void videoInit();
AdapterType detectAdapter();
// Stores the text's characters with the attribute into consecutive cells from
// (row, column), 1-based; past column 80 the run goes on in the next row.
void videoWrite(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
