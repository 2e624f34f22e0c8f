#include "serial/port_ops.h"

std::uint16_t portStatus = statusOk;
PortOps portOps{};
ComPort* portRegistry[registrySize + 1] = {};

namespace {

ExitProcedure savedExitProcedure = nullptr;

// The defaults: every slot answers that no driver stands behind it.
void notSupported() { portStatus = statusNotSupported; }

}  // namespace

void defaultErrorProc(std::int32_t, std::uint16_t&) {}
bool defaultAbortProc() { return false; }

void portOpsInit() {
    portOps.openPortWithLine = [](ComPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                                  std::uint8_t, std::uint16_t, std::uint16_t,
                                  std::uint16_t) { notSupported(); };
    portOps.openPort = [](ComPort*&, std::uint8_t, std::uint16_t, std::uint16_t) {
        notSupported();
    };
    portOps.closePort = [](ComPort*&) { notSupported(); };
    portOps.setLine = [](ComPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
        notSupported();
    };
    portOps.getLine = [](ComPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                         bool) { notSupported(); };
    portOps.setModemLines = [](ComPort*, bool, bool) { notSupported(); };
    portOps.getModemLines = [](ComPort*, bool&, bool&) { notSupported(); };
    portOps.getChar = [](ComPort*, std::uint8_t&) { notSupported(); };
    portOps.peekChar = [](ComPort*, std::uint8_t&, std::uint16_t) { notSupported(); };
    portOps.putChar = [](ComPort*, std::uint8_t) { notSupported(); };
    portOps.startTransmit = [](ComPort*) { notSupported(); };
    portOps.charReady = [](ComPort*) {
        notSupported();
        return false;
    };
    portOps.transmitReady = [](ComPort*) {
        notSupported();
        return false;
    };
    portOps.sendBreak = [](ComPort*) { notSupported(); };
    portOps.activatePort = [](ComPort*, bool) { notSupported(); };
    portOps.deactivatePort = [](ComPort*, bool) { notSupported(); };
    portOps.saveUartState = [](ComPort*, UartState&) { notSupported(); };
    portOps.restoreUartState = [](ComPort*, const UartState&) { notSupported(); };
    // Slot 18 gets the real operation: reporting needs no driver.
    portOps.reportError = [](ComPort* port, std::uint16_t code) {
        portStatus = code;
        if (port && port->errorProc && port->errorProc != defaultErrorProc) {
            port->errorProc(port->errorData, code);
        }
    };
    portOps.lineStatus = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    };
    portOps.modemStatus = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    };
    portOps.setHardwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t, std::uint16_t) {
        notSupported();
    };
    portOps.hardwareFlowState = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    };
    portOps.setSoftwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t, std::uint16_t) {
        notSupported();
    };
    portOps.softwareFlowState = [](ComPort*) -> std::uint8_t {
        notSupported();
        return 0;
    };
    portOps.setFlowChars = [](ComPort*, std::uint8_t, std::uint8_t, bool) { notSupported(); };
    portOps.bufferStatus = [](ComPort*, std::uint16_t& inFree, std::uint16_t& outFree,
                              std::uint16_t& inUsed, std::uint16_t& outUsed) {
        inFree = outFree = inUsed = outUsed = 0;
        notSupported();
    };
    portOps.flushBuffers = [](ComPort*, bool, bool) { notSupported(); };
    portOps.setPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
        notSupported();
    };
    portOps.putCharAlias = portOps.putChar;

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
