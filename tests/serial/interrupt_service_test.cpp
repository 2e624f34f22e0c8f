// The serial interrupt, the ring buffers and flow control, driven from the
// caller's end of the wire.
#include "serial/interrupt_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/serial/serial_fixture.h"
#include "tests/support/end_of_interrupt_spy.h"

namespace {

using interruptService::flowOff;
using interruptService::flowReceiveHeld;
using interruptService::flowRunning;
using interruptService::flowTransmitHeld;
using interruptService::hwFlowCtsAllowsLow;
using interruptService::hwFlowDsrAllowsLow;
using interruptService::hwFlowHoldWithDtr;
using interruptService::hwFlowHoldWithRts;
using interruptService::hwFlowWatchCts;
using interruptService::hwFlowWatchDsr;
using interruptService::swFlowReceive;
using interruptService::swFlowTransmit;
using interruptService::txHeldByLines;
using interruptService::txHeldByXoffChar;
using interruptService::txNotHeld;

constexpr char xonChar = 0x11;
constexpr char xoffChar = 0x13;

class InterruptServiceTest : public SerialTest {
protected:
    // COM1 with a UART of `kind`, open with the given buffer sizes.
    ComPort* openCom1(UartKind kind = UartKind::uart16550A, std::uint16_t inSize = 256,
                      std::uint16_t outSize = 256) {
        uart = &machine.addUart(0, kind);
        return openCom(0, inSize, outSize);
    }

    Uart8250* uart = nullptr;
};

// Stands between the bus and a UART and notes every register write.
class WriteSpy : public IoDevice {
public:
    explicit WriteSpy(Uart8250& uart) : uart_(uart) {}
    std::uint8_t read(std::uint16_t port) override { return uart_.read(port); }
    void write(std::uint16_t port, std::uint8_t value) override {
        writes.push_back({static_cast<UartRegister>((port - uart_.base()) & 7), value});
        uart_.write(port, value);
    }
    struct Write {
        UartRegister reg;
        std::uint8_t value;
    };
    std::vector<Write> writes;

private:
    Uart8250& uart_;
};

// --- Receiving ------------------------------------------------------------------------

TEST_F(InterruptServiceTest, ReceivesInOrderWithAndWithoutFifo) {
    struct Case {
        UartKind kind;
        std::uint8_t fifoControl;  // written before the open
    };
    const Case cases[] = {{UartKind::uart8250B, 0},
                          {UartKind::uart16450, 0},
                          {UartKind::uart16550A, 0},
                          {UartKind::uart16550A, fcrEnable | 0xC0}};
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.kind) << " fifo " << int(c.fifoControl));
        Uart8250& u = machine.addUart(0, c.kind);
        pokeRegister(com1Base, UartRegister::interruptId, c.fifoControl);
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(u.receive(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                  text.size());
        // One interrupt serves every character that is waiting.
        EXPECT_EQ(machine.interrupts(), 1);
        EXPECT_EQ(port->inCount.load(), text.size());
        EXPECT_EQ(machine.pc.pic.firstInService(), 0) << "end of interrupt given";
        EXPECT_EQ(takeAll(port), text);
        EXPECT_EQ(portStatus, statusOk);
        closePort(port);
        machine.pc.io.detach(&u);
    }
}

TEST_F(InterruptServiceTest, ReceiveBufferWrapsAround) {
    ComPort* port = openCom1(UartKind::uart16450, 10);
    ASSERT_NE(port, nullptr);
    std::string got;
    send(*uart, "abcdefg");
    for (int i = 0; i < 5; ++i) {
        std::uint8_t c;
        getChar(port, c);
        got += static_cast<char>(c);
    }
    send(*uart, "hijklmn");
    EXPECT_EQ(port->inCount.load(), 9);
    got += takeAll(port);
    EXPECT_EQ(got, "abcdefghijklmn");
    EXPECT_EQ(port->rxLost.load(), 0);
}

TEST_F(InterruptServiceTest, FloodFillsTheBufferCountsWhatIsLostAndWritesNoFurther) {
    for (UartKind kind : {UartKind::uart16450, UartKind::uart16550A}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Uart8250& u = machine.addUart(0, kind);
        pokeRegister(com1Base, UartRegister::interruptId,
                     kind == UartKind::uart16550A ? fcrEnable : 0);
        ComPort* port = openCom(0, 64);
        ASSERT_NE(port, nullptr);
        std::string flood;
        for (int i = 0; i < 10000; ++i) {
            flood += static_cast<char>('0' + i % 64);
        }
        send(u, flood);
        EXPECT_EQ(port->inCount.load(), 64);
        EXPECT_EQ(port->rxLost.load(), 10000 - 64);
        std::uint8_t c;
        getChar(port, c);
        EXPECT_EQ(c, '0');
        EXPECT_EQ(portStatus, statusBufferFull + warningClass);
        EXPECT_EQ(port->rxLost.load(), 0);
        EXPECT_EQ(takeAll(port), flood.substr(1, 63));
        closePort(port);
        machine.pc.io.detach(&u);
    }
}

TEST_F(InterruptServiceTest, GetCharReportsTheFirstLineErrorAndClearsThemAll) {
    struct Case {
        std::uint8_t errors;
        std::uint16_t status;
    };
    const Case cases[] = {
        {lsrOverrun | lsrFramingError, statusOverrun + warningClass},
        {lsrOverrun | lsrParityError | lsrFramingError, statusOverrun + warningClass},
        {lsrParityError | lsrFramingError, statusParity + warningClass},
        {lsrFramingError, statusFraming + warningClass},
        {0, statusOk},
    };
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.errors));
        hookCodes().clear();
        uart->injectLineError(c.errors);
        send(*uart, "xy");
        std::uint8_t ch = 0;
        getChar(port, ch);
        EXPECT_EQ(ch, 'x') << "the character comes with its error";
        EXPECT_EQ(portStatus, c.status);
        EXPECT_EQ(port->lsrShadow.load() & (lsrOverrun | lsrParityError | lsrFramingError), 0);
        EXPECT_EQ(hookCodes(),
                  c.status ? std::vector<std::uint16_t>{c.status} : std::vector<std::uint16_t>{});
        getChar(port, ch);
        EXPECT_EQ(ch, 'y');
        EXPECT_EQ(portStatus, statusOk) << "reported once";
    }
}

TEST_F(InterruptServiceTest, LostCharactersAreReportedOnceAfterLineErrors) {
    ComPort* port = openCom1(UartKind::uart16450, 10);
    ASSERT_NE(port, nullptr);
    uart->injectLineError(lsrParityError);
    send(*uart, "0123456789ABC");
    EXPECT_EQ(port->rxLost.load(), 3);
    std::uint8_t c;
    getChar(port, c);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(portStatus, statusParity + warningClass) << "the line error goes first";
    getChar(port, c);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(portStatus, statusBufferFull + warningClass);
    getChar(port, c);
    EXPECT_EQ(c, '2');
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(hookCodes(), (std::vector<std::uint16_t>{statusParity + warningClass,
                                                       statusBufferFull + warningClass}));
}

TEST_F(InterruptServiceTest, ReadingTooFarAnswersFFAndBufferEmpty) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    std::uint8_t c = 0;
    getChar(port, c);
    EXPECT_EQ(c, 0xFF);
    EXPECT_EQ(portStatus, statusBufferEmpty);
    EXPECT_EQ(hookCodes(), std::vector<std::uint16_t>{statusBufferEmpty + warningClass});

    send(*uart, "ab");
    for (std::uint16_t position : {0, 3, 100}) {
        SCOPED_TRACE(position);
        c = 0;
        portOps.peekChar(port, c, static_cast<std::uint16_t>(position));
        EXPECT_EQ(c, 0xFF);
        EXPECT_EQ(portStatus, statusBufferEmpty);
    }
    EXPECT_EQ(port->inCount.load(), 2);
}

TEST_F(InterruptServiceTest, PeekCharCopiesWithoutTakingAcrossTheWrap) {
    ComPort* port = openCom1(UartKind::uart16450, 10);
    ASSERT_NE(port, nullptr);
    send(*uart, "12345678");
    for (int i = 0; i < 6; ++i) {
        std::uint8_t c;
        getChar(port, c);
    }
    send(*uart, "9abcdef");  // the tail is at position 6, the head wraps
    const std::string expected = "789abcdef";
    for (std::size_t position = 1; position <= expected.size(); ++position) {
        std::uint8_t c = 0;
        portOps.peekChar(port, c, static_cast<std::uint16_t>(position));
        EXPECT_EQ(portStatus, statusOk);
        EXPECT_EQ(c, expected[position - 1]) << "position " << position;
    }
    EXPECT_EQ(takeAll(port), expected);
}

// --- XON/XOFF ---------------------------------------------------------------------------

TEST_F(InterruptServiceTest, XoffGoesOutOnceAtTheStopCountAndXonBelowResume) {
    ComPort* port = openCom1(UartKind::uart16450, 200);
    ASSERT_NE(port, nullptr);
    portOps.setSoftwareFlow(port, true, 100, 50, swFlowReceive);
    ASSERT_EQ(portStatus, statusOk);
    EXPECT_EQ(portOps.softwareFlowState(port), flowRunning);

    send(*uart, std::string(100, 'a'));
    EXPECT_EQ(sent(*uart), "");
    send(*uart, "b");  // the 101st: the count is 100 before it is stored
    EXPECT_EQ(sent(*uart), std::string(1, xoffChar));
    EXPECT_EQ(port->inCount.load(), 101);
    send(*uart, "ccccc");
    EXPECT_EQ(sent(*uart), "") << "XOFF only once";
    EXPECT_EQ(portOps.softwareFlowState(port), flowReceiveHeld);

    std::uint8_t c;
    while (port->inCount > 50) {
        getChar(port, c);
    }
    EXPECT_EQ(sent(*uart), "") << "50 left is not below 50";
    getChar(port, c);
    EXPECT_EQ(sent(*uart), std::string(1, xonChar));
    EXPECT_EQ(portOps.softwareFlowState(port), flowRunning);
    getChar(port, c);
    EXPECT_EQ(sent(*uart), "");
}

TEST_F(InterruptServiceTest, ThresholdsAbove32767StillWaitForTheCount) {
    ComPort* port = openCom1(UartKind::uart16550A, 40000);
    ASSERT_NE(port, nullptr);
    setRts(port, true);
    portOps.setSoftwareFlow(port, true, 33000, 32800, swFlowReceive);
    ASSERT_EQ(portStatus, statusOk);
    portOps.setHardwareFlow(port, true, 33000, 32800, hwFlowHoldWithRts);
    ASSERT_EQ(portStatus, statusOk);

    send(*uart, std::string(33000, 'z'));
    EXPECT_EQ(port->inCount.load(), 33000);
    EXPECT_EQ(sent(*uart), "");
    EXPECT_TRUE(uart->modemOutputs().rts);

    send(*uart, "!");
    EXPECT_EQ(sent(*uart), std::string(1, xoffChar));
    EXPECT_FALSE(uart->modemOutputs().rts);
    EXPECT_EQ(portOps.hardwareFlowState(port), flowReceiveHeld);

    std::uint8_t c;
    while (port->inCount > 32800) {
        getChar(port, c);
    }
    EXPECT_EQ(sent(*uart), "");
    EXPECT_FALSE(uart->modemOutputs().rts);
    getChar(port, c);
    EXPECT_EQ(sent(*uart), std::string(1, xonChar));
    EXPECT_TRUE(uart->modemOutputs().rts);
    EXPECT_EQ(portOps.hardwareFlowState(port), flowRunning);
}

TEST_F(InterruptServiceTest, FlowCharactersAreStoredOnlyWithoutTransmitSideFlow) {
    struct Case {
        std::uint16_t mode;
        std::string stored;
    };
    const Case cases[] = {
        {0,
         "a\x13"
         "b\x11"
         "c"},
        {swFlowReceive,
         "a\x13"
         "b\x11"
         "c"},
        {swFlowTransmit, "abc"},
        {swFlowReceive | swFlowTransmit, "abc"},
    };
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        portOps.setSoftwareFlow(port, c.mode != 0, 100, 50, c.mode);
        send(*uart,
             "a\x13"
             "b\x11"
             "c");
        EXPECT_EQ(takeAll(port), c.stored);
    }
}

TEST_F(InterruptServiceTest, XoffHoldsTheTransmitterUntilXon) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    portOps.setSoftwareFlow(port, true, 0, 0, swFlowTransmit);
    ASSERT_EQ(portStatus, statusOk) << "thresholds matter only for the receive side";

    send(*uart, std::string(1, xoffChar));
    EXPECT_EQ(portOps.softwareFlowState(port), flowTransmitHeld);
    putText(port, "xy");
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "");
    EXPECT_EQ(port->txBlock, txHeldByXoffChar);
    EXPECT_EQ(port->outCount.load(), 2);

    send(*uart, std::string(1, xonChar));
    EXPECT_EQ(sent(*uart), "xy");
    EXPECT_EQ(port->txBlock, txNotHeld);
    EXPECT_EQ(portOps.softwareFlowState(port), flowRunning);
}

TEST_F(InterruptServiceTest, SetFlowCharsReleasesEvenWhenTheCharactersAreRefused) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    portOps.setSoftwareFlow(port, true, 100, 50, swFlowTransmit);
    send(*uart, std::string(1, xoffChar));
    putChar(port, 'q');
    ASSERT_EQ(sent(*uart), "");

    portOps.setFlowChars(port, 'A', 'A', true);
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "q");
    EXPECT_EQ(port->xonChar, xonChar);
    EXPECT_EQ(port->xoffChar, xoffChar);

    portOps.setFlowChars(port, 'A', 'B', false);
    send(*uart, "B");
    EXPECT_EQ(portOps.softwareFlowState(port), flowTransmitHeld);
    portOps.setFlowChars(port, 'C', 'D', false);
    EXPECT_EQ(portOps.softwareFlowState(port), flowTransmitHeld) << "no release asked for";
    send(*uart, "C");
    EXPECT_EQ(portOps.softwareFlowState(port), flowRunning);
    EXPECT_EQ(takeAll(port), "") << "the flow characters are never stored";
}

// --- Modem-line flow control -------------------------------------------------------------

TEST_F(InterruptServiceTest, CtsHoldsTheTransmitterUntilAModemStatusInterrupt) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    portOps.setHardwareFlow(port, true, 100, 50, hwFlowWatchCts);
    ASSERT_EQ(portStatus, statusOk);

    putText(port, "ok");
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "");
    EXPECT_EQ(port->txBlock, txHeldByLines);
    EXPECT_EQ(portOps.hardwareFlowState(port), flowTransmitHeld);

    uart->setModemInputs({.dsr = true});  // a change, but not of CTS
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "");
    EXPECT_EQ(portOps.hardwareFlowState(port), flowTransmitHeld);

    uart->setModemInputs({.cts = true, .dsr = true});
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "ok");
    EXPECT_EQ(port->txBlock, txNotHeld);
    EXPECT_EQ(portOps.hardwareFlowState(port), flowRunning);
    EXPECT_TRUE(port->txIdle.load());
    EXPECT_FALSE(port->txIntOn);
}

TEST_F(InterruptServiceTest, AllowingLevelsFollowTheLineOptions) {
    struct Case {
        std::uint16_t options;
        UartModemInputs inputs;
        bool sends;
    };
    const Case cases[] = {
        {hwFlowWatchCts, {.cts = true}, true},
        {hwFlowWatchCts | hwFlowCtsAllowsLow, {.cts = true}, false},
        {hwFlowWatchCts | hwFlowCtsAllowsLow, {}, true},
        {hwFlowWatchDsr, {.cts = true}, false},
        {hwFlowWatchDsr | hwFlowWatchCts, {.cts = true, .dsr = true}, true},
        {hwFlowWatchDsr | hwFlowDsrAllowsLow, {.cts = true}, true},
        // Holding the sender only: the transmitter is never held.
        {hwFlowHoldWithRts, {}, true},
    };
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        uart->setModemInputs(c.inputs);
        machine.interrupts();
        portOps.setHardwareFlow(port, true, 100, 50, c.options);
        putChar(port, 'x');
        machine.interrupts();
        EXPECT_EQ(sent(*uart), c.sends ? "x" : "");
        portOps.flushBuffers(port, false, true);
    }
}

TEST_F(InterruptServiceTest, ModemLinesHoldTheSenderAndGetCharReleasesIt) {
    struct Case {
        std::uint16_t options;
        bool dtrRunning, rtsRunning;
    };
    const Case cases[] = {
        {hwFlowHoldWithRts, false, true},
        {hwFlowHoldWithDtr, true, false},
        {hwFlowHoldWithDtr | hwFlowHoldWithRts, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Uart8250& u = machine.addUart(0);
        ComPort* port = openCom(0, 100);
        ASSERT_NE(port, nullptr);
        setModemLines(port, c.dtrRunning, c.rtsRunning);
        portOps.setHardwareFlow(port, true, 20, 10, c.options);
        ASSERT_EQ(portStatus, statusOk);

        send(u, std::string(20, 'r'));
        EXPECT_EQ(u.modemOutputs().dtr, c.dtrRunning);
        EXPECT_EQ(u.modemOutputs().rts, c.rtsRunning);
        send(u, "s");
        EXPECT_EQ(u.modemOutputs().dtr, false);
        EXPECT_EQ(u.modemOutputs().rts, false);
        EXPECT_EQ(portOps.hardwareFlowState(port), flowReceiveHeld);

        std::uint8_t ch;
        while (port->inCount > 10) {
            getChar(port, ch);
        }
        EXPECT_EQ(u.modemOutputs().dtr, false);
        EXPECT_EQ(u.modemOutputs().rts, false);
        getChar(port, ch);
        EXPECT_EQ(u.modemOutputs().dtr, c.dtrRunning);
        EXPECT_EQ(u.modemOutputs().rts, c.rtsRunning);
        EXPECT_EQ(portOps.hardwareFlowState(port), flowRunning);
        closePort(port);
        machine.pc.io.detach(&u);
    }
}

TEST_F(InterruptServiceTest, FlowSettingsRefuseBadArgumentsAndChangeNothing) {
    struct Case {
        bool hardware;
        std::uint16_t stopAt, resumeAt, options;
        std::uint16_t status;
    };
    const Case cases[] = {
        {true, 100, 50, 0, statusBadArgument + warningClass},
        {true, 9, 9, hwFlowWatchCts, statusBadSize + warningClass},
        {true, 257, 50, hwFlowWatchCts, statusBadSize + warningClass},
        {true, 100, 101, hwFlowWatchCts, statusBadSize + warningClass},
        {true, 100, 9, hwFlowWatchCts, statusBadSize + warningClass},
        {false, 257, 50, swFlowReceive, statusBadSize + warningClass},
        {false, 100, 101, swFlowReceive, statusBadSize + warningClass},
        {false, 9, 9, swFlowReceive | swFlowTransmit, statusBadSize + warningClass},
    };
    ComPort* port = openCom1(UartKind::uart16550A, 256);
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.hardware ? "hardware " : "software ") << c.stopAt
                                        << "/" << c.resumeAt << " options " << c.options);
        if (c.hardware) {
            portOps.setHardwareFlow(port, true, c.stopAt, c.resumeAt, c.options);
        } else {
            portOps.setSoftwareFlow(port, true, c.stopAt, c.resumeAt, c.options);
        }
        EXPECT_EQ(portStatus, c.status);
        EXPECT_EQ(portOps.hardwareFlowState(port), flowOff);
        EXPECT_EQ(portOps.softwareFlowState(port), flowOff);
    }
    // The limits themselves are allowed.
    portOps.setHardwareFlow(port, true, 256, 10, hwFlowWatchCts);
    EXPECT_EQ(portStatus, statusOk);
    portOps.setSoftwareFlow(port, true, 10, 10, swFlowReceive);
    EXPECT_EQ(portStatus, statusOk);
}

// --- Transmitting -----------------------------------------------------------------------

TEST_F(InterruptServiceTest, PutCharStartsTheTransmitterAndInterruptsSendTheRest) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    putText(port, "hello");
    EXPECT_EQ(sent(*uart), "h") << "an idle transmitter starts at once";
    EXPECT_FALSE(port->txIdle.load());
    EXPECT_TRUE(port->txIntOn);
    EXPECT_EQ(port->outCount.load(), 4);
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "ello");
    EXPECT_EQ(port->outCount.load(), 0);
    EXPECT_TRUE(port->txIdle.load());
    EXPECT_FALSE(port->txIntOn);
    EXPECT_EQ(peekRegister(com1Base, UartRegister::interruptEnable),
              ierReceived | ierLineStatus | ierModemStatus);

    putText(port, "again");
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "again");
}

TEST_F(InterruptServiceTest, StartTransmitWithNothingQueuedSendsNothing) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    portOps.startTransmit(port);
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "");
    EXPECT_EQ(port->outCount.load(), 0);
    EXPECT_TRUE(portOps.transmitReady(port));
}

TEST_F(InterruptServiceTest, FullTransmitBufferRefusesTheCharacter) {
    ComPort* port = openCom1(UartKind::uart16550A, 256, 10);
    ASSERT_NE(port, nullptr);
    portOps.setHardwareFlow(port, true, 100, 50, hwFlowWatchCts);  // CTS is low
    putText(port, "0123456789");
    EXPECT_FALSE(portOps.transmitReady(port));
    EXPECT_EQ(outputFree(port), 0);
    putChar(port, 'X');
    EXPECT_EQ(portStatus, statusBufferFull + warningClass);
    EXPECT_EQ(hookCodes(), std::vector<std::uint16_t>{statusBufferFull + warningClass});

    std::uint16_t inFree, outFree, inUsed, outUsed;
    bufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, 256);
    EXPECT_EQ(inUsed, 0);
    EXPECT_EQ(outFree, 0);
    EXPECT_EQ(outUsed, 10);

    uart->setModemInputs({.cts = true});
    machine.interrupts();
    EXPECT_EQ(sent(*uart), "0123456789") << "the refused character is not among them";
}

TEST_F(InterruptServiceTest, FlushBuffersEmptiesBothSidesAndPaysTheOwedXon) {
    ComPort* port = openCom1(UartKind::uart16450, 100);
    ASSERT_NE(port, nullptr);
    setRts(port, true);
    portOps.setSoftwareFlow(port, true, 20, 10, swFlowReceive);
    portOps.setHardwareFlow(port, true, 20, 10, hwFlowHoldWithRts);
    send(*uart, std::string(30, 'f'));
    ASSERT_EQ(sent(*uart), std::string(1, xoffChar));
    ASSERT_FALSE(uart->modemOutputs().rts);

    // The transmitter is busy with 'a' while 'b' waits behind it.
    putText(port, "ab");
    portOps.flushBuffers(port, true, true);
    EXPECT_EQ(port->inCount.load(), 0);
    EXPECT_FALSE(charReady(port));
    EXPECT_TRUE(uart->modemOutputs().rts);
    EXPECT_EQ(portOps.hardwareFlowState(port), flowRunning);
    EXPECT_EQ(portOps.softwareFlowState(port), flowRunning);
    machine.interrupts();
    EXPECT_EQ(sent(*uart), std::string("a") + xonChar);

    send(*uart, "new");
    EXPECT_EQ(takeAll(port), "new");
}

TEST_F(InterruptServiceTest, SecondControllerGetsItsEndOfInterruptFirst) {
    struct Case {
        std::uint8_t irq, vector;
        const char* log;  // controllers acknowledged, in order
    };
    const Case cases[] = {{10, 0x72, "second first "}, {5, 0x0D, "first "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.irq));
        uartDriverInit();
        Uart8250& u = machine.pc.addUart(UartKind::uart16550A, 0x2A0, c.irq);
        setPortResources(0, 0x2A0, c.irq, c.vector);
        outPort(picFirstMask, inPort(picFirstMask) | (1 << picCascadeIrq));
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        if (c.irq >= 8) {
            EXPECT_EQ(machine.pc.pic.secondMask() & (1 << (c.irq - 8)), 0);
            EXPECT_EQ(machine.pc.pic.firstMask() & (1 << picCascadeIrq), 0) << "cascade open";
        }
        {
            EndOfInterruptSpy spy(machine.pc);
            ASSERT_EQ(u.receive(reinterpret_cast<const std::uint8_t*>("k"), 1), 1u);
            EXPECT_EQ(machine.interrupts(), 1);
            EXPECT_EQ(spy.log, c.log);
        }
        EXPECT_EQ(machine.pc.pic.firstInService(), 0);
        EXPECT_EQ(machine.pc.pic.secondInService(), 0);
        EXPECT_EQ(takeAll(port), "k");
        closePort(port);
        if (c.irq >= 8) {
            EXPECT_NE(machine.pc.pic.secondMask() & (1 << (c.irq - 8)), 0) << "masked again";
        }
        machine.pc.io.detach(&u);
    }
}

TEST_F(InterruptServiceTest, The8250BKeepsItsInterruptEnableRegisterAtExit) {
    for (UartKind kind : {UartKind::uart8250B, UartKind::uart16450}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Uart8250& u = machine.addUart(0, kind);
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        WriteSpy spy(u);
        machine.pc.io.detach(&u);
        machine.pc.io.attach(com1Base, 8, &spy);

        ASSERT_EQ(u.receive(reinterpret_cast<const std::uint8_t*>("z"), 1), 1u);
        EXPECT_EQ(machine.interrupts(), 1);
        std::vector<std::uint8_t> enableWrites;
        for (const WriteSpy::Write& w : spy.writes) {
            if (w.reg == UartRegister::interruptEnable) {
                enableWrites.push_back(w.value);
            }
        }
        if (kind == UartKind::uart8250B) {
            EXPECT_TRUE(enableWrites.empty());
        } else {
            EXPECT_EQ(enableWrites,
                      (std::vector<std::uint8_t>{0, ierReceived | ierLineStatus | ierModemStatus}));
        }
        EXPECT_EQ(takeAll(port), "z");
        closePort(port);
        machine.pc.io.detach(&spy);
    }
}

// --- Modem status ---------------------------------------------------------------------------

TEST_F(InterruptServiceTest, ModemStatusKeepsChangeBitsExceptTheRingEdge) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(carrierDetect(port));

    uart->setModemInputs({.dcd = true});
    machine.interrupts();
    EXPECT_EQ(modemStatus(port), msrDcd | msrDcdChanged);
    EXPECT_TRUE(carrierDetect(port));
    EXPECT_EQ(modemStatus(port), msrDcd | msrDcdChanged) << "carrierDetect clears nothing";

    uart->setModemInputs({.cts = true, .dcd = true});
    machine.interrupts();
    EXPECT_EQ(modemStatus(port), msrDcd | msrCts | msrDcdChanged | msrCtsChanged);

    uart->setModemInputs({.cts = true, .ring = true, .dcd = true});
    uart->setModemInputs({.cts = true, .dcd = true});  // the ring ends
    machine.interrupts();
    EXPECT_EQ(modemStatus(port) & msrRingEnded, msrRingEnded);
    uart->setModemInputs({.cts = true, .dsr = true, .dcd = true});
    machine.interrupts();
    EXPECT_EQ(modemStatus(port),
              msrDcd | msrCts | msrDsr | msrDcdChanged | msrCtsChanged | msrDsrChanged);

    EXPECT_EQ(readModemStatus(port, 0xF0) & 0x0F, msrDcdChanged | msrCtsChanged | msrDsrChanged);
    EXPECT_EQ(modemStatus(port), msrDcd | msrCts | msrDsr);
    uart->setModemInputs({.cts = true, .dsr = true});
    machine.interrupts();
    EXPECT_FALSE(carrierDetect(port));
    EXPECT_EQ(modemStatus(port), msrCts | msrDsr | msrDcdChanged);
}

TEST_F(InterruptServiceTest, OperationsThatReadLineStatusReplaceTheShadow) {
    ComPort* port = openCom1();
    ASSERT_NE(port, nullptr);
    uart->injectLineError(lsrFramingError);
    send(*uart, "e");
    ASSERT_NE(port->lsrShadow.load() & lsrFramingError, 0);
    EXPECT_EQ(portOps.lineStatus(port) & lsrFramingError, 0);
    std::uint8_t c;
    getChar(port, c);
    EXPECT_EQ(c, 'e');
    EXPECT_EQ(portStatus, statusOk) << "the error was discarded";
}

// The production shape: a device thread moves bytes and runs the interrupt
// while the main line echoes. The remote honours RTS, so nothing may be
// lost; under ThreadSanitizer this also shows the sharing is race-free.
TEST_F(InterruptServiceTest, EchoesWhileADeviceThreadRunsTheInterrupts) {
    ComPort* port = openCom1(UartKind::uart16550A, 64, 64);
    ASSERT_NE(port, nullptr);
    setRts(port, true);
    portOps.setHardwareFlow(port, true, 48, 16, hwFlowHoldWithRts);
    ASSERT_EQ(portStatus, statusOk);

    std::string input;
    for (int i = 0; i < 20000; ++i) {
        input += static_cast<char>(i * 7 % 251);
    }
    std::string output;
    std::atomic<bool> done{false};
    std::atomic<bool> deviceGaveUp{false};
    std::thread device([&] {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        std::size_t fed = 0;
        // A bound on the rounds, not on time: a broken driver fails here
        // instead of hanging the test.
        for (long rounds = 0; !done; ++rounds) {
            if (rounds == 10'000'000) {
                deviceGaveUp = true;
                return;
            }
            if (fed < input.size() && uart->modemOutputs().rts) {
                fed += uart->receive(bytes + fed, 1);
            }
            machine.interrupts();
            output += sent(*uart);
        }
    });
    std::size_t echoed = 0;
    while (echoed < input.size() && !deviceGaveUp) {
        if (charReady(port) && portOps.transmitReady(port)) {
            std::uint8_t c;
            getChar(port, c);
            EXPECT_EQ(portStatus, statusOk);
            putChar(port, c);
            ++echoed;
        }
    }
    while (port->outCount > 0 && !deviceGaveUp) {
    }
    done = true;
    device.join();
    EXPECT_FALSE(deviceGaveUp);
    output += sent(*uart);
    EXPECT_EQ(port->rxLost.load(), 0);
    EXPECT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == input)
        << "first difference at "
        << std::mismatch(output.begin(), output.end(), input.begin(), input.end()).first -
               output.begin();
}

}  // namespace
