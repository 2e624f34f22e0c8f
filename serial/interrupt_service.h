// The serial interrupt and the ring buffers it shares with the main line:
// receiving (with the FIFO drained), sending one character per
// transmit-register-empty interrupt, the line and modem status shadows, and
// XON/XOFF and modem-line flow control.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "serial/port_ops.h"

namespace interruptService {

// Serves every pending cause of the port in portRegistry[entry] (1..4), then
// acknowledges the interrupt controllers.
void serialInterrupt(int entry);
// The four entries a port's vector is pointed at; index j - 1 is entry j.
extern const InterruptHandler serialInterruptEntries[interruptSlotCount];

// Sends the character at outTail unless flow control holds the transmitter.
// Interrupts must be disabled.
void transmitNext(ComPort* port);
// Sends one character past the transmit buffer as soon as the transmit
// register is empty. Interrupts must be disabled.
void sendNow(ComPort* port, std::uint8_t character);

// --- PortOps slots ------------------------------------------------------------------

void getChar(ComPort* port, std::uint8_t& character);
void peekChar(ComPort* port, std::uint8_t& character, std::uint16_t position);
void putChar(ComPort* port, std::uint8_t character);
void startTransmit(ComPort* port);
bool charReady(ComPort* port);
bool transmitReady(ComPort* port);
std::uint8_t modemStatus(ComPort* port);
void setHardwareFlow(ComPort* port, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t lineOptions);
std::uint8_t hardwareFlowState(ComPort* port);
void setSoftwareFlow(ComPort* port, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t mode);
std::uint8_t softwareFlowState(ComPort* port);
void setFlowChars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release);
void bufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                  std::uint16_t& inUsed, std::uint16_t& outUsed);
void flushBuffers(ComPort* port, bool flushReceive, bool flushTransmit);

// --- Flow-control settings ------------------------------------------------------------

// setSoftwareFlow mode bits.
constexpr std::uint16_t swFlowReceive = 0x01;   // send XOFF/XON as the receive buffer fills
constexpr std::uint16_t swFlowTransmit = 0x02;  // obey XOFF/XON from the remote
// setHardwareFlow line-option bits.
constexpr std::uint16_t hwFlowHoldWithDtr = 0x01;
constexpr std::uint16_t hwFlowHoldWithRts = 0x02;
constexpr std::uint16_t hwFlowWatchDsr = 0x04;
constexpr std::uint16_t hwFlowWatchCts = 0x08;
constexpr std::uint16_t hwFlowDtrRunsLow = 0x10;
constexpr std::uint16_t hwFlowRtsRunsLow = 0x20;
constexpr std::uint16_t hwFlowDsrAllowsLow = 0x40;
constexpr std::uint16_t hwFlowCtsAllowsLow = 0x80;

// Answers of hardwareFlowState and softwareFlowState.
constexpr std::uint8_t flowOff = 0;
constexpr std::uint8_t flowRunning = 1;
constexpr std::uint8_t flowTransmitHeld = 2;
constexpr std::uint8_t flowReceiveHeld = 3;
constexpr std::uint8_t flowBothHeld = 4;

// Why the transmitter last stopped (ComPort::txBlock).
constexpr std::uint8_t txNotHeld = 0;
constexpr std::uint8_t txHeldByLines = 1;
constexpr std::uint8_t txHeldByXoffChar = 2;

}  // namespace interruptService
