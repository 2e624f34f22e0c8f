#include "doorkit/terminal/video_writer.h"

#include "platform/platform.h"

std::uint16_t videoSegment = colourVideoSegment;
std::uint8_t snowCheck = 0;

namespace {

constexpr std::uint8_t monochromeMode = 7;
// Colour adapter status bits (port 3DAh).
constexpr std::uint8_t displayDisabled = 0x01;
constexpr std::uint8_t verticalRetrace = 0x08;

std::uint8_t videoMode() {
    VideoRegisters r;
    r.ax = 0x0F00;
    videoBios(r);
    return r.al();
}

}  // namespace

void videoInit() {
    std::uint8_t mode = videoMode();
    videoSegment = mode == monochromeMode ? monoVideoSegment : colourVideoSegment;
    snowCheck = detectAdapter() == AdapterType::cga ? 1 : 0;
}

AdapterType detectAdapter() {
    std::uint8_t mode = videoMode();

    VideoRegisters stateSize;  // answered by a VGA only
    stateSize.ax = 0x1C00;
    stateSize.cx = 0xFFFF;
    videoBios(stateSize);
    if (stateSize.al() == 0x1C) {
        return AdapterType::vga;
    }

    VideoRegisters addressing;  // answered by an MCGA (or VGA)
    addressing.ax = 0x1200;
    addressing.bx = 0x0032;
    videoBios(addressing);
    if (addressing.al() == 0x12) {
        return AdapterType::mcga;
    }

    VideoRegisters ega;  // EGA information: CX changes only on an EGA
    ega.ax = 0x1200;
    ega.bx = 0xFF10;
    ega.cx = 0xFFFF;
    videoBios(ega);
    bool noEga = ega.cx == 0xFFFF || ega.bh() > 1;
    if (!noEga) {
        if (ega.bh() == 1 && mode == monochromeMode) {
            return AdapterType::ega;
        }
        if (ega.bh() == 0 && mode != monochromeMode) {
            return AdapterType::ega;
        }
    }
    return mode == monochromeMode ? AdapterType::mda : AdapterType::cga;
}

void videoWrite(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
    std::uint16_t offset = static_cast<std::uint16_t>((row - 1) * 160 + (column - 1) * 2);
    for (char c : text) {
        std::uint16_t cell =
            static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(c));
        if (snowCheck) {
            if ((inPort(colourStatusPort) & verticalRetrace) == 0) {
                while (inPort(colourStatusPort) & displayDisabled) {
                }
                while ((inPort(colourStatusPort) & displayDisabled) == 0) {
                }
            }
        }
        videoStore(videoSegment, offset, cell);
        offset = static_cast<std::uint16_t>(offset + 2);
    }
}
