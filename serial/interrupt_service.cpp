#include "serial/interrupt_service.h"

#include <cstddef>
#include <limits>

#include "serial/critical_section.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace interruptService {

namespace {

constexpr std::uint16_t minThreshold = 10;
constexpr std::uint8_t emptyReadCharacter = 0xFF;

// Line status ORed into the shadow. The shadow is written only when it gains
// a bit: the main line reads it for every character, and a store of the same
// value on each of them would take the line from under it every time.
void collectLineStatus(ComPort* port, std::uint8_t status) {
    if ((port->lsrShadow | status) != port->lsrShadow) {
        port->lsrShadow |= status;
    }
}

// outCount and txIdle change only with interrupts disabled (in the
// interrupt, or in a critical section of the main line), which orders them;
// the main line's looks at outCount outside one need a whole value only. So
// a change is a plain load and store, not an indivisible read-modify-write,
// which would cost an interlocked instruction for every byte sent.
void countQueued(ComPort* port, int change) {
    const auto count =
        static_cast<std::uint16_t>(port->outCount.load(std::memory_order_relaxed) + change);
    port->outCount.store(count, std::memory_order_relaxed);
}

void setTransmitterIdle(ComPort* port, bool idle) {
    port->txIdle.store(idle, std::memory_order_relaxed);
}

std::uint8_t* advance(std::uint8_t* position, std::uint8_t* start, std::uint8_t* end) {
    ++position;
    return position == end ? start : position;
}

// A read with nothing (or too little) there: FFh, and the hook sees the
// warning while the status word keeps the bare code.
void nothingToRead(ComPort* port, std::uint8_t& character) {
    character = emptyReadCharacter;
    reportError(port, statusBufferEmpty + warningClass);
    portStatus = statusBufferEmpty;
}

bool thresholdsValid(const ComPort* port, std::uint16_t stopAt, std::uint16_t resumeAt) {
    return inRange(stopAt, minThreshold, port->inSize) && inRange(resumeAt, minThreshold, stopAt);
}

// One received character, and with the FIFO on every further one it holds.
void receive(ComPort* port, std::uint8_t identification) {
    const std::uint16_t base = port->baseAddr;
    const bool fifoOn = (identification & iirFifoBits) != 0;
    for (;;) {
        const std::uint8_t character = readRegister(base, UartRegister::data);
        if ((port->swFlowMode & swFlowTransmit) &&
            (character == port->xoffChar || character == port->xonChar)) {
            // The remote's flow characters steer the transmitter and are
            // never stored.
            if (character == port->xoffChar) {
                port->txHeldByXoff = true;
            } else {
                port->txHeldByXoff = false;
                if (port->outCount > 0) {
                    transmitNext(port);
                }
            }
        } else {
            const std::uint16_t count = port->inCount;
            if ((port->swFlowMode & swFlowReceive) && count >= port->swStopAt &&
                !port->rxHeldSentXoff) {
                port->rxHeldSentXoff = true;
                sendNow(port, port->xoffChar);
            }
            if (port->hwRxLines != 0 && count >= port->hwStopAt && !port->rxThrottled) {
                port->mcrShadow ^= port->hwRxLines;
                port->rxThrottled = true;
                writeRegister(base, UartRegister::modemControl, port->mcrShadow);
            }
            if (count >= port->inSize) {
                // Saturates, so that a long flood is still reported.
                if (port->rxLost != std::numeric_limits<std::uint16_t>::max()) {
                    ++port->rxLost;
                }
                return;
            }
            *port->inHead = character;
            port->inHead = advance(port->inHead, port->inBuf, port->inEnd);
            // The count goes up last: the main line reads a character only
            // once the count shows it.
            ++port->inCount;
        }
        if (!fifoOn) {
            return;
        }
        const std::uint8_t status = readRegister(base, UartRegister::lineStatus);
        collectLineStatus(port, status);
        if (!(status & lsrDataReady)) {
            return;
        }
    }
}

// The answer of both flow-state operations.
std::uint8_t flowState(bool enabled, bool receiveHeld, bool transmitHeld) {
    if (!enabled) {
        return flowOff;
    }
    if (receiveHeld && transmitHeld) {
        return flowBothHeld;
    }
    if (receiveHeld) {
        return flowReceiveHeld;
    }
    return transmitHeld ? flowTransmitHeld : flowRunning;
}

template <int entry>
void serialInterruptEntry() {
    serialInterrupt(entry);
}

}  // namespace

const InterruptHandler serialInterruptEntries[interruptSlotCount] = {
    serialInterruptEntry<1>,
    serialInterruptEntry<2>,
    serialInterruptEntry<3>,
    serialInterruptEntry<4>,
};

void serialInterrupt(int entry) {
    ComPort* port = portRegistry[entry];
    if (!port) {
        // A vector left pointing here after its port closed (ports sharing a
        // vector, closed out of order). Acknowledge on both controllers, as
        // which one took the interrupt is unknown and an end-of-interrupt
        // with nothing in service does nothing, and touch nothing else.
        outPort(picSecondCommand, picEndOfInterrupt);
        outPort(picFirstCommand, picEndOfInterrupt);
        return;
    }
    const std::uint16_t base = port->baseAddr;
    for (std::uint8_t identification = readRegister(base, UartRegister::interruptId);
         !(identification & iirNonePending);
         identification = readRegister(base, UartRegister::interruptId)) {
        switch (identification & iirCauseBits) {
            case iirLineStatus:
                collectLineStatus(port, readRegister(base, UartRegister::lineStatus));
                break;
            case iirReceived: receive(port, identification); break;
            case iirTransmitEmpty:
                setTransmitterIdle(port, true);
                collectLineStatus(port, readRegister(base, UartRegister::lineStatus));
                if (port->outCount > 0 && port->txBlock == txNotHeld) {
                    transmitNext(port);
                } else {
                    writeRegister(base, UartRegister::interruptEnable, ierReceiveSet);
                    port->txIntOn = false;
                }
                break;
            case iirModemStatus:
                port->msrShadow =
                    static_cast<std::uint8_t>(readRegister(base, UartRegister::modemStatus) |
                                              (port->msrShadow & msrKeptChanges));
                if (port->outCount > 0) {
                    transmitNext(port);
                }
                break;
        }
    }
    if (port->options & secondPic) {
        outPort(picSecondCommand, picEndOfInterrupt);
    }
    outPort(picFirstCommand, picEndOfInterrupt);
    if (!port->is8250B) {
        // Rewriting the enable register makes the UART raise its line again
        // for any cause that arrived meanwhile (the PIC is edge-triggered).
        const std::uint8_t enable = readRegister(base, UartRegister::interruptEnable);
        writeRegister(base, UartRegister::interruptEnable, 0);
        writeRegister(base, UartRegister::interruptEnable, enable);
    }
}

void transmitNext(ComPort* port) {
    // Called from places that only hope for a queued character.
    if (port->outCount == 0) {
        return;
    }
    if (((port->msrShadow ^ port->hwTxLevel) & port->hwTxLines) != 0) {
        port->txBlock = txHeldByLines;
        return;
    }
    if ((port->swFlowMode & swFlowTransmit) && port->txHeldByXoff) {
        port->txBlock = txHeldByXoffChar;
        return;
    }
    writeRegister(port->baseAddr, UartRegister::interruptEnable, ierAllCauses);
    port->txIntOn = true;
    sendNow(port, *port->outTail);
    port->txBlock = txNotHeld;
    port->outTail = advance(port->outTail, port->outBuf, port->outEnd);
    countQueued(port, -1);
}

void sendNow(ComPort* port, std::uint8_t character) {
    if (port->txIntOn) {
        setTransmitterIdle(port, false);
    }
    // Bounded, so that a transmitter that never empties cannot hang the
    // interrupt.
    waitForLineStatus(port->baseAddr, lsrTransmitEmpty);
    writeRegister(port->baseAddr, UartRegister::data, character);
}

void startTransmit(ComPort* port) {
    CriticalSection section;
    if (port->txIdle) {
        transmitNext(port);
    }
}

void putChar(ComPort* port, std::uint8_t character) {
    portStatus = statusOk;
    // Only the interrupt changes outCount meanwhile, and only downwards.
    if (port->outCount < port->outSize) {
        CriticalSection section;
        *port->outHead = character;
        port->outHead = advance(port->outHead, port->outBuf, port->outEnd);
        countQueued(port, 1);
        startTransmit(port);
    } else {
        reportError(port, statusBufferFull + warningClass);
    }
}

void getChar(ComPort* port, std::uint8_t& character) {
    portStatus = statusOk;
    if (port->inCount == 0) {
        nothingToRead(port, character);
        return;
    }
    character = *port->inTail;
    port->inTail = advance(port->inTail, port->inBuf, port->inEnd);
    // One indivisible step: the interrupt may be adding at the same time.
    port->inCount.fetch_sub(1);

    std::uint16_t code = statusOk;
    const std::uint8_t lineStatus = port->lsrShadow;
    if (lineStatus & lsrOverrun) {
        code = statusOverrun;
    } else if (lineStatus & lsrParityError) {
        code = statusParity;
    } else if (lineStatus & lsrFramingError) {
        code = statusFraming;
    }
    if (code != statusOk) {
        port->lsrShadow &= static_cast<std::uint8_t>(~lsrErrorBits);
    } else if (port->rxLost.load() > 0 && port->rxLost.exchange(0) > 0) {
        // The count is looked at before it is taken: taking it alone would
        // write it, and the line the interrupt shares, for every character.
        code = statusBufferFull;
    }
    if (code != statusOk) {
        reportError(port, static_cast<std::uint16_t>(code + warningClass));
    }

    // Flow control is set by the main line alone, so it reads its own
    // settings without shutting the interrupt out, and so it looks at the
    // holds and the count: a port without flow control, or whose sender is
    // not held, has nothing to let go, nor has one whose count is at or above
    // the level that lets go, which only the interrupt changes meanwhile, and
    // only upwards. Should the interrupt hold the sender just after the look,
    // the buffer is then at its stop level, so a later read comes here again.
    const auto linesGo = [port](std::uint16_t count) {
        return port->hwRxLines != 0 && port->rxThrottled && count < port->hwResumeAt;
    };
    const auto xonGoes = [port](std::uint16_t count) {
        return port->swFlowMode != 0 && port->rxHeldSentXoff && count < port->swResumeAt;
    };
    if (const std::uint16_t looked = port->inCount; !linesGo(looked) && !xonGoes(looked)) {
        return;
    }
    CriticalSection section;
    const std::uint16_t count = port->inCount;
    if (linesGo(count)) {
        port->mcrShadow ^= port->hwRxLines;
        writeRegister(port->baseAddr, UartRegister::modemControl, port->mcrShadow);
        port->rxThrottled = false;
    }
    if (xonGoes(count)) {
        port->rxHeldSentXoff = false;
        sendNow(port, port->xonChar);
    }
}

void peekChar(ComPort* port, std::uint8_t& character, std::uint16_t position) {
    portStatus = statusOk;
    // Position 0 names no character; it is answered like one not yet there.
    if (position == 0 || port->inCount < position) {
        nothingToRead(port, character);
        return;
    }
    const std::size_t offset =
        (static_cast<std::size_t>(port->inTail - port->inBuf) + position - 1) % port->inSize;
    character = port->inBuf[offset];
}

bool charReady(ComPort* port) { return port->inCount > 0; }

bool transmitReady(ComPort* port) { return port->outCount < port->outSize; }

std::uint8_t modemStatus(ComPort* port) { return port->msrShadow; }

void setHardwareFlow(ComPort* port, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t lineOptions) {
    portStatus = statusOk;
    if (!enable) {
        // Lines toggled to hold the sender stay as they are.
        CriticalSection section;
        port->hwRxLines = 0;
        port->hwTxLines = 0;
        return;
    }
    if (lineOptions == 0) {
        reportError(port, statusBadArgument + warningClass);
        return;
    }
    if (!thresholdsValid(port, stopAt, resumeAt)) {
        reportError(port, statusBadSize + warningClass);
        return;
    }
    std::uint8_t txLines = 0, txLevel = 0, rxLines = 0, rxLevel = 0;
    if (lineOptions & hwFlowWatchDsr) {
        txLines |= msrDsr;
        txLevel |= (lineOptions & hwFlowDsrAllowsLow) ? 0 : msrDsr;
    }
    if (lineOptions & hwFlowWatchCts) {
        txLines |= msrCts;
        txLevel |= (lineOptions & hwFlowCtsAllowsLow) ? 0 : msrCts;
    }
    if (lineOptions & hwFlowHoldWithDtr) {
        rxLines |= mcrDataTerminalReady;
        rxLevel |= (lineOptions & hwFlowDtrRunsLow) ? 0 : mcrDataTerminalReady;
    }
    if (lineOptions & hwFlowHoldWithRts) {
        rxLines |= mcrRequestToSend;
        rxLevel |= (lineOptions & hwFlowRtsRunsLow) ? 0 : mcrRequestToSend;
    }
    CriticalSection section;
    port->hwTxLines = txLines;
    port->hwTxLevel = txLevel;
    port->hwRxLines = rxLines;
    port->hwRxLevel = rxLevel;
    port->hwStopAt = stopAt;
    port->hwResumeAt = resumeAt;
}

std::uint8_t hardwareFlowState(ComPort* port) {
    CriticalSection section;
    return flowState(port->hwRxLines != 0 || port->hwTxLines != 0, port->rxThrottled,
                     port->txBlock == txHeldByLines);
}

void setSoftwareFlow(ComPort* port, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t mode) {
    portStatus = statusOk;
    if (!enable) {
        CriticalSection section;
        port->swFlowMode = 0;
        return;
    }
    if ((mode & swFlowReceive) && !thresholdsValid(port, stopAt, resumeAt)) {
        reportError(port, statusBadSize + warningClass);
        return;
    }
    CriticalSection section;
    port->swFlowMode = static_cast<std::uint8_t>(mode & 0xFF);
    port->swStopAt = stopAt;
    port->swResumeAt = resumeAt;
    port->txHeldByXoff = false;
    port->rxHeldSentXoff = false;
}

std::uint8_t softwareFlowState(ComPort* port) {
    CriticalSection section;
    return flowState(port->swFlowMode != 0, port->rxHeldSentXoff, port->txHeldByXoff);
}

void setFlowChars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release) {
    CriticalSection section;
    if (release && port->txHeldByXoff) {
        port->txHeldByXoff = false;
        if (port->outCount > 0) {
            startTransmit(port);
        }
    }
    // One character cannot mean both.
    if (xon != xoff) {
        port->xonChar = xon;
        port->xoffChar = xoff;
    }
}

void bufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                  std::uint16_t& inUsed, std::uint16_t& outUsed) {
    inUsed = port->inCount;
    outUsed = port->outCount;
    inFree = static_cast<std::uint16_t>(port->inSize - inUsed);
    outFree = static_cast<std::uint16_t>(port->outSize - outUsed);
}

void flushBuffers(ComPort* port, bool flushReceive, bool flushTransmit) {
    // The transmit side goes first: the XON owed after a receive flush is
    // queued there and must not be flushed with it.
    if (flushTransmit) {
        CriticalSection section;
        port->outTail = port->outHead;
        port->outCount = 0;
    }
    if (flushReceive) {
        CriticalSection section;
        port->inTail = port->inHead;
        port->inCount = 0;
        if (port->rxThrottled) {
            port->rxThrottled = false;
            if (port->hwRxLines & mcrDataTerminalReady) {
                uartDriver::setModemLines(port, (port->hwRxLevel & mcrDataTerminalReady) != 0,
                                          (port->mcrShadow & mcrRequestToSend) != 0);
            }
            if (port->hwRxLines & mcrRequestToSend) {
                uartDriver::setModemLines(port, (port->mcrShadow & mcrDataTerminalReady) != 0,
                                          (port->hwRxLevel & mcrRequestToSend) != 0);
            }
        }
        if (port->swFlowMode != 0 && port->rxHeldSentXoff) {
            port->rxHeldSentXoff = false;
            interruptService::putChar(port, port->xonChar);
        }
    }
}

}  // namespace interruptService
