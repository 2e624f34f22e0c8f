#include "serial/port_ops.h"

// The header says why these are globals.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::uint16_t portStatus = statusOk;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
PortOps portOps{};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
ComPort* portRegistry[registrySize + 1] = {};

void defaultErrorProc(std::int32_t, std::uint16_t&) {}
bool defaultAbortProc() { return false; }

namespace {

// Where closeAllPorts goes on in the exit chain, which calls exit procedures
// with no arguments.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
ExitProcedure savedExitProcedure = nullptr;

// The defaults: every slot answers that no driver stands behind it.
void notSupported() { portStatus = statusNotSupported; }

void putCharNotSupported(ComPort*, std::uint8_t) { notSupported(); }

constexpr PortOps defaultPortOps = {
    .openPortWithLine = [](ComPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                           std::uint8_t, std::uint16_t, std::uint16_t,
                           std::uint16_t) { notSupported(); },
    .openPort = [](ComPort*&, std::uint8_t, std::uint16_t, std::uint16_t) { notSupported(); },
    .closePort = [](ComPort*&) { notSupported(); },
    .setLine = [](ComPort*, std::int32_t, std::uint8_t, std::uint8_t,
                  std::uint8_t) { notSupported(); },
    .getLine = [](ComPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                  bool) { notSupported(); },
    .setModemLines = [](ComPort*, bool, bool) { notSupported(); },
    .getModemLines = [](ComPort*, bool&, bool&) { notSupported(); },
    .getChar = [](ComPort*, std::uint8_t&) { notSupported(); },
    .peekChar = [](ComPort*, std::uint8_t&, std::uint16_t) { notSupported(); },
    .putChar = putCharNotSupported,
    .startTransmit = [](ComPort*) { notSupported(); },
    .charReady =
        [](ComPort*) {
            notSupported();
            return false;
        },
    .transmitReady =
        [](ComPort*) {
            notSupported();
            return false;
        },
    .sendBreak = [](ComPort*) { notSupported(); },
    .activatePort = [](ComPort*, bool) { notSupported(); },
    .deactivatePort = [](ComPort*, bool) { notSupported(); },
    .saveUartState = [](ComPort*, UartState&) { notSupported(); },
    .restoreUartState = [](ComPort*, const UartState&) { notSupported(); },
    // Slot 18 holds the real operation: reporting needs no driver.
    .reportError =
        [](ComPort* port, std::uint16_t code) {
            portStatus = code;
            if (port && port->errorProc && port->errorProc != defaultErrorProc) {
                port->errorProc(port->errorData, code);
            }
        },
    .lineStatus = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    },
    .modemStatus = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    },
    .setHardwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t,
                          std::uint16_t) { notSupported(); },
    .hardwareFlowState = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    },
    .setSoftwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t,
                          std::uint16_t) { notSupported(); },
    .softwareFlowState = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    },
    .setFlowChars = [](ComPort*, std::uint8_t, std::uint8_t, bool) { notSupported(); },
    .bufferStatus =
        [](ComPort*, std::uint16_t& inFree, std::uint16_t& outFree, std::uint16_t& inUsed,
           std::uint16_t& outUsed) {
            inFree = outFree = inUsed = outUsed = 0;
            notSupported();
        },
    .flushBuffers = [](ComPort*, bool, bool) { notSupported(); },
    .setPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t,
                           std::uint8_t) { notSupported(); },
    // The same default as putChar's.
    .putCharAlias = putCharNotSupported,
};

}  // namespace

void portOpsInit() {
    portOps = defaultPortOps;
    for (ComPort*& entry : portRegistry) {
        entry = nullptr;
    }
    // Put into the exit chain once: a second init would otherwise keep
    // closeAllPorts as the procedure to put back, and the chain would never end.
    if (exitProcedure() != closeAllPorts) {
        savedExitProcedure = exitProcedure();
        setExitProcedure(closeAllPorts);
    }
}

void closeAllPorts() {
    setExitProcedure(savedExitProcedure);
    for (int entry = 1; entry <= registrySize; ++entry) {
        if (ComPort* port = portRegistry[entry]) {
            port->doneProc(portRegistry[entry]);
        }
    }
}

void setDtr(ComPort* port, bool on) {
    setModemLines(port, on, (port->mcrShadow & mcrRequestToSend) != 0);
}

void setRts(ComPort* port, bool on) {
    setModemLines(port, (port->mcrShadow & mcrDataTerminalReady) != 0, on);
}

std::uint8_t readModemStatus(ComPort* port, std::uint8_t keepMask) {
    InterruptState state = disableInterrupts();
    std::uint8_t status = modemStatus(port);
    port->msrShadow &= keepMask;
    restoreInterrupts(state);
    return status;
}

bool carrierDetect(ComPort* port) {
    // The shadow follows DCD only while the port's interrupt reaches its
    // handler; a hang-up by the host is known either way. The shadow is read
    // in one step and nothing of it is cleared, so the interrupt need not be
    // shut out: the door asks at every key.
    return !hangUpRequested() && (modemStatus(port) & msrDcd) != 0;
}

void clearOptions(ComPort* port, std::uint16_t mask) {
    port->options &= static_cast<std::uint16_t>(~(mask & ~protectedOptions));
}

std::uint16_t outputFree(ComPort* port) {
    std::uint16_t inFree, outFree, inUsed, outUsed;
    bufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outFree;
}
