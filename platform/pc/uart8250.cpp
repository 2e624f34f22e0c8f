#include "platform/pc/uart8250.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint8_t mcrOutputs = mcrDataTerminalReady | mcrRequestToSend | mcrOut1 | mcrOut2;

// The interrupt flag held for a scope: taken, or only counted on a thread
// that holds it already.
class FlagHeld {
public:
    explicit FlagHeld(InterruptFlag& flag) : flag_(flag), previous_(flag.disable()) {}
    ~FlagHeld() { release(); }
    FlagHeld(const FlagHeld&) = delete;
    FlagHeld& operator=(const FlagHeld&) = delete;
    void release() {
        if (held_) {
            held_ = false;
            flag_.restore(previous_);
        }
    }

private:
    InterruptFlag& flag_;
    InterruptState previous_;
    bool held_ = true;
};

}  // namespace

Uart8250::Uart8250(UartKind kind, std::uint16_t base, std::uint8_t irq, InterruptFlag& guard)
    : kind_(kind), base_(base), irq_(irq), guard_(guard) {}

// --- Register side -----------------------------------------------------------

template <typename Change>
auto Uart8250::changeState(Change change) {
    bool activity = false;
    FlagHeld held(guard_);
    auto finish = [&] {
        activity |= settleInterruptLine();
        held.release();
        notify(activity);
    };
    if constexpr (std::is_void_v<decltype(change(activity))>) {
        change(activity);
        finish();
    } else {
        auto result = change(activity);
        finish();
        return result;
    }
}

bool Uart8250::settleInterruptLine() {
    const bool before = lineUp_;
    lineUp_ = interruptLineLocked();
    return !before && lineUp_;
}

// Nearly every register access comes from a handler or a critical section,
// which holds the flag already; any other takes it for its span and is then
// made as theirs are. For every byte sent a driver reads the identification
// once and line status twice; for every byte it takes, the data register and
// line status. The reads that leave every state as it is answer at once,
// with no look at the interrupt line after.
std::uint8_t Uart8250::read(std::uint16_t port) {
    if (!guard_.heldHere()) {
        FlagHeld held(guard_);
        return read(port);
    }
    const UartRegister reg = registerAt(port);
    switch (reg) {
        case UartRegister::lineStatus:
            if (lineErrors_ == 0) {
                return lineStatusLocked();
            }
            break;
        case UartRegister::interruptId: {
            const std::uint8_t cause = pendingCause();
            // Reading the identification that reports the transmit register
            // empty is what acknowledges that cause; the interrupt line can
            // only fall for it.
            if (cause == iirTransmitEmpty) {
                transmitEmptyArmed_ = false;
                lineUp_ = interruptLineLocked();
            }
            return cause | fifoBits();
        }
        case UartRegister::interruptEnable:
            return divisorLatched() ? static_cast<std::uint8_t>(divisor_ >> 8) : interruptEnable_;
        case UartRegister::lineControl: return lineControl_;
        case UartRegister::modemControl: return modemControl_;
        case UartRegister::scratch: return hasScratch() ? scratch_ : 0xFF;
        case UartRegister::data:
        case UartRegister::modemStatus: break;
    }
    bool activity = false;
    std::uint8_t value = 0;
    switch (reg) {
        case UartRegister::data: value = readData(activity); break;
        case UartRegister::modemStatus: value = readModemStatus(); break;
        default: value = takeLineStatus(); break;
    }
    activity |= settleInterruptLine();
    notify(activity);
    return value;
}

std::uint8_t Uart8250::readData(bool& activity) {
    if (divisorLatched()) {
        return static_cast<std::uint8_t>(divisor_ & 0xFF);
    }
    if (incoming_.empty()) {
        return lastReceived_;  // the register keeps the last byte
    }
    const bool wasFull = incoming_.size() >= lineQueueSize;
    lastReceived_ = incoming_.front().value;
    incoming_.drop_front(1);
    ++bytesTaken_;
    takeFrontErrors();
    activity |= wasFull;  // the wire may deliver again
    return lastReceived_;
}

std::uint8_t Uart8250::lineStatusLocked() const {
    // The transmitter never holds a byte: a write goes straight to the
    // outgoing queue, so both empty bits are always set.
    std::uint8_t status = lineErrors_ | lsrTransmitEmpty | lsrTransmitterIdle;
    if (!incoming_.empty()) {
        status |= lsrDataReady;
    }
    return status;
}

std::uint8_t Uart8250::takeLineStatus() {
    const std::uint8_t status = lineStatusLocked();
    if (lineErrors_) {
        ++bytesTaken_;
    }
    lineErrors_ = 0;
    return status;
}

std::uint8_t Uart8250::readModemStatus() {
    std::uint8_t status = modemChanges_;
    ++bytesTaken_;
    if (inputs_.cts)
        status |= msrCts;
    if (inputs_.dsr)
        status |= msrDsr;
    if (inputs_.ring)
        status |= msrRing;
    if (inputs_.dcd)
        status |= msrDcd;
    modemChanges_ = 0;
    return status;
}

// As a read, under the flag. The writes that change nothing, the interrupt
// enable rewritten as it stands at every byte sent above all, need no look
// at the interrupt line after.
void Uart8250::write(std::uint16_t port, std::uint8_t value) {
    if (!guard_.heldHere()) {
        FlagHeld held(guard_);
        write(port, value);
        return;
    }
    const UartRegister reg = registerAt(port);
    if (writeChangesNothing(reg, value)) {
        return;
    }
    bool activity = false;
    writeRegister(reg, value, activity);
    activity |= settleInterruptLine();
    notify(activity);
}

bool Uart8250::writeChangesNothing(UartRegister reg, std::uint8_t value) const {
    switch (reg) {
        case UartRegister::interruptEnable:
            return divisorLatched()
                       ? value == (divisor_ >> 8)
                       : (value & static_cast<std::uint8_t>(~ierReservedBits)) == interruptEnable_;
        case UartRegister::lineControl: return value == lineControl_;
        case UartRegister::modemControl:
            return (value & static_cast<std::uint8_t>(~mcrReservedBits)) == modemControl_;
        case UartRegister::lineStatus:
        case UartRegister::modemStatus: return true;  // read-only on a PC
        case UartRegister::data:
        case UartRegister::interruptId:
        case UartRegister::scratch: return false;
    }
    return false;
}

void Uart8250::writeTransmit(std::uint8_t value) {
    // Beyond the overflow room a byte is lost, as when a program
    // overwrites a full transmit register.
    if (!outgoing_.full()) {
        outgoing_.push_back(value);
    }
    // A write after the identification that reported the register
    // empty is a driver answering its transmit interrupt.
    if (!transmitEmptyArmed_) {
        ++bytesSent_;
    }
    // The write clears the transmit interrupt, and the register
    // empties into the queue at once, which arms it again.
    transmitEmptyArmed_ = true;
}

void Uart8250::writeDivisorLow(std::uint8_t value, bool& activity) {
    const std::uint16_t divisor = (divisor_ & 0xFF00) | value;
    activity |= divisor != divisor_;
    divisor_ = divisor;
}

void Uart8250::writeInterruptEnable(std::uint8_t value, bool& activity) {
    if (divisorLatched()) {
        std::uint16_t divisor = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        activity |= divisor != divisor_;
        divisor_ = divisor;
        return;
    }
    std::uint8_t enable = value & static_cast<std::uint8_t>(~ierReservedBits);
    // Enabling the transmit interrupt while the register is empty
    // raises it; the driver's rewrite of the enable register at the
    // end of its interrupt relies on that.
    if ((enable & ierTransmitEmpty) && !(interruptEnable_ & ierTransmitEmpty)) {
        transmitEmptyArmed_ = true;
    }
    interruptEnable_ = enable;
}

void Uart8250::writeFifoControl(std::uint8_t value, bool& activity) {
    // Bits other than enable are taken only while the enable bit is written
    // as 1. The bytes the line delivered stay queued across enabling and
    // disabling, so detection never loses what a caller typed; an explicit
    // receive clear drops what the FIFO holds.
    if (!hasFifo()) {
        return;
    }
    if (!(value & fcrEnable)) {
        fifoControl_ = 0;
        return;
    }
    if (value & fcrClearReceive) {
        const bool wasFull = incoming_.size() >= lineQueueSize;
        std::size_t drop = std::min(fifoSize, incoming_.size());
        incoming_.drop_front(drop);
        takeFrontErrors();
        activity |= wasFull && drop > 0;
    }
    fifoControl_ = value & (fcrEnable | fcrTriggerBits);
}

void Uart8250::writeRegister(UartRegister reg, std::uint8_t value, bool& activity) {
    switch (reg) {
        case UartRegister::data:
            if (divisorLatched()) {
                writeDivisorLow(value, activity);
            } else {
                writeTransmit(value);
                activity = true;
            }
            return;
        case UartRegister::interruptEnable: writeInterruptEnable(value, activity); return;
        case UartRegister::interruptId: writeFifoControl(value, activity); return;
        case UartRegister::lineControl: {
            const std::uint8_t settingsMask = static_cast<std::uint8_t>(~lcrDivisorLatch);
            activity |= (value & settingsMask) != (lineControl_ & settingsMask);
            if ((value & lcrBreak) && !(lineControl_ & lcrBreak)) {
                ++breaksStarted_;
            }
            lineControl_ = value;
            return;
        }
        case UartRegister::modemControl: {
            std::uint8_t control = value & static_cast<std::uint8_t>(~mcrReservedBits);
            activity |= (control & mcrOutputs) != (modemControl_ & mcrOutputs);
            modemControl_ = control;
            return;
        }
        case UartRegister::lineStatus:
        case UartRegister::modemStatus: return;  // read-only on a PC
        case UartRegister::scratch:
            if (hasScratch()) {
                scratch_ = value;
            }
            return;
    }
}

std::uint8_t Uart8250::pendingCause() const {
    if ((interruptEnable_ & ierLineStatus) && lineErrors_) {
        return iirLineStatus;
    }
    if ((interruptEnable_ & ierReceived) && !incoming_.empty()) {
        return iirReceived;
    }
    if ((interruptEnable_ & ierTransmitEmpty) && transmitInterruptPending()) {
        return iirTransmitEmpty;
    }
    if ((interruptEnable_ & ierModemStatus) && modemChanges_) {
        return iirModemStatus;
    }
    return iirNonePending;
}

std::uint8_t Uart8250::fifoBits() const {
    if (!fifoOn()) {
        return 0;
    }
    return kind_ == UartKind::uart16550A ? iirFifoStateWorking : iirFifoStateUnusable;
}

bool Uart8250::transmitInterruptPending() const {
    // Held back while the wire has not taken what was sent: the back-pressure
    // on the transmitter.
    return transmitEmptyArmed_ && outgoing_.size() < lineQueueSize;
}

bool Uart8250::interruptLineLocked() const {
    return (modemControl_ & mcrOut2) && pendingCause() != iirNonePending;
}

bool Uart8250::interruptLine() const {
    FlagHeld held(guard_);
    return lineUp_;
}

// The errors of the byte now in the receive register show in line status,
// and stay there until line status is read.
void Uart8250::takeFrontErrors() {
    if (!incoming_.empty()) {
        lineErrors_ |= incoming_.front().errors;
        incoming_.front().errors = 0;
    }
}

void Uart8250::notify(bool activity) {
    if (activity && activityHook_) {
        activityHook_();
    }
}

// --- Line side ---------------------------------------------------------------

std::size_t Uart8250::receive(const std::uint8_t* bytes, std::size_t count) {
    return changeState([&](bool&) {
        const bool wasEmpty = incoming_.empty();
        const std::size_t taken = std::min(count, receiveRoomLocked());
        for (std::size_t i = 0; i < taken; ++i) {
            incoming_.push_back({bytes[i], 0});
        }
        if (taken > 0) {
            incoming_[incoming_.size() - taken].errors = pendingError_;
            pendingError_ = 0;
            if (wasEmpty) {
                takeFrontErrors();
            }
        }
        return taken;
    });
}

std::size_t Uart8250::receiveRoomLocked() const {
    return lineQueueSize - std::min(lineQueueSize, incoming_.size());
}

std::size_t Uart8250::receiveRoom() const {
    FlagHeld held(guard_);
    return receiveRoomLocked();
}

std::size_t Uart8250::takeTransmitted(std::uint8_t* out, std::size_t max) {
    return changeState([&](bool&) {
        const std::size_t taken = std::min(max, outgoing_.size());
        for (std::size_t i = 0; i < taken; ++i) {
            out[i] = outgoing_[i];
        }
        outgoing_.drop_front(taken);
        return taken;
    });
}

std::size_t Uart8250::transmitPending() const {
    FlagHeld held(guard_);
    return outgoing_.size();
}

void Uart8250::setModemInputs(UartModemInputs inputs) {
    changeState([&](bool&) {
        if (inputs.cts != inputs_.cts)
            modemChanges_ |= msrCtsChanged;
        if (inputs.dsr != inputs_.dsr)
            modemChanges_ |= msrDsrChanged;
        if (inputs.dcd != inputs_.dcd)
            modemChanges_ |= msrDcdChanged;
        // The ring change bit marks the end of a ring only (trailing edge).
        if (inputs_.ring && !inputs.ring)
            modemChanges_ |= msrRingEnded;
        inputs_ = inputs;
    });
}

UartModemInputs Uart8250::modemInputs() const {
    FlagHeld held(guard_);
    return inputs_;
}

UartModemOutputs Uart8250::modemOutputs() const {
    FlagHeld held(guard_);
    return modemOutputsLocked();
}

UartModemOutputs Uart8250::modemOutputsLocked() const {
    return UartModemOutputs{
        .dtr = (modemControl_ & mcrDataTerminalReady) != 0,
        .rts = (modemControl_ & mcrRequestToSend) != 0,
        .out1 = (modemControl_ & mcrOut1) != 0,
        .out2 = (modemControl_ & mcrOut2) != 0,
    };
}

UartLineSettings Uart8250::lineSettings() const {
    FlagHeld held(guard_);
    return UartLineSettings{divisor_, static_cast<std::uint8_t>(lineControl_ & ~lcrDivisorLatch)};
}

bool Uart8250::breakOn() const {
    FlagHeld held(guard_);
    return lineControl_ & lcrBreak;
}

unsigned Uart8250::breaksStarted() const {
    FlagHeld held(guard_);
    return breaksStarted_;
}

UartLineView Uart8250::lineView() const {
    FlagHeld held(guard_);
    return UartLineView{
        .outputs = modemOutputsLocked(),
        .settings = {divisor_, static_cast<std::uint8_t>(lineControl_ & ~lcrDivisorLatch)},
        .breakOn = (lineControl_ & lcrBreak) != 0,
        .breaksStarted = breaksStarted_,
    };
}

Uart8250::DriverActivity Uart8250::driverActivity() const {
    FlagHeld held(guard_);
    return DriverActivity{bytesTaken_, bytesSent_, (interruptEnable_ & ierTransmitEmpty) != 0};
}

std::uint8_t Uart8250::fifoControl() const {
    FlagHeld held(guard_);
    return fifoControl_;
}

void Uart8250::injectLineError(std::uint8_t lineStatusBits) {
    changeState([&](bool&) {
        pendingError_ |= lineStatusBits & lsrErrorBits;
        // A break is a condition of the line, not of a byte: it shows at once.
        // No zero byte is queued for it; a wire that wants one sends it.
        lineErrors_ |= lineStatusBits & lsrBreak;
    });
}

void Uart8250::setActivityHook(std::function<void()> hook) {
    FlagHeld held(guard_);
    activityHook_ = std::move(hook);
}
