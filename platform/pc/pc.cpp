#include "platform/pc/pc.h"

#include "platform/platform.h"

Pc::Pc(int screenRows) : video(screenRows), console(video) {
    io.attach(colourStatusPort, 1, &vgaStatus_);
}
