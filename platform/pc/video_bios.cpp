/*
 * Answers a text-mode video BIOS call by switching on AH. The setters pass register values on to
 * the video memory, and the queries write their answers back into the same register block. A
 * function or subfunction it does not handle leaves both the registers and the screen as they
 * were.
 */
#include "platform/pc/video_bios.h"

using namespace videoFunction;

void videoBiosCall(VideoMemory& video, VideoRegisters& r) {
    switch (r.ah()) {
        case setMode:
            // Only the colour text modes exist on this adapter.
            if ((r.al() & 0x7F) == 3) {
                // Bit 7 of AL is masked off in the test, so 83h selects mode 3 just as 03h does.
                video.setMode(3);
            }
            break;
        case setCursorShape: video.setCursorShape(r.cx >> 8, r.cx & 0xFF); break;
        case setCursorPosition:
            if (r.bh() == 0) {
                video.setCursor(r.dh(), r.dl());
            }
            break;
        case getCursor:
            // Start line and row go in the high bytes: shape 6 to 7 gives CX 0607h, and row 4,
            // column 9 gives DX 0409h.
            r.cx = static_cast<std::uint16_t>(video.cursorStart() << 8 | video.cursorEnd());
            r.dx = static_cast<std::uint16_t>(video.cursorRow() << 8 | video.cursorColumn());
            break;
        case getMode:
            r.ax = static_cast<std::uint16_t>(screenColumns << 8 | video.mode());
            r.bx &= 0x00FF;  // active page 0
            break;
        case alternateSelect:
            if (r.bl() == egaInformation) {
                // Colour adapter, 256 KB: BH 0, BL 3, CX the switch settings.
                r.bx = 0x0003;
                r.cx = 0x0009;
            } else if (r.bl() == videoAddressing) {
                // AL echoing 12h is how the BIOS says the function is supported; AH is kept.
                r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | 0x12);
            }
            break;
        case stateSaveRestore:
            if (r.al() == 0) {
                // Buffer size query: answered only by a VGA.
                r.ax = static_cast<std::uint16_t>((r.ax & 0xFF00) | 0x1C);
                r.bx = 0x000C;
            }
            break;
        default: break;
    }
}
