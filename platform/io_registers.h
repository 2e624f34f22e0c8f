// The register maps of the PC's serial chips as their datasheets give them:
// the 8250-family UART's registers and bits, and the ports and commands of
// the 8259 interrupt controllers. The driver programs them through inPort and
// outPort; the emulated chips answer to the same names.
#pragma once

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

// Interrupt enable bits.
constexpr std::uint8_t ierReceived = 0x01;
constexpr std::uint8_t ierTransmitEmpty = 0x02;
constexpr std::uint8_t ierLineStatus = 0x04;
constexpr std::uint8_t ierModemStatus = 0x08;
// Interrupt identification: bit 0 set means nothing pending; bits 1-2 the cause.
constexpr std::uint8_t iirNonePending = 0x01;
constexpr std::uint8_t iirModemStatus = 0x00;
constexpr std::uint8_t iirTransmitEmpty = 0x02;
constexpr std::uint8_t iirReceived = 0x04;
constexpr std::uint8_t iirLineStatus = 0x06;
constexpr std::uint8_t iirFifoBits = 0xC0;
// FIFO control bits.
constexpr std::uint8_t fcrEnable = 0x01;
constexpr std::uint8_t fcrClearReceive = 0x02;
constexpr std::uint8_t fcrClearTransmit = 0x04;
// Line control bits.
constexpr std::uint8_t lcrWordLength = 0x03;
constexpr std::uint8_t lcrTwoStopBits = 0x04;
constexpr std::uint8_t lcrParity = 0x38;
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
// Line status bits.
constexpr std::uint8_t lsrDataReady = 0x01;
constexpr std::uint8_t lsrOverrun = 0x02;
constexpr std::uint8_t lsrParityError = 0x04;
constexpr std::uint8_t lsrFramingError = 0x08;
constexpr std::uint8_t lsrBreak = 0x10;
constexpr std::uint8_t lsrTransmitEmpty = 0x20;
constexpr std::uint8_t lsrTransmitterIdle = 0x40;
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
