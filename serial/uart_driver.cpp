#include "serial/uart_driver.h"

#include <array>
#include <new>

#include "serial/critical_section.h"
#include "serial/interrupt_service.h"
#include "serial/tick_timer.h"
#include "serial/uart_registers.h"

namespace uartDriver {

namespace {

// A COM port where the BIOS looks for it, on its IRQ's usual vector.
constexpr PortResources standardResources(int comIndex) {
    const ComPortAddress& address = comPortAddresses[comIndex];
    return {address.base, address.irq, irqVector(address.irq)};
}

constexpr std::array<PortResources, comPortCount> standardRows() {
    std::array<PortResources, comPortCount> rows{};
    for (int comIndex = 0; comIndex < comPortCount; ++comIndex) {
        rows[comIndex] = standardResources(comIndex);
    }
    return rows;
}

}  // namespace

const std::array<PortResources, comPortCount> defaultResources = standardRows();
// The header says why these are globals.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::array<PortResources, comPortCount> resourceTable = defaultResources;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::uint8_t com34Mode = com34ByMachine;

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
InterruptHandler interruptEntries[interruptSlotCount + 1] = {};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
bool interruptSlotInUse[interruptSlotCount + 1] = {};

namespace {

constexpr std::uint8_t com3Index = 2;
constexpr std::uint8_t com4Index = 3;
// COM3 and COM4 on ISA machines, and where a PS/2 puts them.
constexpr PortResources com34StandardSet[2] = {standardResources(com3Index),
                                               standardResources(com4Index)};
constexpr PortResources com34AlternativeSet[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};

// Model bytes of the IBM BIOS: FCh is the AT and the first PS/2 models (the
// AT's own submodels are 0-3), anything above it is older than the AT. A
// submodel with bit 7 set is not counted as a PS/2.
constexpr std::uint8_t modelAtClass = 0xFC;
constexpr std::uint8_t lastAtSubmodel = 3;
constexpr std::uint8_t submodelForeign = 0x80;

constexpr std::uint8_t scratchTestPattern = 0xF0;

constexpr std::uint16_t minBufferSize = 10;
constexpr std::uint16_t maxBufferSize = 65521;
constexpr std::int32_t minBaud = 110;
constexpr std::int32_t maxBaud = uartClockBaud;

constexpr int firstSecondPicIrq = 8;
constexpr int picLinesPerController = 8;

constexpr std::uint8_t parityCodeCount = 5;
constexpr std::uint8_t minDataBits = 5;
constexpr std::uint8_t maxDataBits = 8;

// Line control bits of each parity code, and the parity code of each value
// of the three-bit parity field (parity off whenever its low bit is clear).
constexpr std::uint8_t parityBits[parityCodeCount] = {lcrParityNone, lcrParityOdd, lcrParityEven,
                                                      lcrParityMark, lcrParitySpace};
constexpr std::uint8_t parityCodeOfField[8] = {0, 1, 0, 2, 0, 3, 0, 4};

static_assert(sizeof(ComPort) <= 0xFFFF, "the record is allocated with a 16-bit size");

// A chip on the ISA bus needs a few bus cycles between two accesses; real
// hardware gets them from a dummy port access or a short jump. The emulated
// UART has no recovery time, so on this platform the pause is empty. It
// stays in the open, close, snapshot, read-back and divisor-latch paths to
// mark where the pause belongs; the interrupt path never had one.
inline void ioPause() {}

std::uint8_t pacedRead(std::uint16_t base, UartRegister reg) {
    ioPause();
    return readRegister(base, reg);
}

void pacedWrite(std::uint16_t base, UartRegister reg, std::uint8_t value) {
    ioPause();
    writeRegister(base, reg, value);
}

// The divisor latch, open for as long as this lives: line control is written
// with `openWith` and the latch bit, which turns the data and
// interrupt-enable registers into the divisor's low and high bytes, and at
// the end `closeWith` goes to line control. The interrupt service uses those
// two registers, so interrupts stay disabled all the while.
class OpenDivisorLatch {
public:
    OpenDivisorLatch(std::uint16_t base, std::uint8_t openWith, std::uint8_t closeWith)
        : base_(base), closeWith_(closeWith) {
        pacedWrite(base_, UartRegister::lineControl, openWith | lcrDivisorLatch);
    }
    ~OpenDivisorLatch() { pacedWrite(base_, UartRegister::lineControl, closeWith_); }
    OpenDivisorLatch(const OpenDivisorLatch&) = delete;
    OpenDivisorLatch& operator=(const OpenDivisorLatch&) = delete;

    std::uint16_t divisor() const {
        const std::uint8_t low = pacedRead(base_, UartRegister::data);
        const std::uint8_t high = pacedRead(base_, UartRegister::interruptEnable);
        return static_cast<std::uint16_t>(high << 8 | low);
    }
    void setDivisor(std::uint16_t divisor) const {
        pacedWrite(base_, UartRegister::data, static_cast<std::uint8_t>(divisor & 0xFF));
        pacedWrite(base_, UartRegister::interruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    }

private:
    CriticalSection section_;
    std::uint16_t base_;
    std::uint8_t closeWith_;
};

// Reads and drops the registers whose reading clears a pending interrupt.
void clearPendingCauses(std::uint16_t base) {
    pacedRead(base, UartRegister::lineStatus);
    pacedRead(base, UartRegister::modemStatus);
    pacedRead(base, UartRegister::data);
    pacedRead(base, UartRegister::interruptId);
}

// The same, keeping line and modem status as the port's shadows (replaced,
// not accumulated).
void refreshShadows(ComPort* port) {
    const std::uint16_t base = port->baseAddr;
    port->lsrShadow = pacedRead(base, UartRegister::lineStatus);
    port->msrShadow = pacedRead(base, UartRegister::modemStatus);
    pacedRead(base, UartRegister::data);
    pacedRead(base, UartRegister::interruptId);
}

bool onSecondPic(std::uint8_t irq) { return irq >= firstSecondPicIrq; }

std::uint16_t maskPortOf(std::uint8_t irq) {
    return onSecondPic(irq) ? picSecondMask : picFirstMask;
}

std::uint8_t maskBitOf(std::uint8_t irq) {
    return static_cast<std::uint8_t>(1u << (irq % picLinesPerController));
}

const PortResources* firstRowAt(std::uint16_t base) {
    for (const PortResources& row : resourceTable) {
        if (row.baseAddr == base) {
            return &row;
        }
    }
    return nullptr;
}

void applyCom34Set(std::uint8_t comIndex) {
    const PortResources* set = nullptr;
    switch (com34Mode) {
        case com34Alternative: set = com34AlternativeSet; break;
        case com34Standard: set = com34StandardSet; break;
        case com34ByMachine: set = isPs2Machine() ? com34AlternativeSet : com34StandardSet; break;
        default: return;
    }
    resourceTable[comIndex] = set[comIndex - com3Index];
}

// --- The record and its buffers --------------------------------------------------

void releasePort(ComPort* port) {
    void* block = port->inBuf;
    freeBlock(block, port->inSize);
    block = port->outBuf;
    freeBlock(block, port->outSize);
    port->~ComPort();
    block = port;
    freeBlock(block, sizeof(ComPort));
}

// The record with both buffers, or nullptr when any allocation failed (what
// was allocated is released again).
ComPort* allocatePort(std::uint16_t inSize, std::uint16_t outSize) {
    void* record = nullptr;
    if (!allocBlock(record, sizeof(ComPort))) {
        return nullptr;
    }
    ComPort* port = new (record) ComPort;
    void* inBlock = nullptr;
    void* outBlock = nullptr;
    if (allocBlock(inBlock, inSize)) {
        port->inBuf = static_cast<std::uint8_t*>(inBlock);
        port->inSize = inSize;
    }
    if (port->inBuf && allocBlock(outBlock, outSize)) {
        port->outBuf = static_cast<std::uint8_t*>(outBlock);
        port->outSize = outSize;
    }
    if (!port->outBuf) {
        releasePort(port);
        return nullptr;
    }
    return port;
}

void initialiseRecord(ComPort* port) {
    port->swFlowMode = 0;
    port->txHeldByXoff = false;
    port->rxHeldSentXoff = false;
    port->xonChar = 0x11;   // DC1
    port->xoffChar = 0x13;  // DC3
    port->hwRxLines = 0;
    port->hwRxLevel = 0;
    port->hwTxLines = 0;
    port->hwTxLevel = 0;
    port->rxThrottled = false;
    port->txBlock = interruptService::txNotHeld;
    port->inHead = port->inTail = port->inBuf;
    port->inEnd = port->inBuf + port->inSize;
    port->outHead = port->outTail = port->outBuf;
    port->outEnd = port->outBuf + port->outSize;
    port->inCount = 0;
    port->outCount = 0;
    port->rxLost = 0;
    port->options = defaultOptions;
    port->txIdle = true;
    port->txIntOn = false;
    port->doneProc = closePort;
    port->errorProc = defaultErrorProc;
    port->errorData = 0;
    port->abortProc = defaultAbortProc;
}

// Gives the port the lowest registry entry and interrupt slot (the same
// number, since interrupt entry j serves registry entry j). The registry is
// changed with interrupts off because the interrupt reads it.
bool takeRegistryEntry(ComPort* port) {
    CriticalSection section;
    for (int entry = 1; entry <= interruptSlotCount; ++entry) {
        if (!portRegistry[entry] && !interruptSlotInUse[entry]) {
            interruptSlotInUse[entry] = true;
            port->registryIndex = static_cast<std::uint8_t>(entry);
            port->isrSlot = static_cast<std::uint8_t>(entry);
            portRegistry[entry] = port;
            return true;
        }
    }
    return false;
}

void releaseRegistryEntry(ComPort* port) {
    CriticalSection section;
    if (portRegistry[port->registryIndex] == port) {
        portRegistry[port->registryIndex] = nullptr;
    }
    interruptSlotInUse[port->isrSlot] = false;
}

// Takes the port out of the registry first, so that no interrupt can reach
// the record once it is being released.
void discardPort(ComPort*& reference) {
    ComPort* port = reference;
    releaseRegistryEntry(port);
    reference = nullptr;
    releasePort(port);
}

}  // namespace

// --- Detection and snapshots ------------------------------------------------------

bool isPs2Machine() {
    if (biosModelByte() > modelAtClass) {
        return false;
    }
    std::uint8_t model = 0;
    std::uint8_t submodel = 0;
    if (!biosConfiguration(model, submodel)) {
        return false;
    }
    if (submodel & submodelForeign) {
        return false;
    }
    return model < modelAtClass || (model == modelAtClass && submodel > lastAtSubmodel);
}

bool uartResponds(std::uint16_t base) {
    if ((pacedRead(base, UartRegister::interruptEnable) & ierReservedBits) != 0 ||
        (pacedRead(base, UartRegister::interruptId) & iirReservedBits) != 0 ||
        (pacedRead(base, UartRegister::modemControl) & mcrReservedBits) != 0) {
        return false;
    }
    std::uint8_t saved = pacedRead(base, UartRegister::interruptEnable);
    pacedWrite(base, UartRegister::interruptEnable, 0);
    bool keepsValue = pacedRead(base, UartRegister::interruptEnable) == 0;
    pacedWrite(base, UartRegister::interruptEnable, saved);
    return keepsValue;
}

UartType uartType(std::uint16_t base, bool testPresence) {
    if (testPresence && !uartResponds(base)) {
        return UartType::noUart;
    }
    std::uint8_t savedScratch = pacedRead(base, UartRegister::scratch);
    pacedWrite(base, UartRegister::scratch, scratchTestPattern);
    if (pacedRead(base, UartRegister::scratch) != scratchTestPattern) {
        return UartType::uart8250B;
    }
    pacedWrite(base, UartRegister::scratch, savedScratch);

    std::uint8_t before = pacedRead(base, UartRegister::interruptId);
    pacedWrite(base, UartRegister::interruptId, fcrEnable | fcrTrigger14);
    std::uint8_t after = pacedRead(base, UartRegister::interruptId);
    if ((before & iirFifoBits) != iirFifoStateWorking) {
        // The FIFO was off before the test: leave it off.
        pacedWrite(base, UartRegister::interruptId, fcrEnable);
        pacedWrite(base, UartRegister::interruptId, fcrOff);
    }
    switch (after & iirFifoBits) {
        case iirFifoStateWorking: return UartType::uart16550A;
        case iirFifoStateUnusable: return UartType::uart16550;
        // 00 is a UART without FIFO; 01 comes from no chip of the family and
        // is taken as one too, so the FIFO is never relied on.
        default: return UartType::uart16450;
    }
}

void setFifo(std::uint16_t base, bool enable, std::uint8_t level) {
    pacedWrite(base, UartRegister::interruptId, fcrEnable);
    if (!enable) {
        pacedWrite(base, UartRegister::interruptId, fcrOff);
        return;
    }
    std::uint8_t trigger = level < 4    ? fcrTrigger1
                           : level < 8  ? fcrTrigger4
                           : level < 14 ? fcrTrigger8
                                        : fcrTrigger14;
    pacedWrite(base, UartRegister::interruptId, fcrEnable | trigger);
}

void saveUart(std::uint16_t base, UartState& state) {
    state.interruptEnable = pacedRead(base, UartRegister::interruptEnable);
    state.modemControl = pacedRead(base, UartRegister::modemControl);
    state.lineControl = pacedRead(base, UartRegister::lineControl);
    {
        const OpenDivisorLatch latch(base, state.lineControl, state.lineControl);
        const std::uint16_t divisor = latch.divisor();
        state.divisorLow = static_cast<std::uint8_t>(divisor & 0xFF);
        state.divisorHigh = static_cast<std::uint8_t>(divisor >> 8);
    }
    state.fifoState = 0;
    if (uartType(base, false) == UartType::uart16550A) {
        state.fifoState = pacedRead(base, UartRegister::interruptId);
    }
    const PortResources* row = firstRowAt(base);
    state.vector = row ? getVector(row->vector) : nullptr;
}

void restoreUart(std::uint16_t base, const UartState& state) {
    pacedWrite(base, UartRegister::interruptEnable, state.interruptEnable);
    pacedWrite(base, UartRegister::modemControl, state.modemControl);
    {
        const OpenDivisorLatch latch(base, state.lineControl, state.lineControl);
        latch.setDivisor(static_cast<std::uint16_t>(state.divisorHigh << 8 | state.divisorLow));
    }
    if (uartType(base, false) == UartType::uart16550A) {
        constexpr std::uint8_t restoredTriggerLevel = 8;
        setFifo(base, (state.fifoState & iirFifoBits) == iirFifoStateWorking, restoredTriggerLevel);
    }
    for (const PortResources& row : resourceTable) {
        if (row.baseAddr == base) {
            setVector(row.vector, state.vector);
        }
    }
}

// --- Open and close ------------------------------------------------------------------

void openPort(ComPort*& reference, std::uint8_t comIndex, std::uint16_t inSize,
              std::uint16_t outSize) {
    portStatus = statusOk;
    reference = nullptr;
    if (!inRange(inSize, minBufferSize, maxBufferSize) ||
        !inRange(outSize, minBufferSize, maxBufferSize)) {
        portStatus = statusBadSize;
        return;
    }
    ComPort* port = allocatePort(inSize, outSize);
    if (!port) {
        portStatus = statusNoMemory;
        return;
    }
    // An index without a row has no UART the driver could know of.
    if (comIndex >= comPortCount) {
        releasePort(port);
        portStatus = statusNoUart;
        return;
    }
    if (comIndex == com3Index || comIndex == com4Index) {
        applyCom34Set(comIndex);
    }
    const PortResources& row = resourceTable[comIndex];
    port->baseAddr = row.baseAddr;
    port->intVector = row.vector;
    port->comIndex = comIndex;
    if (!uartResponds(port->baseAddr)) {
        releasePort(port);
        portStatus = statusNoUart;
        return;
    }
    saveUart(port->baseAddr, port->savedState);
    // The record is complete before the registry, which the interrupt
    // reads, holds it.
    initialiseRecord(port);
    if (!takeRegistryEntry(port)) {
        releasePort(port);
        portStatus = statusNoFreeSlot;
        return;
    }
    port->is8250B = uartType(port->baseAddr, false) == UartType::uart8250B;
    std::int32_t baud;
    std::uint8_t parity, dataBits, stopBits;
    getLine(port, baud, parity, dataBits, stopBits, true);
    port->lcrShadow = 0;
    bool dtr, rts;
    getModemLines(port, dtr, rts);
    port->irq = row.irq;
    deactivatePort(port, false);
    activatePort(port, true);
    reference = port;
}

void openPortWithLine(ComPort*& reference, std::uint8_t comIndex, std::int32_t baud,
                      std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                      std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options) {
    uartDriver::openPort(reference, comIndex, inSize, outSize);
    if (portStatus != statusOk) {
        return;
    }
    ComPort* port = reference;
    uartDriver::setLine(port, baud, parity, dataBits, stopBits);
    if (portStatus != statusOk) {
        deactivatePort(port, true);
        discardPort(reference);
        return;
    }
    // The controller bit belongs to activatePort, not to the caller.
    port->options = static_cast<std::uint16_t>((options & ~protectedOptions) |
                                               (port->options & protectedOptions));
    bool raise = (port->options & raiseLinesOnOpen) != 0;
    uartDriver::setModemLines(port, raise, raise);
}

void closePort(ComPort*& reference) {
    portStatus = statusOk;
    // The reference may be the registry entry itself (closeAllPorts).
    ComPort* port = reference;
    if (!port) {
        return;
    }
    const std::uint16_t base = port->baseAddr;
    deactivatePort(port, false);
    if (port->options & restoreOnClose) {
        restoreUart(base, port->savedState);
    } else {
        setVector(port->intVector, port->savedState.vector);
        port->mcrShadow &= static_cast<std::uint8_t>(~mcrOut2);
        pacedWrite(base, UartRegister::modemControl, port->mcrShadow);
    }
    if (port->options & dropLinesOnClose) {
        pacedWrite(base, UartRegister::modemControl, 0);
    }
    clearPendingCauses(base);
    discardPort(reference);
}

// --- Line format and modem lines -----------------------------------------------------

void setLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits) {
    portStatus = statusOk;
    if (baud != 0 && (baud < minBaud || baud > maxBaud)) {
        ::reportError(port, statusBadBaud + warningClass);
        return;
    }
    // Codes without a line-control value are refused like a bad speed:
    // nothing changes.
    if (parity >= parityCodeCount || dataBits < minDataBits || dataBits > maxDataBits ||
        stopBits < 1 || stopBits > 2) {
        ::reportError(port, statusBadArgument + warningClass);
        return;
    }
    const std::uint16_t base = port->baseAddr;
    const std::uint8_t lineControl = static_cast<std::uint8_t>(
        parityBits[parity] | (dataBits - minDataBits) | (stopBits == 2 ? lcrTwoStopBits : 0));
    if (baud != 0) {
        // Closing the latch with the new format saves a second write of the
        // old one.
        const OpenDivisorLatch latch(base, 0, lineControl);
        latch.setDivisor(static_cast<std::uint16_t>(uartClockBaud / baud));
        port->baud = baud;
    } else {
        writeRegister(base, UartRegister::lineControl, lineControl);
    }
    port->lcrShadow = lineControl;
    port->parity = parity;
    port->dataBits = dataBits;
    port->stopBits = stopBits;
    if (baud != 0) {
        refreshShadows(port);
    }
}

void getLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromHardware) {
    portStatus = statusOk;
    if (fromHardware) {
        const std::uint16_t base = port->baseAddr;
        std::uint8_t lineControl = 0;
        std::uint16_t divisor = 0;
        {
            CriticalSection section;
            // A character still leaving would be garbled by the latch.
            waitForLineStatus(base, lsrTransmitterIdle);
            lineControl = pacedRead(base, UartRegister::lineControl);
            const OpenDivisorLatch latch(base, 0, lineControl);
            divisor = latch.divisor();
        }
        port->baud = divisor == 0 ? uartClockBaud : uartClockBaud / divisor;
        port->dataBits = static_cast<std::uint8_t>((lineControl & lcrWordLength) + minDataBits);
        port->stopBits = (lineControl & lcrTwoStopBits) ? 2 : 1;
        port->parity = parityCodeOfField[(lineControl & lcrParity) >> lcrParityShift];
    }
    baud = port->baud;
    parity = port->parity;
    dataBits = port->dataBits;
    stopBits = port->stopBits;
}

void setModemLines(ComPort* port, bool dtr, bool rts) {
    portStatus = statusOk;
    // The interrupt toggles the flow lines in the same shadow.
    CriticalSection section;
    port->mcrShadow = static_cast<std::uint8_t>(mcrOut2 | (dtr ? mcrDataTerminalReady : 0) |
                                                (rts ? mcrRequestToSend : 0));
    writeRegister(port->baseAddr, UartRegister::modemControl, port->mcrShadow);
}

void getModemLines(ComPort* port, bool& dtr, bool& rts) {
    portStatus = statusOk;
    CriticalSection section;
    port->mcrShadow = readRegister(port->baseAddr, UartRegister::modemControl);
    dtr = (port->mcrShadow & mcrDataTerminalReady) != 0;
    rts = (port->mcrShadow & mcrRequestToSend) != 0;
}

void sendBreak(ComPort* port) {
    portStatus = statusOk;
    const std::uint16_t base = port->baseAddr;
    const std::uint8_t lineControl = readRegister(base, UartRegister::lineControl);
    CriticalSection section;
    waitForLineStatus(base, lsrTransmitEmpty);
    writeRegister(base, UartRegister::data, 0x00);
    waitForLineStatus(base, lsrTransmitEmpty);
    // The break lasts while the NUL leaves the shift register.
    writeRegister(base, UartRegister::lineControl, lineControl | lcrBreak);
    waitForLineStatus(base, lsrTransmitterIdle);
    writeRegister(base, UartRegister::lineControl, lineControl);
}

// --- Interrupt service on and off ----------------------------------------------------

void activatePort(ComPort* port, bool installVector) {
    CriticalSection section;
    const std::uint16_t base = port->baseAddr;
    pacedWrite(base, UartRegister::interruptEnable, 0);
    pacedWrite(base, UartRegister::interruptEnable, ierReceiveSet);
    refreshShadows(port);

    port->irq = resourceTable[port->comIndex].irq;
    if (onSecondPic(port->irq)) {
        port->options |= secondPic;
    } else {
        port->options &= static_cast<std::uint16_t>(~secondPic);
    }
    if (installVector) {
        setVector(port->intVector, interruptEntries[port->isrSlot]);
    }
    const std::uint16_t maskPort = maskPortOf(port->irq);
    outPort(maskPort, inPort(maskPort) & static_cast<std::uint8_t>(~maskBitOf(port->irq)));
    if (onSecondPic(port->irq)) {
        outPort(picFirstMask,
                inPort(picFirstMask) & static_cast<std::uint8_t>(~maskBitOf(picCascadeIrq)));
    }
    port->mcrShadow = pacedRead(base, UartRegister::modemControl) | mcrOut2;
    pacedWrite(base, UartRegister::modemControl, port->mcrShadow);
    port->txIdle = true;
    port->txIntOn = false;
}

void deactivatePort(ComPort* port, bool restoreVector) {
    CriticalSection section;
    const std::uint16_t base = port->baseAddr;
    port->mcrShadow &= static_cast<std::uint8_t>(~mcrOut2);
    pacedWrite(base, UartRegister::modemControl, port->mcrShadow);
    pacedWrite(base, UartRegister::interruptEnable, 0);
    clearPendingCauses(base);
    const std::uint16_t maskPort = maskPortOf(port->irq);
    outPort(maskPort, inPort(maskPort) | maskBitOf(port->irq));
    if (restoreVector) {
        setVector(port->intVector, port->savedState.vector);
    }
}

void saveUartState(ComPort* port, UartState& state) { saveUart(port->baseAddr, state); }

void restoreUartState(ComPort* port, const UartState& state) {
    restoreUart(port->baseAddr, state);
    refreshShadows(port);
}

void reportError(ComPort* port, std::uint16_t code) {
    portStatus = code;
    if (port && port->errorProc && port->errorProc != defaultErrorProc) {
        // The hook may change its copy; the driver does not read it back.
        std::uint16_t hookCode = code;
        port->errorProc(port->errorData, hookCode);
    }
}

std::uint8_t lineStatus(ComPort* port) {
    port->lsrShadow = readRegister(port->baseAddr, UartRegister::lineStatus);
    return port->lsrShadow;
}

void setPortResources(std::uint8_t comIndex, std::uint16_t baseAddress, std::uint8_t irq,
                      std::uint8_t vector) {
    portStatus = statusOk;
    // There are rows for COM1-COM8 only; other indices change nothing.
    if (comIndex >= comPortCount) {
        return;
    }
    PortResources& row = resourceTable[comIndex];
    if (baseAddress != 0) {
        row.baseAddr = baseAddress;
    }
    if (irq != 0) {
        row.irq = irq;
    }
    if (vector != 0) {
        row.vector = vector;
    }
}

}  // namespace uartDriver

void uartDriverInit() {
    namespace ud = uartDriver;
    namespace is = interruptService;
    portOps.openPortWithLine = ud::openPortWithLine;
    portOps.openPort = ud::openPort;
    portOps.closePort = ud::closePort;
    portOps.setLine = ud::setLine;
    portOps.getLine = ud::getLine;
    portOps.setModemLines = ud::setModemLines;
    portOps.getModemLines = ud::getModemLines;
    portOps.getChar = is::getChar;
    portOps.peekChar = is::peekChar;
    portOps.putChar = is::putChar;
    portOps.startTransmit = is::startTransmit;
    portOps.charReady = is::charReady;
    portOps.transmitReady = is::transmitReady;
    portOps.sendBreak = ud::sendBreak;
    portOps.activatePort = ud::activatePort;
    portOps.deactivatePort = ud::deactivatePort;
    portOps.saveUartState = ud::saveUartState;
    portOps.restoreUartState = ud::restoreUartState;
    portOps.reportError = ud::reportError;
    portOps.lineStatus = ud::lineStatus;
    portOps.modemStatus = is::modemStatus;
    portOps.setHardwareFlow = is::setHardwareFlow;
    portOps.hardwareFlowState = is::hardwareFlowState;
    portOps.setSoftwareFlow = is::setSoftwareFlow;
    portOps.softwareFlowState = is::softwareFlowState;
    portOps.setFlowChars = is::setFlowChars;
    portOps.bufferStatus = is::bufferStatus;
    portOps.flushBuffers = is::flushBuffers;
    portOps.setPortResources = ud::setPortResources;
    portOps.putCharAlias = is::putChar;

    for (int entry = 1; entry <= interruptSlotCount; ++entry) {
        ud::interruptEntries[entry] = is::serialInterruptEntries[entry - 1];
        ud::interruptSlotInUse[entry] = false;
    }
    ud::resourceTable = ud::defaultResources;
}
