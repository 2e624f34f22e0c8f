// The emulated PC: the devices the door's code talks to, in one place.
#pragma once

#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/text_console.h"
#include "platform/pc/video_memory.h"

class Pc {
public:
    explicit Pc(int screenRows = 25);
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    VideoMemory video;
    TextConsole console;
    KeyboardBuffer keyboard;
    IoBus io;

private:
    VgaStatusPort vgaStatus_;
};
