// The 8250 family of UARTs at register level, as the serial driver sees them
// through I/O ports, with a line side that a wire (a socket, a tty, a test)
// drives from any thread.
//
// Kinds: 8250B (no scratch register), 16450 (scratch, no FIFO), 16550 (FIFO
// that reports itself unusable) and 16550A (working 16-byte FIFO).
//
// The line has no speed: a byte written to the transmit register goes to the
// outgoing line queue at once, and received bytes wait in the incoming line
// queue until the receive register or FIFO is read. Both queues are bounded,
// which is the back-pressure: a wire stops reading from the host while the
// incoming queue is full, and the transmit-register-empty interrupt is held
// back while the outgoing queue is full (the register itself stays empty, so
// code that waits for it never waits on the wire; the few bytes written then
// are kept beyond the bound).
//
// With the FIFO on, received data is reported as soon as one byte waits: the
// trigger level is kept but, the line having no speed, there is no time-out to
// wait for.
//
// The UART's state is guarded by the PC's interrupt flag, the lock the serial
// interrupt handler and the driver's critical sections already hold: a
// register access made under it takes no lock of its own, and any other
// access (the line side, the driver outside a critical section) takes the
// flag for its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/io_registers.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/ring_queue.h"

enum class UartKind : std::uint8_t { uart8250B, uart16450, uart16550, uart16550A };

struct UartModemInputs {
    bool cts = false, dsr = false, ring = false, dcd = false;

    friend bool operator==(const UartModemInputs&, const UartModemInputs&) = default;
};

struct UartModemOutputs {
    bool dtr = false, rts = false, out1 = false, out2 = false;

    friend bool operator==(const UartModemOutputs&, const UartModemOutputs&) = default;
};

// What the host needs to set its own line: speed and format.
struct UartLineSettings {
    std::uint16_t divisor = 0;     // baud = 115200 / divisor
    std::uint8_t lineControl = 0;  // word length, stop bits, parity, break (no DLAB)
};

// What the host's side of the line follows, taken in one look.
struct UartLineView {
    UartModemOutputs outputs;
    UartLineSettings settings;
    bool breakOn = false;
    unsigned breaksStarted = 0;
};

class Uart8250 final : public IoDevice {
public:
    // Capacity of each line queue.
    static constexpr std::size_t lineQueueSize = 4096;
    static constexpr std::size_t fifoSize = 16;

    // `guard` is the interrupt flag of the PC the UART is plugged into.
    Uart8250(UartKind kind, std::uint16_t base, std::uint8_t irq, InterruptFlag& guard);

    UartKind kind() const { return kind_; }
    std::uint16_t base() const { return base_; }
    std::uint8_t irq() const { return irq_; }

    // Register side: the CPU's port reads and writes at base..base+7.
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // The interrupt output as the PC's IRQ line sees it: a cause that is
    // enabled is pending and OUT2 is on.
    bool interruptLine() const;

    // Line side. Bytes the caller sent: takes as many as there is room for
    // and answers how many.
    std::size_t receive(const std::uint8_t* bytes, std::size_t count);
    std::size_t receiveRoom() const;
    // Bytes the UART sent, oldest first; takes at most `max`.
    std::size_t takeTransmitted(std::uint8_t* out, std::size_t max);
    std::size_t transmitPending() const;
    void setModemInputs(UartModemInputs inputs);
    UartModemInputs modemInputs() const;
    UartModemOutputs modemOutputs() const;
    UartLineSettings lineSettings() const;
    bool breakOn() const;
    // How many times break has been switched on: a break shorter than the
    // host's look at breakOn() is still seen.
    unsigned breaksStarted() const;
    // The four above at one moment, for one take of the interrupt flag.
    UartLineView lineView() const;
    // The FIFO control value in force (enable and trigger level); 0 when the
    // FIFO is off or the kind has none.
    std::uint8_t fifoControl() const;
    // What the CPU side has done that a driver passes on to the program
    // above it, as counts that only grow: `taken`, received bytes read, the
    // modem status read, and line errors read; `sent`, bytes written in
    // answer to a transmit interrupt (after the identification reporting the
    // register empty, not a write that starts sending). With the transmit interrupt's enable bit as
    // it is now: a driver that switched it off has nothing left to send, or is held.
    struct DriverActivity {
        std::uint32_t taken = 0;
        std::uint32_t sent = 0;
        bool transmitInterruptOn = false;
    };
    DriverActivity driverActivity() const;
    // A line error on the next received byte (or at once for a break):
    // any of lsrOverrun, lsrParityError, lsrFramingError, lsrBreak.
    void injectLineError(std::uint8_t lineStatusBits);

    // Called whenever the line side may have work or the interrupt line may
    // have risen: bytes to send, modem outputs or line settings changed, room
    // to receive again. Set it before use. A register access calls it
    // holding the interrupt flag, so it only wakes and never takes it.
    void setActivityHook(std::function<void()> hook);

private:
    UartRegister registerAt(std::uint16_t port) const {
        return static_cast<UartRegister>((port - base_) & 7);
    }
    bool divisorLatched() const { return lineControl_ & lcrDivisorLatch; }
    // The reads of read() that change state.
    std::uint8_t readData(bool& activity);
    std::uint8_t takeLineStatus();
    std::uint8_t readModemStatus();
    std::uint8_t lineStatusLocked() const;
    // Writing `value` to the register leaves every state as it is.
    bool writeChangesNothing(UartRegister reg, std::uint8_t value) const;
    void writeRegister(UartRegister reg, std::uint8_t value, bool& activity);
    // The writes of writeRegister that do more than store the value.
    void writeTransmit(std::uint8_t value);
    void writeDivisorLow(std::uint8_t value, bool& activity);
    void writeInterruptEnable(std::uint8_t value, bool& activity);
    void writeFifoControl(std::uint8_t value, bool& activity);
    bool hasScratch() const { return kind_ != UartKind::uart8250B; }
    bool hasFifo() const { return kind_ == UartKind::uart16550 || kind_ == UartKind::uart16550A; }
    bool fifoOn() const { return hasFifo() && (fifoControl_ & fcrEnable); }
    std::uint8_t pendingCause() const;  // an iir value, iirNonePending when none
    std::uint8_t fifoBits() const;
    bool transmitInterruptPending() const;
    bool interruptLineLocked() const;
    // Brings lineUp_ up to date after a change; answers whether it rose.
    bool settleInterruptLine();
    UartModemOutputs modemOutputsLocked() const;
    std::size_t receiveRoomLocked() const;
    void takeFrontErrors();
    void notify(bool activity);
    // Runs `change(activity)` under the interrupt flag, then calls the
    // activity hook when the change said there is work or it raised the
    // interrupt line. Every change the line side makes goes through it.
    template <typename Change>
    auto changeState(Change change);

    // Bytes the driver may write while the outgoing queue is full, before
    // the model starts dropping them: the transmit interrupt is held then,
    // so only the few characters sent without waiting for it (XON/XOFF, one
    // per modem-status interrupt) can arrive.
    static constexpr std::size_t transmitOverflowRoom = 64;

    struct ReceivedByte {
        std::uint8_t value;
        std::uint8_t errors;  // line status error bits that come with it
    };

    const UartKind kind_;
    const std::uint16_t base_;
    const std::uint8_t irq_;

    InterruptFlag& guard_;
    RingQueue<ReceivedByte, lineQueueSize> incoming_;  // the receive register or FIFO is its front
    RingQueue<std::uint8_t, lineQueueSize + transmitOverflowRoom> outgoing_;
    std::uint8_t lastReceived_ = 0;  // what the receive register holds when empty
    std::uint8_t interruptEnable_ = 0;
    std::uint8_t fifoControl_ = 0;
    std::uint8_t lineControl_ = 0x03;  // 8 data bits, no parity, 1 stop bit
    std::uint8_t modemControl_ = 0;
    std::uint8_t lineErrors_ = 0;    // error bits not yet read from line status
    std::uint8_t pendingError_ = 0;  // injected, for the next received byte
    std::uint8_t modemChanges_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint16_t divisor_ = 12;  // 9600 baud, as after a BIOS set-up
    unsigned breaksStarted_ = 0;
    std::uint32_t bytesTaken_ = 0;  // with modem status and line error reads
    std::uint32_t bytesSent_ = 0;
    UartModemInputs inputs_;
    // Armed when the transmit register became empty; cleared by reading the
    // identification that reports it or by writing the register.
    bool transmitEmptyArmed_ = true;
    // The interrupt line as the last change left it.
    bool lineUp_ = false;
    std::function<void()> activityHook_;
};
