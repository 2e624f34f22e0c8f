// The 8250 family at register level, through the I/O ports, and its line side.
#include "platform/pc/uart8250.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_machine.h"

namespace {

constexpr std::uint16_t com1 = 0x3F8;

std::uint8_t readRegister(UartRegister reg) {
    return inPort(static_cast<std::uint16_t>(com1 + static_cast<std::uint16_t>(reg)));
}

void writeRegister(UartRegister reg, std::uint8_t value) {
    outPort(static_cast<std::uint16_t>(com1 + static_cast<std::uint16_t>(reg)), value);
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void receiveText(Uart8250& uart, std::string_view text) {
    auto bytes = bytesOf(text);
    ASSERT_EQ(uart.receive(bytes.data(), bytes.size()), bytes.size());
}

std::vector<std::uint8_t> takeAll(Uart8250& uart) {
    std::vector<std::uint8_t> out(uart.transmitPending());
    out.resize(uart.takeTransmitted(out.data(), out.size()));
    return out;
}

// The driver's detection, as it reads and writes the registers.
bool uartResponds() {
    if ((readRegister(UartRegister::interruptEnable) & 0xF0) != 0 ||
        (readRegister(UartRegister::interruptId) & 0x30) != 0 ||
        (readRegister(UartRegister::modemControl) & 0xE0) != 0) {
        return false;
    }
    std::uint8_t saved = readRegister(UartRegister::interruptEnable);
    writeRegister(UartRegister::interruptEnable, 0);
    bool keeps = readRegister(UartRegister::interruptEnable) == 0;
    writeRegister(UartRegister::interruptEnable, saved);
    return keeps;
}

// 0 none, 1 8250B, 2 8250A/16450, 3 16550, 4 16550A; -1 undefined.
int uartType() {
    if (!uartResponds()) {
        return 0;
    }
    std::uint8_t savedScratch = readRegister(UartRegister::scratch);
    writeRegister(UartRegister::scratch, 0xF0);
    if (readRegister(UartRegister::scratch) != 0xF0) {
        return 1;
    }
    writeRegister(UartRegister::scratch, savedScratch);
    std::uint8_t first = readRegister(UartRegister::interruptId);
    writeRegister(UartRegister::interruptId, 0xC1);
    std::uint8_t second = readRegister(UartRegister::interruptId);
    if ((first & iirFifoBits) != iirFifoBits) {
        writeRegister(UartRegister::interruptId, 0x01);
        writeRegister(UartRegister::interruptId, 0x00);
    }
    switch (second & iirFifoBits) {
        case 0x00: return 2;
        case 0x80: return 3;
        case 0xC0: return 4;
        default: return -1;
    }
}

const char* kindName(UartKind kind) {
    switch (kind) {
        case UartKind::uart8250B: return "8250B";
        case UartKind::uart16450: return "16450";
        case UartKind::uart16550: return "16550";
        case UartKind::uart16550A: return "16550A";
    }
    return "?";
}

constexpr UartKind allKinds[] = {UartKind::uart8250B, UartKind::uart16450, UartKind::uart16550,
                                 UartKind::uart16550A};

TEST(UartDetection, EachKindIsClassifiedAndLeftAsFound) {
    struct Case {
        UartKind kind;
        std::optional<std::uint8_t> fifoControlBefore;  // written before detection
        int type;
        std::uint8_t fifoControlAfter;
        std::uint8_t fifoBitsAfter;  // of the identification register
    };
    const Case cases[] = {
        {UartKind::uart8250B, std::nullopt, 1, 0x00, 0x00},
        {UartKind::uart16450, std::nullopt, 2, 0x00, 0x00},
        {UartKind::uart16450, 0xC1, 2, 0x00, 0x00},  // no FIFO: the write is ignored
        {UartKind::uart16550, std::nullopt, 3, 0x00, 0x00},
        // Its FIFO reads "unusable", so detection switches it off.
        {UartKind::uart16550, 0xC1, 3, 0x00, 0x00},
        {UartKind::uart16550A, std::nullopt, 4, 0x00, 0x00},
        {UartKind::uart16550A, 0xC1, 4, 0xC1, 0xC0},
        {UartKind::uart16550A, 0x41, 4, 0xC1, 0xC0},  // detection writes level 14
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + (c.fifoControlBefore ? " FIFO on" : ""));
        TestMachine machine;
        Uart8250& uart = machine.addUart(0, c.kind);
        writeRegister(UartRegister::interruptEnable, ierReceived | ierModemStatus);
        writeRegister(UartRegister::modemControl, mcrDataTerminalReady | mcrOut2);
        writeRegister(UartRegister::scratch, 0x5A);
        if (c.fifoControlBefore) {
            writeRegister(UartRegister::interruptId, *c.fifoControlBefore);
        }

        EXPECT_EQ(uartType(), c.type);
        EXPECT_EQ(uart.fifoControl(), c.fifoControlAfter);
        EXPECT_EQ(readRegister(UartRegister::interruptId) & iirFifoBits, c.fifoBitsAfter);
        EXPECT_EQ(readRegister(UartRegister::interruptEnable), ierReceived | ierModemStatus);
        EXPECT_EQ(readRegister(UartRegister::modemControl), mcrDataTerminalReady | mcrOut2);
        EXPECT_EQ(readRegister(UartRegister::scratch), c.kind == UartKind::uart8250B ? 0xFF : 0x5A);
    }
}

TEST(UartDetection, NoUartWhereNothingIsPlugged) {
    TestMachine machine;
    machine.addUart(1);  // COM2, not COM1
    EXPECT_EQ(uartType(), 0);
}

TEST(UartRegisters, UnimplementedBitsReadZeroOnEveryKind) {
    for (UartKind kind : allKinds) {
        SCOPED_TRACE(kindName(kind));
        TestMachine machine;
        machine.addUart(0, kind);
        writeRegister(UartRegister::interruptEnable, 0xFF);
        writeRegister(UartRegister::modemControl, 0xFF);
        EXPECT_EQ(readRegister(UartRegister::interruptEnable), 0x0F);
        EXPECT_EQ(readRegister(UartRegister::modemControl), 0x1F);
        EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x30, 0);
        writeRegister(UartRegister::lineControl, 0x1B);
        EXPECT_EQ(readRegister(UartRegister::lineControl), 0x1B);
    }
}

TEST(UartRegisters, FifoControlTakesEffectOnlyWhereThereIsAFifo) {
    struct Case {
        UartKind kind;
        std::uint8_t fifoControl;
        std::uint8_t inForce;
        std::uint8_t fifoBits;
    };
    const Case cases[] = {
        {UartKind::uart8250B, 0xC1, 0x00, 0x00},
        {UartKind::uart16450, 0xC1, 0x00, 0x00},
        {UartKind::uart16550, 0xC1, 0xC1, 0x80},
        {UartKind::uart16550A, 0xC1, 0xC1, 0xC0},
        {UartKind::uart16550A, 0x81, 0x81, 0xC0},
        {UartKind::uart16550A, 0x01, 0x01, 0xC0},
        // Without the enable bit the FIFO is off and the level is not taken.
        {UartKind::uart16550A, 0xC0, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " FCR " + std::to_string(c.fifoControl));
        TestMachine machine;
        Uart8250& uart = machine.addUart(0, c.kind);
        writeRegister(UartRegister::interruptId, c.fifoControl);
        EXPECT_EQ(uart.fifoControl(), c.inForce);
        EXPECT_EQ(readRegister(UartRegister::interruptId), iirNonePending | c.fifoBits);
    }
}

TEST(UartRegisters, ReceiveClearDropsWhatTheFifoHolds) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0, UartKind::uart16550A);
    writeRegister(UartRegister::interruptId, 0xC1);
    receiveText(uart, "0123456789abcdefXY");  // 16 for the FIFO, two behind them
    writeRegister(UartRegister::interruptId, 0xC1 | fcrClearReceive);
    EXPECT_EQ(uart.fifoControl(), 0xC1);
    EXPECT_EQ(readRegister(UartRegister::data), 'X');
    EXPECT_EQ(readRegister(UartRegister::data), 'Y');
    EXPECT_EQ(readRegister(UartRegister::lineStatus) & lsrDataReady, 0);
}

TEST(UartRegisters, DivisorLatchRoundTripLeavesDataAndEnableAlone) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    writeRegister(UartRegister::interruptEnable, ierReceived | ierLineStatus);
    receiveText(uart, "R");

    writeRegister(UartRegister::lineControl, lcrDivisorLatch | 0x1B);
    writeRegister(UartRegister::data, 0x80);  // 300 baud: divisor 0180h
    writeRegister(UartRegister::interruptEnable, 0x01);
    EXPECT_EQ(readRegister(UartRegister::data), 0x80);
    EXPECT_EQ(readRegister(UartRegister::interruptEnable), 0x01);
    writeRegister(UartRegister::lineControl, 0x1B);

    EXPECT_EQ(uart.lineSettings().divisor, 0x0180);
    EXPECT_EQ(uart.lineSettings().lineControl, 0x1B);
    EXPECT_EQ(uart.transmitPending(), 0u) << "the divisor write sent nothing";
    EXPECT_EQ(readRegister(UartRegister::interruptEnable), ierReceived | ierLineStatus);
    EXPECT_EQ(readRegister(UartRegister::data), 'R') << "the divisor read took no byte";
}

// All four causes at once are reported highest first, each until what clears it.
TEST(UartInterrupts, CausesAreReportedByPriorityAndClearedByTheirReads) {
    for (UartKind kind : {UartKind::uart16450, UartKind::uart16550A}) {
        SCOPED_TRACE(kindName(kind));
        TestMachine machine;
        Uart8250& uart = machine.addUart(0, kind);
        std::uint8_t fifo = 0;
        if (kind == UartKind::uart16550A) {
            writeRegister(UartRegister::interruptId, 0xC1);
            fifo = 0xC0;
        }
        uart.injectLineError(lsrFramingError);
        receiveText(uart, "A");
        uart.setModemInputs({.cts = true});
        writeRegister(UartRegister::interruptEnable,
                      ierReceived | ierTransmitEmpty | ierLineStatus | ierModemStatus);

        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirLineStatus);
        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirLineStatus)
            << "identification alone does not clear line status";
        EXPECT_EQ(readRegister(UartRegister::lineStatus),
                  lsrDataReady | lsrFramingError | lsrTransmitEmpty | lsrTransmitterIdle);
        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirReceived);
        EXPECT_EQ(readRegister(UartRegister::data), 'A');
        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirTransmitEmpty);
        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirModemStatus)
            << "the transmit cause is cleared by the identification that reported it";
        EXPECT_EQ(readRegister(UartRegister::modemStatus), msrCts | msrCtsChanged);
        EXPECT_EQ(readRegister(UartRegister::interruptId), fifo | iirNonePending);
    }
}

TEST(UartInterrupts, TransmitEmptyIsArmedByAWriteOrByEnablingIt) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    // Pending but not enabled: not reported, and not lost either.
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirNonePending);
    writeRegister(UartRegister::interruptEnable, ierTransmitEmpty);
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirTransmitEmpty);
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirNonePending);

    // A write clears it, and the byte leaves the register at once: armed again.
    writeRegister(UartRegister::data, 'x');
    EXPECT_EQ(readRegister(UartRegister::lineStatus), lsrTransmitEmpty | lsrTransmitterIdle);
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirTransmitEmpty);
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirNonePending);

    // Switching the enable off and on again, as the driver does on its way out
    // of the interrupt, raises it once more.
    writeRegister(UartRegister::interruptEnable, 0);
    writeRegister(UartRegister::interruptEnable, ierTransmitEmpty);
    EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirTransmitEmpty);
    EXPECT_EQ(takeAll(uart), bytesOf("x"));
}

TEST(UartInterrupts, LineOnlyWithAnEnabledCauseAndOut2) {
    struct Case {
        std::uint8_t enable;
        std::uint8_t modemControl;
        bool dataWaiting;
        bool line;
    };
    const Case cases[] = {
        {ierReceived, mcrOut2, true, true},
        {ierReceived, mcrDataTerminalReady | mcrRequestToSend | mcrOut1, true, false},
        {ierLineStatus | ierModemStatus, mcrOut2, true, false},  // data is not enabled
        {ierReceived, mcrOut2, false, false},
        {0, mcrOut2 | mcrDataTerminalReady, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IER " << int(c.enable) << " MCR " << int(c.modemControl)
                                        << (c.dataWaiting ? " data" : ""));
        TestMachine machine;
        Uart8250& uart = machine.addUart(0);
        if (c.dataWaiting) {
            receiveText(uart, "z");
        }
        writeRegister(UartRegister::interruptEnable, c.enable);
        writeRegister(UartRegister::modemControl, c.modemControl);
        EXPECT_EQ(uart.interruptLine(), c.line);
    }
}

TEST(UartLineErrors, EachErrorComesWithItsByteAndIsClearedByReadingLineStatus) {
    for (std::uint8_t error : {lsrOverrun, lsrParityError, lsrFramingError}) {
        SCOPED_TRACE(int(error));
        TestMachine machine;
        Uart8250& uart = machine.addUart(0);
        writeRegister(UartRegister::interruptEnable, ierLineStatus);
        writeRegister(UartRegister::modemControl, mcrOut2);
        receiveText(uart, "A");
        uart.injectLineError(error);
        receiveText(uart, "BC");

        // 'A' is clean; the error shows once 'B' is in the receive register.
        EXPECT_FALSE(uart.interruptLine());
        EXPECT_EQ(readRegister(UartRegister::lineStatus) & 0x1F, lsrDataReady);
        EXPECT_EQ(readRegister(UartRegister::data), 'A');
        EXPECT_TRUE(uart.interruptLine());
        EXPECT_EQ(readRegister(UartRegister::interruptId), iirLineStatus);
        // Sticky: reading the byte does not clear it, reading line status does.
        EXPECT_EQ(readRegister(UartRegister::data), 'B');
        EXPECT_EQ(readRegister(UartRegister::lineStatus) & 0x1F, lsrDataReady | error);
        EXPECT_EQ(readRegister(UartRegister::lineStatus) & 0x1F, lsrDataReady);
        EXPECT_FALSE(uart.interruptLine());
        EXPECT_EQ(readRegister(UartRegister::data), 'C');
        EXPECT_EQ(readRegister(UartRegister::lineStatus) & 0x1F, 0);
    }
}

TEST(UartLineErrors, BreakShowsAtOnce) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    writeRegister(UartRegister::interruptEnable, ierLineStatus);
    uart.injectLineError(lsrBreak);
    EXPECT_EQ(readRegister(UartRegister::interruptId), iirLineStatus);
    EXPECT_EQ(readRegister(UartRegister::lineStatus),
              lsrBreak | lsrTransmitEmpty | lsrTransmitterIdle);
    EXPECT_EQ(readRegister(UartRegister::interruptId), iirNonePending);
}

TEST(UartModem, InputChangesSetChangeBitsUntilModemStatusIsRead) {
    struct Case {
        const char* what;
        UartModemInputs from, to;
        std::uint8_t status;  // first read after the change
    };
    const Case cases[] = {
        {"all rise",
         {},
         {.cts = true, .dsr = true, .dcd = true},
         msrCts | msrDsr | msrDcd | msrCtsChanged | msrDsrChanged | msrDcdChanged},
        {"carrier drops",
         {.cts = true, .dsr = true, .dcd = true},
         {.cts = true, .dsr = true},
         msrCts | msrDsr | msrDcdChanged},
        {"CTS falls", {.cts = true}, {}, msrCtsChanged},
        {"ring starts", {}, {.ring = true}, msrRing},  // no change bit on the leading edge
        {"ring ends", {.ring = true}, {}, msrRingEnded},
        {"nothing changes", {.dsr = true}, {.dsr = true}, msrDsr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        Uart8250& uart = machine.addUart(0);
        uart.setModemInputs(c.from);
        readRegister(UartRegister::modemStatus);
        writeRegister(UartRegister::interruptEnable, ierModemStatus);
        uart.setModemInputs(c.to);
        bool changed = (c.status & 0x0F) != 0;
        EXPECT_EQ(readRegister(UartRegister::interruptId),
                  changed ? iirModemStatus : iirNonePending);
        EXPECT_EQ(readRegister(UartRegister::modemStatus), c.status);
        EXPECT_EQ(readRegister(UartRegister::modemStatus), c.status & 0xF0);
        EXPECT_EQ(readRegister(UartRegister::interruptId), iirNonePending);
    }
}

TEST(UartModem, OutputsBreakAndLineSettingsFollowTheRegisters) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    writeRegister(UartRegister::modemControl, mcrDataTerminalReady | mcrOut2);
    UartModemOutputs outputs = uart.modemOutputs();
    EXPECT_TRUE(outputs.dtr);
    EXPECT_FALSE(outputs.rts);
    EXPECT_FALSE(outputs.out1);
    EXPECT_TRUE(outputs.out2);

    // The one look tells what the four looks tell.
    auto viewAgrees = [&uart] {
        const UartLineView view = uart.lineView();
        EXPECT_EQ(view.outputs, uart.modemOutputs());
        EXPECT_EQ(view.settings.divisor, uart.lineSettings().divisor);
        EXPECT_EQ(view.settings.lineControl, uart.lineSettings().lineControl);
        EXPECT_EQ(view.breakOn, uart.breakOn());
        EXPECT_EQ(view.breaksStarted, uart.breaksStarted());
    };
    viewAgrees();

    writeRegister(UartRegister::lineControl, 0x1B | lcrBreak | lcrDivisorLatch);
    writeRegister(UartRegister::data, 0x30);
    writeRegister(UartRegister::lineControl, 0x1B | lcrBreak);
    EXPECT_TRUE(uart.breakOn());
    EXPECT_EQ(uart.lineSettings().lineControl, 0x1B | lcrBreak);
    EXPECT_EQ(uart.lineView().settings.divisor, 0x30);
    viewAgrees();
    writeRegister(UartRegister::lineControl, 0x1B);
    EXPECT_FALSE(uart.breakOn());
    // A break over before anyone looked is still counted.
    EXPECT_EQ(uart.breaksStarted(), 1u);
    viewAgrees();
}

TEST(UartLine, FullIncomingQueueRefusesBytesAndLosesNone) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    std::vector<std::uint8_t> sent(Uart8250::lineQueueSize + 10);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    EXPECT_EQ(uart.receive(sent.data(), sent.size()), Uart8250::lineQueueSize);
    EXPECT_EQ(uart.receiveRoom(), 0u);
    EXPECT_EQ(uart.receive(sent.data() + Uart8250::lineQueueSize, 10), 0u);

    std::vector<std::uint8_t> got;
    got.push_back(readRegister(UartRegister::data));
    EXPECT_EQ(uart.receiveRoom(), 1u);
    std::size_t next = Uart8250::lineQueueSize;
    EXPECT_EQ(uart.receive(sent.data() + next, sent.size() - next), 1u);
    ++next;
    EXPECT_EQ(uart.receive(sent.data() + next, sent.size() - next), 0u);
    // The wire hands over the rest as room appears.
    while (readRegister(UartRegister::lineStatus) & lsrDataReady) {
        got.push_back(readRegister(UartRegister::data));
        next += uart.receive(sent.data() + next, sent.size() - next);
    }
    EXPECT_EQ(got, sent);
}

TEST(UartLine, FullOutgoingQueueHoldsTheTransmitInterruptAndKeepsEveryByte) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    writeRegister(UartRegister::interruptEnable, ierTransmitEmpty);
    writeRegister(UartRegister::modemControl, mcrOut2);
    std::vector<std::uint8_t> written;
    auto send = [&](std::uint8_t byte) {
        writeRegister(UartRegister::data, byte);
        written.push_back(byte);
    };
    for (std::size_t i = 0; i + 1 < Uart8250::lineQueueSize; ++i) {
        send(static_cast<std::uint8_t>(i));
    }
    EXPECT_TRUE(uart.interruptLine()) << "one byte of room left";
    send(0x42);
    EXPECT_FALSE(uart.interruptLine()) << "the wire has not kept up";
    EXPECT_EQ(readRegister(UartRegister::interruptId), iirNonePending);
    // The register stays empty, so code that waits for it goes on, and what
    // it writes then (an XOFF, an XON) is kept beyond the bound.
    EXPECT_EQ(readRegister(UartRegister::lineStatus) & lsrTransmitEmpty, lsrTransmitEmpty);
    send(0x13);
    send(0x11);
    EXPECT_EQ(uart.transmitPending(), Uart8250::lineQueueSize + 2);
    EXPECT_FALSE(uart.interruptLine());

    std::vector<std::uint8_t> wire(2);
    ASSERT_EQ(uart.takeTransmitted(wire.data(), 2), 2u);
    EXPECT_FALSE(uart.interruptLine()) << "back to the bound, still full";
    wire.resize(3);
    ASSERT_EQ(uart.takeTransmitted(wire.data() + 2, 1), 1u);
    EXPECT_TRUE(uart.interruptLine()) << "room again: the held interrupt comes";
    EXPECT_EQ(readRegister(UartRegister::interruptId), iirTransmitEmpty);
    std::vector<std::uint8_t> rest = takeAll(uart);
    wire.insert(wire.end(), rest.begin(), rest.end());
    EXPECT_EQ(wire, written);
}

// The hook wakes the host's device thread: it must come for everything that
// gives the line side work or raises the interrupt, and not for idle reads.
// The counts a host goes by to tell whether a handler did something the
// program above the driver may be waiting for.
TEST(UartLine, DriverActivityCountsWhatADriverPassesOn) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    using Activity = Uart8250::DriverActivity;
    struct Step {
        const char* what;
        std::function<void()> act;
        int taken;  // what the counts grow by
        int sent;
    };
    const Step steps[] = {
        {"a received byte read",
         [&] {
             receiveText(uart, "x");
             readRegister(UartRegister::data);
         },
         1, 0},
        {"the receive register read empty", [] { readRegister(UartRegister::data); }, 0, 0},
        {"a byte written to start sending", [] { writeRegister(UartRegister::data, 'y'); }, 0, 0},
        {"a byte written in answer to the transmit interrupt",
         [] {
             writeRegister(UartRegister::interruptEnable, ierTransmitEmpty);
             EXPECT_EQ(readRegister(UartRegister::interruptId) & 0x0F, iirTransmitEmpty);
             writeRegister(UartRegister::data, 'z');
             writeRegister(UartRegister::interruptEnable, 0);
         },
         0, 1},
        {"the modem status read", [] { readRegister(UartRegister::modemStatus); }, 1, 0},
        {"line status without an error", [] { readRegister(UartRegister::lineStatus); }, 0, 0},
        {"line status with an error",
         [&] {
             uart.injectLineError(lsrBreak);
             readRegister(UartRegister::lineStatus);
         },
         1, 0},
        {"the divisor latch written",
         [] {
             writeRegister(UartRegister::lineControl, lcrDivisorLatch);
             writeRegister(UartRegister::data, 6);
             writeRegister(UartRegister::lineControl, 0x03);
         },
         0, 0},
    };
    for (const Step& step : steps) {
        const Activity before = uart.driverActivity();
        step.act();
        const Activity after = uart.driverActivity();
        EXPECT_EQ(after.taken - before.taken, static_cast<std::uint32_t>(step.taken)) << step.what;
        EXPECT_EQ(after.sent - before.sent, static_cast<std::uint32_t>(step.sent)) << step.what;
    }
    writeRegister(UartRegister::interruptEnable, ierTransmitEmpty);
    EXPECT_TRUE(uart.driverActivity().transmitInterruptOn);
    writeRegister(UartRegister::interruptEnable, ierReceived);
    EXPECT_FALSE(uart.driverActivity().transmitInterruptOn);
}

TEST(UartLine, ActivityHookComesForWorkAndRisingInterrupts) {
    struct Case {
        const char* what;
        std::function<void(Uart8250&)> prepare;
        std::function<void(Uart8250&)> act;
        bool activity;
    };
    const std::vector<Case> cases = {
        {"byte to send", nullptr, [](Uart8250&) { writeRegister(UartRegister::data, 'a'); }, true},
        {"DTR raised", nullptr,
         [](Uart8250&) { writeRegister(UartRegister::modemControl, mcrDataTerminalReady); }, true},
        {"loop bit only", nullptr,
         [](Uart8250&) { writeRegister(UartRegister::modemControl, mcrLoop); }, false},
        {"format changed", nullptr,
         [](Uart8250&) { writeRegister(UartRegister::lineControl, 0x1A); }, true},
        {"divisor latch opened", nullptr,
         [](Uart8250&) { writeRegister(UartRegister::lineControl, 0x03 | lcrDivisorLatch); },
         false},
        {"divisor changed",
         [](Uart8250&) { writeRegister(UartRegister::lineControl, 0x03 | lcrDivisorLatch); },
         [](Uart8250&) { writeRegister(UartRegister::data, 6); }, true},
        {"room to receive again",
         [](Uart8250& uart) {
             std::vector<std::uint8_t> fill(Uart8250::lineQueueSize, 'f');
             uart.receive(fill.data(), fill.size());
         },
         [](Uart8250&) { readRegister(UartRegister::data); }, true},
        {"byte read, queue not full", [](Uart8250& uart) { receiveText(uart, "ab"); },
         [](Uart8250&) { readRegister(UartRegister::data); }, false},
        {"enable with a cause pending",
         [](Uart8250& uart) {
             receiveText(uart, "a");
             writeRegister(UartRegister::modemControl, mcrOut2);
         },
         [](Uart8250&) { writeRegister(UartRegister::interruptEnable, ierReceived); }, true},
        {"byte arrives, enabled",
         [](Uart8250&) {
             writeRegister(UartRegister::modemControl, mcrOut2);
             writeRegister(UartRegister::interruptEnable, ierReceived);
         },
         [](Uart8250& uart) { receiveText(uart, "a"); }, true},
        {"byte arrives, OUT2 off",
         [](Uart8250&) { writeRegister(UartRegister::interruptEnable, ierReceived); },
         [](Uart8250& uart) { receiveText(uart, "a"); }, false},
        {"status reads", nullptr,
         [](Uart8250&) {
             readRegister(UartRegister::lineStatus);
             readRegister(UartRegister::modemStatus);
             readRegister(UartRegister::interruptId);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine machine;
        Uart8250& uart = machine.addUart(0);
        if (c.prepare) {
            c.prepare(uart);
        }
        int calls = 0;
        uart.setActivityHook([&calls] { ++calls; });
        c.act(uart);
        EXPECT_EQ(calls > 0, c.activity);
    }
}

// Handlers and critical sections make their accesses holding the interrupt
// flag, and those take the UART's quick paths: each answers, changes the
// interrupt line and calls the hook as the same access from outside does.
TEST(UartRegisters, AnAccessHoldingTheFlagActsAsOneWithout) {
    auto run = [](bool holding) {
        TestMachine machine;
        Uart8250& uart = machine.addUart(0, UartKind::uart16550A);
        int calls = 0;
        uart.setActivityHook([&calls] { ++calls; });
        std::vector<int> trace;
        auto step = [&](const std::function<int()>& access) {
            const InterruptState previous = holding ? disableInterrupts() : InterruptState{};
            const int value = access();
            if (holding) {
                restoreInterrupts(previous);
            }
            trace.insert(trace.end(), {value, calls, uart.interruptLine() ? 1 : 0});
        };
        auto in = [&](UartRegister reg) { step([reg] { return int{readRegister(reg)}; }); };
        auto out = [&](UartRegister reg, std::uint8_t value) {
            step([reg, value] {
                writeRegister(reg, value);
                return -1;
            });
        };
        using R = UartRegister;
        out(R::interruptId, fcrEnable | fcrTrigger4);
        out(R::modemControl, mcrOut2 | mcrDataTerminalReady | mcrRequestToSend);
        out(R::interruptEnable, 0x0F);
        in(R::interruptId);  // transmit register empty, acknowledged
        in(R::interruptId);
        out(R::data, 'a');
        out(R::interruptEnable, 0x0F);  // as it stands
        in(R::interruptId);
        in(R::lineStatus);
        out(R::interruptEnable, ierReceived | ierLineStatus);
        step([&] {
            uart.injectLineError(lsrParityError);
            receiveText(uart, "xy");
            return -1;
        });
        in(R::interruptId);  // line status
        in(R::lineStatus);
        in(R::lineStatus);
        in(R::interruptId);  // received data
        in(R::data);
        in(R::data);
        in(R::data);  // empty: the last byte again
        in(R::interruptId);
        step([&] {
            std::vector<std::uint8_t> fill(Uart8250::lineQueueSize, 'f');
            return static_cast<int>(uart.receive(fill.data(), fill.size()));
        });
        in(R::data);  // room to receive again
        step([&] {
            uart.setModemInputs({.cts = true, .dsr = false, .ring = false, .dcd = true});
            return -1;
        });
        in(R::interruptId);  // still received data, above modem status
        out(R::interruptId, fcrEnable | fcrClearReceive);
        out(R::interruptEnable, ierModemStatus);
        in(R::interruptId);
        in(R::modemStatus);
        in(R::modemStatus);
        out(R::lineControl, 0x03 | lcrDivisorLatch);
        out(R::data, 6);
        out(R::interruptEnable, 0);
        in(R::data);
        in(R::interruptEnable);
        out(R::lineControl, 0x1B);
        in(R::lineControl);
        out(R::scratch, 0x5A);
        in(R::scratch);
        out(R::modemControl, mcrOut2);
        in(R::modemControl);
        return std::pair{trace, calls};
    };
    const auto [held, heldCalls] = run(true);
    const auto [free, freeCalls] = run(false);
    EXPECT_EQ(held, free);
    EXPECT_GT(freeCalls, 3) << "the script's accesses call the hook";
}

// The UART's state is guarded by the interrupt flag: what a critical section
// reads of it holds until the section ends, whatever the line side does
// meanwhile on another thread, and the line side's change shows after it.
TEST(UartLine, TheLineSideWaitsForACriticalSectionElsewhere) {
    TestMachine machine;
    Uart8250& uart = machine.addUart(0);
    const InterruptState previous = disableInterrupts();
    std::atomic<bool> received{false};
    std::thread line([&] {
        receiveText(uart, "a");
        received.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(received.load());
    EXPECT_EQ(readRegister(UartRegister::lineStatus) & lsrDataReady, 0);
    restoreInterrupts(previous);
    line.join();
    EXPECT_TRUE(received.load());
    EXPECT_NE(readRegister(UartRegister::lineStatus) & lsrDataReady, 0);
    EXPECT_EQ(readRegister(UartRegister::data), 'a');
}

}  // namespace
