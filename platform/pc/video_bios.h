// Interrupt 10h of a VGA BIOS in text mode, as far as the door asks of it.
#pragma once

#include "platform/pc/pc_types.h"
#include "platform/pc/video_memory.h"

void videoBiosCall(VideoMemory& video, VideoRegisters& registers);
