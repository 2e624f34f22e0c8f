// The serial driver's surface: the table of 30 port operations, the open-port
// record, the global status word and its codes, and the registry of open
// ports that is closed when the program ends. The status word, the table
// and the registry are globals under the names the door kit gives them:
// every operation reaches them, and so does the interrupt service, which a
// plain vector enters with no arguments.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// --- Status word ----------------------------------------------------------------

constexpr std::uint16_t statusOk = 0;
constexpr std::uint16_t statusNoMemory = 8;
constexpr std::uint16_t statusNoFreeSlot = 2900;
constexpr std::uint16_t statusOverrun = 2901;
constexpr std::uint16_t statusParity = 2902;
constexpr std::uint16_t statusFraming = 2903;
constexpr std::uint16_t statusBufferFull = 2921;
constexpr std::uint16_t statusBufferEmpty = 2922;
constexpr std::uint16_t statusTimedOut = 2923;
constexpr std::uint16_t statusAborted = 2926;
constexpr std::uint16_t statusBadSize = 8901;
constexpr std::uint16_t statusBadBaud = 8903;
constexpr std::uint16_t statusBadArgument = 8904;
constexpr std::uint16_t statusNotSupported = 8905;
constexpr std::uint16_t statusNoUart = 8906;
// Added to a code reported as a warning.
constexpr std::uint16_t warningClass = 10000;

// Shared by all ports; written by the main line only.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern std::uint16_t portStatus;

// --- Option bits ------------------------------------------------------------------

constexpr std::uint16_t restoreOnClose = 0x0010;
constexpr std::uint16_t dropLinesOnClose = 0x0020;
constexpr std::uint16_t raiseLinesOnOpen = 0x0040;
constexpr std::uint16_t secondPic = 0x1000;
constexpr std::uint16_t defaultOptions = 0x0077;
constexpr std::uint16_t protectedOptions = 0x1000;

// --- The open-port record -----------------------------------------------------------

// The UART's registers and interrupt vector as found when a port opens.
struct UartState {
    std::uint8_t interruptEnable = 0;
    std::uint8_t modemControl = 0;
    std::uint8_t lineControl = 0;
    std::uint8_t divisorLow = 0;
    std::uint8_t divisorHigh = 0;
    std::uint8_t fifoState = 0;  // interrupt identification, kept for a 16550A only
    InterruptHandler vector = nullptr;
};

struct ComPort;
using ErrorProc = void (*)(std::int32_t data, std::uint16_t& code);
using AbortProc = bool (*)();
using DoneProc = void (*)(ComPort*& port);

// One open port. The fields the main line reads or changes outside a
// critical section while the serial interrupt may touch them (the counts,
// the status shadows, the modem control shadow, the options with their
// controller bit) are atomic.
struct ComPort {
    std::uint16_t baseAddr = 0;
    std::atomic<std::uint16_t> options{0};
    std::uint16_t inSize = 0;
    std::atomic<std::uint16_t> inCount{0};
    std::uint16_t outSize = 0;
    std::atomic<std::uint16_t> outCount{0};
    std::atomic<std::uint16_t> rxLost{0};
    std::uint16_t swStopAt = 0;
    std::uint16_t swResumeAt = 0;
    std::uint16_t hwStopAt = 0;
    std::uint16_t hwResumeAt = 0;
    std::int32_t baud = 0;
    std::uint8_t* inBuf = nullptr;
    std::uint8_t* inHead = nullptr;
    std::uint8_t* inTail = nullptr;
    std::uint8_t* inEnd = nullptr;
    std::uint8_t* outBuf = nullptr;
    std::uint8_t* outHead = nullptr;
    std::uint8_t* outTail = nullptr;
    std::uint8_t* outEnd = nullptr;
    std::uint8_t comIndex = 0;
    std::uint8_t intVector = 0;
    std::uint8_t irq = 0;
    std::uint8_t registryIndex = 0;
    std::uint8_t isrSlot = 0;
    std::atomic<std::uint8_t> msrShadow{0};
    std::atomic<std::uint8_t> mcrShadow{0};
    std::atomic<std::uint8_t> lsrShadow{0};
    std::uint8_t lcrShadow = 0;
    std::uint8_t swFlowMode = 0;
    bool txHeldByXoff = false;
    // Set by the interrupt as it holds the sender; atomic, so that the main
    // line's read of a character can look without shutting it out.
    std::atomic<bool> rxHeldSentXoff{false};
    std::uint8_t xonChar = 0x11;
    std::uint8_t xoffChar = 0x13;
    std::atomic<bool> txIdle{true};
    bool txIntOn = false;
    bool is8250B = false;
    std::uint8_t parity = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 1;
    std::uint8_t txBlock = 0;
    std::uint8_t hwTxLevel = 0;
    std::uint8_t hwTxLines = 0;
    std::uint8_t hwRxLevel = 0;
    std::uint8_t hwRxLines = 0;
    std::atomic<bool> rxThrottled{false};  // as rxHeldSentXoff
    DoneProc doneProc = nullptr;
    ErrorProc errorProc = nullptr;
    std::int32_t errorData = 0;
    AbortProc abortProc = nullptr;
    UartState savedState;
};

// The hooks a port starts with: the error hook does nothing and is never
// called, the abort test always answers false.
void defaultErrorProc(std::int32_t data, std::uint16_t& code);
bool defaultAbortProc();

// --- The table of port operations ---------------------------------------------------
// Slots in their fixed order; P is the port, a reference argument is written.

struct PortOps {
    /* 0 */ void (*openPortWithLine)(ComPort*& port, std::uint8_t comIndex, std::int32_t baud,
                                     std::uint8_t parity, std::uint8_t dataBits,
                                     std::uint8_t stopBits, std::uint16_t inSize,
                                     std::uint16_t outSize, std::uint16_t options);
    /* 1 */ void (*openPort)(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize,
                             std::uint16_t outSize);
    /* 2 */ void (*closePort)(ComPort*& port);
    /* 3 */ void (*setLine)(ComPort* port, std::int32_t baud, std::uint8_t parity,
                            std::uint8_t dataBits, std::uint8_t stopBits);
    /* 4 */ void (*getLine)(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                            std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromHardware);
    /* 5 */ void (*setModemLines)(ComPort* port, bool dtr, bool rts);
    /* 6 */ void (*getModemLines)(ComPort* port, bool& dtr, bool& rts);
    /* 7 */ void (*getChar)(ComPort* port, std::uint8_t& character);
    /* 8 */ void (*peekChar)(ComPort* port, std::uint8_t& character, std::uint16_t position);
    /* 9 */ void (*putChar)(ComPort* port, std::uint8_t character);
    /* 10 */ void (*startTransmit)(ComPort* port);
    /* 11 */ bool (*charReady)(ComPort* port);
    /* 12 */ bool (*transmitReady)(ComPort* port);
    /* 13 */ void (*sendBreak)(ComPort* port);
    /* 14 */ void (*activatePort)(ComPort* port, bool installVector);
    /* 15 */ void (*deactivatePort)(ComPort* port, bool restoreVector);
    /* 16 */ void (*saveUartState)(ComPort* port, UartState& state);
    /* 17 */ void (*restoreUartState)(ComPort* port, const UartState& state);
    /* 18 */ void (*reportError)(ComPort* port, std::uint16_t code);
    /* 19 */ std::uint8_t (*lineStatus)(ComPort* port);
    /* 20 */ std::uint8_t (*modemStatus)(ComPort* port);
    /* 21 */ void (*setHardwareFlow)(ComPort* port, bool enable, std::uint16_t stopAt,
                                     std::uint16_t resumeAt, std::uint16_t lineOptions);
    /* 22 */ std::uint8_t (*hardwareFlowState)(ComPort* port);
    /* 23 */ void (*setSoftwareFlow)(ComPort* port, bool enable, std::uint16_t stopAt,
                                     std::uint16_t resumeAt, std::uint16_t mode);
    /* 24 */ std::uint8_t (*softwareFlowState)(ComPort* port);
    /* 25 */ void (*setFlowChars)(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release);
    /* 26 */ void (*bufferStatus)(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                                  std::uint16_t& inUsed, std::uint16_t& outUsed);
    /* 27 */ void (*flushBuffers)(ComPort* port, bool flushReceive, bool flushTransmit);
    /* 28 */ void (*setPortResources)(std::uint8_t comIndex, std::uint16_t baseAddress,
                                      std::uint8_t irq, std::uint8_t vector);
    /* 29 */ void (*putCharAlias)(ComPort* port, std::uint8_t character);
};

constexpr int portOpsSlotCount = 30;
static_assert(sizeof(PortOps) == portOpsSlotCount * sizeof(void (*)()));

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern PortOps portOps;

// --- The registry of open ports ------------------------------------------------------

constexpr int registrySize = 36;
constexpr int interruptSlotCount = 4;
// Entries 1 to 36; index 0 is unused so that entry numbers read as they are.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern ComPort* portRegistry[registrySize + 1];

// Fills every slot with its not-supported default, empties the registry and
// puts closeAllPorts into the program's exit chain.
void portOpsInit();
// Exit procedure: closes every port still open, in registry order.
void closeAllPorts();

// --- Operations through the table ----------------------------------------------------

inline void openPortWithLine(ComPort*& port, std::uint8_t comIndex, std::int32_t baud,
                             std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                             std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options) {
    portOps.openPortWithLine(port, comIndex, baud, parity, dataBits, stopBits, inSize, outSize,
                             options);
}
inline void openPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize,
                     std::uint16_t outSize) {
    portOps.openPort(port, comIndex, inSize, outSize);
}
inline void closePort(ComPort*& port) { portOps.closePort(port); }
inline void setLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                    std::uint8_t stopBits) {
    portOps.setLine(port, baud, parity, dataBits, stopBits);
}
inline void setModemLines(ComPort* port, bool dtr, bool rts) {
    portOps.setModemLines(port, dtr, rts);
}
inline void setHardwareFlow(ComPort* port, bool enable, std::uint16_t stopAt,
                            std::uint16_t resumeAt, std::uint16_t lineOptions) {
    portOps.setHardwareFlow(port, enable, stopAt, resumeAt, lineOptions);
}
inline void getChar(ComPort* port, std::uint8_t& character) { portOps.getChar(port, character); }
inline void putChar(ComPort* port, std::uint8_t character) { portOps.putChar(port, character); }
inline bool charReady(ComPort* port) { return portOps.charReady(port); }
inline void reportError(ComPort* port, std::uint16_t code) { portOps.reportError(port, code); }
inline std::uint8_t modemStatus(ComPort* port) { return portOps.modemStatus(port); }
inline void bufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                         std::uint16_t& inUsed, std::uint16_t& outUsed) {
    portOps.bufferStatus(port, inFree, outFree, inUsed, outUsed);
}
inline void setPortResources(std::uint8_t comIndex, std::uint16_t baseAddress, std::uint8_t irq,
                             std::uint8_t vector) {
    portOps.setPortResources(comIndex, baseAddress, irq, vector);
}

// --- Operations built on the table ---------------------------------------------------

void setDtr(ComPort* port, bool on);
void setRts(ComPort* port, bool on);
// With interrupts disabled: the modem status, then msrShadow AND keepMask.
std::uint8_t readModemStatus(ComPort* port, std::uint8_t keepMask);
// DCD from the modem status, and off once the host has hung the line up.
bool carrierDetect(ComPort* port);
void clearOptions(ComPort* port, std::uint16_t mask);
std::uint16_t outputFree(ComPort* port);
