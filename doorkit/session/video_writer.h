// Direct writes of character cells into text video memory, with the retrace
// wait a colour graphics adapter needs against snow.
#pragma once

#include <cstdint>

#include "common/text.h"

enum class AdapterType : std::uint8_t { mda = 0, cga = 1, ega = 2, mcga = 3, vga = 4 };

extern std::uint16_t videoSegment;
extern bool snowCheck;

// Chooses the video memory from the video mode and the retrace wait from the
// adapter; runs once before the door kit starts.
void videoInit();
AdapterType detectAdapter();
// Stores the text's characters with the attribute into consecutive cells from
// (row, column), 1-based; past column 80 the run goes on in the next row.
void videoWrite(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
