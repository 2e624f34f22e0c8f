// Register access for the serial driver: the 8250-family registers by name,
// and the bit groups the driver uses beyond the single bits of the chip's
// own header (National Semiconductor PC16550D data sheet, section 8).
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline std::uint8_t readRegister(std::uint16_t base, UartRegister reg) {
    return inPort(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)));
}

inline void writeRegister(std::uint16_t base, UartRegister reg, std::uint8_t value) {
    outPort(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)), value);
}

// Interrupt identification: the cause field (bits 1-2) and the bits that
// read as zero on every member of the family (bits 4-5).
constexpr std::uint8_t iirCauseBits = 0x06;
constexpr std::uint8_t iirReservedBits = 0x30;
// Interrupt enable: the upper nibble always reads as zero.
constexpr std::uint8_t ierReservedBits = 0xF0;
// Modem control: bits 5-7 always read as zero.
constexpr std::uint8_t mcrReservedBits = 0xE0;

// The interrupt sets the driver runs with: receive, line and modem status
// always; transmit-register-empty only while characters are being sent.
constexpr std::uint8_t ierReceiveSet = ierReceived | ierLineStatus | ierModemStatus;
constexpr std::uint8_t ierAllCauses = ierReceiveSet | ierTransmitEmpty;

// FIFO control: receive trigger level in bits 6-7 (1, 4, 8 or 14 bytes).
constexpr std::uint8_t fcrOff = 0x00;
constexpr std::uint8_t fcrTrigger1 = 0x00;
constexpr std::uint8_t fcrTrigger4 = 0x40;
constexpr std::uint8_t fcrTrigger8 = 0x80;
constexpr std::uint8_t fcrTrigger14 = 0xC0;
// Interrupt identification bits 6-7 as the FIFO test reads them.
constexpr std::uint8_t iirFifoStateUnusable = 0x80;
constexpr std::uint8_t iirFifoStateWorking = 0xC0;

// Line control parity field (bits 3-5): odd, even, mark and space parity.
constexpr std::uint8_t lcrParityNone = 0x00;
constexpr std::uint8_t lcrParityOdd = 0x08;
constexpr std::uint8_t lcrParityEven = 0x18;
constexpr std::uint8_t lcrParityMark = 0x28;
constexpr std::uint8_t lcrParitySpace = 0x38;
constexpr int lcrParityShift = 3;

// Line status errors that getChar reports and clears.
constexpr std::uint8_t lsrErrorBits = lsrOverrun | lsrParityError | lsrFramingError;

// The modem-status change bits the driver keeps until a caller clears them
// (the trailing edge of ring is not kept).
constexpr std::uint8_t msrKeptChanges = msrCtsChanged | msrDsrChanged | msrDcdChanged;

// A wait on the transmitter ends within one character time on working
// hardware; this many status reads bound it where the hardware does not.
constexpr int transmitterWaitLimit = 30000;

// Divisor-latch clock: the 1.8432 MHz crystal divided by 16.
constexpr std::int32_t uartClockBaud = 115200;
