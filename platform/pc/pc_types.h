// The types the emulated PC shares with the door's platform interface
// (platform.h re-exports them): what an interrupt vector holds, the saved
// interrupt state, the video BIOS's registers, the colour adapter's status
// port and the scan codes of the keyboard.
#pragma once

#include <cstdint>

// An entry of the interrupt vector table: the handler it leads to. An empty
// entry is the BIOS's own default handler.
using InterruptHandler = void (*)();

// What disabling interrupts returns, for restoring them.
struct InterruptState {
    unsigned depth;
};

// The registers of a video BIOS call (interrupt 10h).
struct VideoRegisters {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;

    std::uint8_t al() const { return ax & 0xFF; }
    std::uint8_t ah() const { return ax >> 8; }
    std::uint8_t bl() const { return bx & 0xFF; }
    std::uint8_t bh() const { return bx >> 8; }
    std::uint8_t dl() const { return dx & 0xFF; }
    std::uint8_t dh() const { return dx >> 8; }
};

// Function numbers (in AH) and subfunctions of the video BIOS, from the IBM
// VGA BIOS interface.
namespace videoFunction {
constexpr std::uint8_t setMode = 0x00;
constexpr std::uint8_t setCursorShape = 0x01;
constexpr std::uint8_t setCursorPosition = 0x02;
constexpr std::uint8_t getCursor = 0x03;
constexpr std::uint8_t getMode = 0x0F;
constexpr std::uint8_t alternateSelect = 0x12;
constexpr std::uint8_t stateSaveRestore = 0x1C;
constexpr std::uint8_t egaInformation = 0x10;   // BL of alternateSelect
constexpr std::uint8_t videoAddressing = 0x32;  // BL of alternateSelect
// Start line 20h of the cursor shape hides the cursor.
constexpr std::uint8_t hiddenCursorStart = 0x20;
}  // namespace videoFunction

// Input status register 1 of the colour adapter.
constexpr std::uint16_t colourStatusPort = 0x3DA;

// Scan codes of the IBM PC keyboard, as the BIOS reports them: for an
// extended key (character 0) the code says which key it was.
namespace scanCode {
constexpr std::uint8_t escape = 0x01;
constexpr std::uint8_t backspace = 0x0E;
constexpr std::uint8_t tab = 0x0F;  // Shift-Tab as an extended key
constexpr std::uint8_t enter = 0x1C;
constexpr std::uint8_t altQ = 0x10;
constexpr std::uint8_t altA = 0x1E;
constexpr std::uint8_t altS = 0x1F;
constexpr std::uint8_t altF = 0x21;
constexpr std::uint8_t altH = 0x23;
constexpr std::uint8_t altX = 0x2D;
constexpr std::uint8_t altC = 0x2E;
constexpr std::uint8_t ctrlAt = 0x03;  // Ctrl-@, which types NUL
constexpr std::uint8_t home = 0x47;
constexpr std::uint8_t up = 0x48;
constexpr std::uint8_t pageUp = 0x49;
constexpr std::uint8_t left = 0x4B;
constexpr std::uint8_t right = 0x4D;
constexpr std::uint8_t end = 0x4F;
constexpr std::uint8_t down = 0x50;
constexpr std::uint8_t pageDown = 0x51;
constexpr std::uint8_t insert = 0x52;
constexpr std::uint8_t del = 0x53;
constexpr std::uint8_t ctrlLeft = 0x73;
constexpr std::uint8_t ctrlRight = 0x74;
constexpr std::uint8_t ctrlEnd = 0x75;
constexpr std::uint8_t ctrlPageDown = 0x76;
constexpr std::uint8_t ctrlHome = 0x77;
constexpr std::uint8_t ctrlPageUp = 0x84;
// Alt with the digits 1-9 and 0, minus and equals: 78h to 83h.
constexpr std::uint8_t altDigit1 = 0x78;
constexpr std::uint8_t altDigit0 = 0x81;
constexpr std::uint8_t altMinus = 0x82;
constexpr std::uint8_t altEquals = 0x83;

// F1-F10 are 3Bh-44h, F11 and F12 85h and 86h.
constexpr std::uint8_t function(int n) {
    return static_cast<std::uint8_t>(n <= 10 ? 0x3A + n : 0x7A + n);
}
constexpr std::uint8_t f1 = function(1);
constexpr std::uint8_t f10 = function(10);
// Shift, Ctrl and Alt with F1-F10.
constexpr std::uint8_t shiftFunction(int n) { return static_cast<std::uint8_t>(0x53 + n); }
constexpr std::uint8_t ctrlFunction(int n) { return static_cast<std::uint8_t>(0x5D + n); }
constexpr std::uint8_t altFunction(int n) { return static_cast<std::uint8_t>(0x67 + n); }
}  // namespace scanCode
