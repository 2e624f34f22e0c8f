#include "doorkit/session/video_writer.h"

#include "platform/platform.h"

// Chosen once from the adapter by the video set-up, then read by every write to
// the local screen; the machine has one screen.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set at start-up
std::uint16_t videoSegment = colourVideoSegment;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set at start-up
bool snowCheck = false;

namespace {

constexpr std::uint8_t monochromeMode = 7;
// Colour adapter status bits (port 3DAh).
constexpr std::uint8_t displayDisabled = 0x01;
constexpr std::uint8_t verticalRetrace = 0x08;

std::uint8_t videoMode() {
    VideoRegisters r;
    r.ax = videoFunction::getMode << 8;
    videoBios(r);
    return r.al();
}

}  // namespace

void videoInit() {
    std::uint8_t mode = videoMode();
    videoSegment = mode == monochromeMode ? monoVideoSegment : colourVideoSegment;
    snowCheck = detectAdapter() == AdapterType::cga;
}

AdapterType detectAdapter() {
    std::uint8_t mode = videoMode();

    VideoRegisters stateSize;  // answered by a VGA only
    stateSize.ax = videoFunction::stateSaveRestore << 8;
    stateSize.cx = 0xFFFF;
    videoBios(stateSize);
    if (stateSize.al() == videoFunction::stateSaveRestore) {
        return AdapterType::vga;
    }

    VideoRegisters addressing;  // answered by an MCGA (or VGA)
    addressing.ax = videoFunction::alternateSelect << 8;
    addressing.bx = videoFunction::videoAddressing;
    videoBios(addressing);
    if (addressing.al() == videoFunction::alternateSelect) {
        return AdapterType::mcga;
    }

    VideoRegisters ega;  // EGA information: CX changes only on an EGA
    ega.ax = videoFunction::alternateSelect << 8;
    ega.bx = 0xFF00 | videoFunction::egaInformation;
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
    std::uint16_t offset =
        static_cast<std::uint16_t>(((row - 1) * screenWidth + (column - 1)) * cellBytes);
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
        offset = static_cast<std::uint16_t>(offset + cellBytes);
    }
}
