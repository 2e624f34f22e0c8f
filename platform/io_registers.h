// The register maps of the PC's serial chips as their datasheets give them:
// the 8250-family UART's registers and bits, the ports and commands of the
// 8259 interrupt controllers, and where a PC puts its COM ports. The driver
// programs them through inPort and outPort; the emulated chips answer to the
// same names.
#pragma once

#include <array>
#include <cstdint>

// --- 8250 / 16450 / 16550 UART -------------------------------------------------

// Register offsets from the base address.
enum class UartRegister : std::uint8_t {
    data = 0,             // receive buffer / transmit holding; divisor low with DLAB
    interruptEnable = 1,  // divisor high with DLAB
    interruptId = 2,      // read: identification; write: FIFO control
    lineControl = 3,
    modemControl = 4,
    lineStatus = 5,
    modemStatus = 6,
    scratch = 7,
};

// The divisor latch divides the 1.8432 MHz crystal by 16: baud = 115200 / divisor.
constexpr std::int32_t uartClockBaud = 115200;

// Interrupt enable bits; the upper nibble always reads as zero.
constexpr std::uint8_t ierReceived = 0x01;
constexpr std::uint8_t ierTransmitEmpty = 0x02;
constexpr std::uint8_t ierLineStatus = 0x04;
constexpr std::uint8_t ierModemStatus = 0x08;
constexpr std::uint8_t ierReservedBits = 0xF0;
// Interrupt identification: bit 0 set means nothing pending; bits 1-2 the
// cause; bits 4-5 always read as zero; bits 6-7 the FIFO state.
constexpr std::uint8_t iirNonePending = 0x01;
constexpr std::uint8_t iirModemStatus = 0x00;
constexpr std::uint8_t iirTransmitEmpty = 0x02;
constexpr std::uint8_t iirReceived = 0x04;
constexpr std::uint8_t iirLineStatus = 0x06;
constexpr std::uint8_t iirCauseBits = 0x06;
constexpr std::uint8_t iirReservedBits = 0x30;
constexpr std::uint8_t iirFifoBits = 0xC0;
constexpr std::uint8_t iirFifoStateUnusable = 0x80;  // a 16550's FIFO
constexpr std::uint8_t iirFifoStateWorking = 0xC0;   // a 16550A's FIFO
// FIFO control bits; the receive trigger level (1, 4, 8 or 14 bytes) in bits 6-7.
constexpr std::uint8_t fcrOff = 0x00;
constexpr std::uint8_t fcrEnable = 0x01;
constexpr std::uint8_t fcrClearReceive = 0x02;
constexpr std::uint8_t fcrClearTransmit = 0x04;
constexpr std::uint8_t fcrTriggerBits = 0xC0;
constexpr std::uint8_t fcrTrigger1 = 0x00;
constexpr std::uint8_t fcrTrigger4 = 0x40;
constexpr std::uint8_t fcrTrigger8 = 0x80;
constexpr std::uint8_t fcrTrigger14 = 0xC0;
// Line control bits, with the parity field (bits 3-5): none, odd, even, mark
// and space.
constexpr std::uint8_t lcrWordLength = 0x03;
constexpr std::uint8_t lcrTwoStopBits = 0x04;
constexpr std::uint8_t lcrParity = 0x38;
constexpr int lcrParityShift = 3;
constexpr std::uint8_t lcrParityNone = 0x00;
constexpr std::uint8_t lcrParityOdd = 0x08;
constexpr std::uint8_t lcrParityEven = 0x18;
constexpr std::uint8_t lcrParityMark = 0x28;
constexpr std::uint8_t lcrParitySpace = 0x38;
// The parity field bit by bit: parity on, even (else odd), stick (mark or space).
constexpr std::uint8_t lcrParityEnable = 0x08;
constexpr std::uint8_t lcrEvenParity = 0x10;
constexpr std::uint8_t lcrStickParity = 0x20;
constexpr std::uint8_t lcrBreak = 0x40;
constexpr std::uint8_t lcrDivisorLatch = 0x80;
// Modem control bits.
constexpr std::uint8_t mcrDataTerminalReady = 0x01;
constexpr std::uint8_t mcrRequestToSend = 0x02;
constexpr std::uint8_t mcrOut1 = 0x04;
constexpr std::uint8_t mcrOut2 = 0x08;  // gates the interrupt line on a PC
// FIXME: loop-back is not modelled: the bit is kept and reads back, but the
// transmitter still feeds the line and the modem inputs stay the line's.
constexpr std::uint8_t mcrLoop = 0x10;
// Modem control bits 5-7 always read as zero.
constexpr std::uint8_t mcrReservedBits = 0xE0;
// Line status bits.
constexpr std::uint8_t lsrDataReady = 0x01;
constexpr std::uint8_t lsrOverrun = 0x02;
constexpr std::uint8_t lsrParityError = 0x04;
constexpr std::uint8_t lsrFramingError = 0x08;
constexpr std::uint8_t lsrBreak = 0x10;
constexpr std::uint8_t lsrTransmitEmpty = 0x20;
constexpr std::uint8_t lsrTransmitterIdle = 0x40;
// The errors a received byte can carry (a break is a state of the line).
constexpr std::uint8_t lsrErrorBits = lsrOverrun | lsrParityError | lsrFramingError;
// Modem status bits: changes in the low nibble, levels in the high one.
constexpr std::uint8_t msrCtsChanged = 0x01;
constexpr std::uint8_t msrDsrChanged = 0x02;
constexpr std::uint8_t msrRingEnded = 0x04;
constexpr std::uint8_t msrDcdChanged = 0x08;
constexpr std::uint8_t msrCts = 0x10;
constexpr std::uint8_t msrDsr = 0x20;
constexpr std::uint8_t msrRing = 0x40;
constexpr std::uint8_t msrDcd = 0x80;

// --- 8259A interrupt controllers ----------------------------------------------

constexpr std::uint16_t picFirstCommand = 0x20;
constexpr std::uint16_t picFirstMask = 0x21;
constexpr std::uint16_t picSecondCommand = 0xA0;
constexpr std::uint16_t picSecondMask = 0xA1;
constexpr std::uint8_t picEndOfInterrupt = 0x20;
constexpr int picCascadeIrq = 2;

// The vector the BIOS programs for an IRQ: 08h-0Fh for the first
// controller's lines, 70h-77h for the second's.
constexpr std::uint8_t irqVector(int irq) {
    return static_cast<std::uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

// --- The COM ports of a PC ------------------------------------------------------

// Where the BIOS looks for COM1-COM8 and the IRQ each is wired to: COM1-COM4
// at the IBM addresses, COM5-COM8 where the multi-port cards put them.
struct ComPortAddress {
    std::uint16_t base;
    std::uint8_t irq;
};
constexpr int comPortCount = 8;
constexpr std::array<ComPortAddress, comPortCount> comPortAddresses = {{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x4220, 3},
    {0x4228, 3},
    {0x5220, 3},
    {0x5228, 3},
}};
