// Detection, resources, opening, line format, modem lines and closing.
#include "serial/uart_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/serial/serial_fixture.h"

namespace {

using uartDriver::UartType;

class UartDriverTest : public SerialTest {};

// --- Detection ------------------------------------------------------------------------

TEST_F(UartDriverTest, UartTypeNamesEachKindAndLeavesScratchAndFifoAsFound) {
    struct Case {
        UartKind kind;
        std::uint8_t fifoBefore;  // FIFO control written before the test
        UartType expected;
        std::uint8_t fifoAfter;
    };
    const Case cases[] = {
        {UartKind::uart8250B, 0x00, UartType::uart8250B, 0x00},
        {UartKind::uart16450, 0x00, UartType::uart16450, 0x00},
        {UartKind::uart16550, 0x00, UartType::uart16550, 0x00},
        {UartKind::uart16550A, 0x00, UartType::uart16550A, 0x00},
        // A working FIFO found on stays on, at the test's trigger level 14.
        {UartKind::uart16550A, 0x41, UartType::uart16550A, 0xC1},
    };
    std::uint16_t base = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " fifo "
                                        << static_cast<int>(c.fifoBefore));
        Uart8250& uart = machine.pc.addUart(c.kind, base, 5);
        pokeRegister(base, UartRegister::scratch, 0x5A);
        if (c.fifoBefore) {
            pokeRegister(base, UartRegister::interruptId, c.fifoBefore);
        }
        EXPECT_TRUE(uartDriver::uartResponds(base));
        EXPECT_EQ(uartDriver::uartType(base, true), c.expected);
        EXPECT_EQ(uart.fifoControl(), c.fifoAfter);
        if (c.kind != UartKind::uart8250B) {
            EXPECT_EQ(peekRegister(base, UartRegister::scratch), 0x5A);
        }
        base += 8;
    }
}

TEST_F(UartDriverTest, NoUartWhereNothingAnswers) {
    EXPECT_FALSE(uartDriver::uartResponds(com1Base));
    EXPECT_EQ(uartDriver::uartType(com1Base, true), UartType::noUart);
}

TEST_F(UartDriverTest, Ps2DetectionReadsModelAndConfigurationTable) {
    struct Case {
        std::uint8_t modelByte;
        bool hasTable;
        std::uint8_t tableModel, tableSubmodel;
        bool ps2;
    };
    const Case cases[] = {
        {0xFC, true, 0xFC, 0x04, true},    // Model 50/60
        {0xFC, true, 0xF8, 0x00, true},    // Model 80
        {0xFC, true, 0xFC, 0x03, false},   // an AT's own submodel
        {0xFC, true, 0xFC, 0x84, false},   // submodel bit 7
        {0xFC, false, 0xFC, 0x04, false},  // no table (carry set)
        {0xFE, true, 0xF8, 0x00, false},   // model byte above FCh (XT)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "model " << int(c.modelByte) << " table "
                                        << int(c.tableModel) << "/" << int(c.tableSubmodel));
        machine.pc.bios = BiosIdentity{c.modelByte, c.hasTable, c.tableModel, c.tableSubmodel};
        EXPECT_EQ(uartDriver::isPs2Machine(), c.ps2);
    }
}

// --- Resources -------------------------------------------------------------------------

TEST_F(UartDriverTest, Com34ModeChoosesWhereCom3AndCom4Live) {
    struct Case {
        std::uint8_t mode;
        bool ps2;
        std::uint8_t comIndex;
        uartDriver::PortResources expected;
    };
    const Case cases[] = {
        {2, false, 2, {0x3E8, 4, 0x0C}},
        {2, true, 2, {0x3220, 3, 0x0B}},
        {2, false, 3, {0x2E8, 3, 0x0B}},
        {2, true, 3, {0x3228, 3, 0x0B}},
        {0, false, 2, {0x3220, 3, 0x0B}},
        {1, true, 2, {0x3E8, 4, 0x0C}},
        {1, true, 3, {0x2E8, 3, 0x0B}},
        // Any other mode leaves the row as setPortResources made it.
        {3, true, 2, {0x3228, 5, 0x0D}},
    };
    machine.pc.addUart(UartKind::uart16550A, 0x3E8, 4);
    machine.pc.addUart(UartKind::uart16550A, 0x2E8, 3);
    machine.pc.addUart(UartKind::uart16550A, 0x3220, 3);
    machine.pc.addUart(UartKind::uart16550A, 0x3228, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.mode) << " ps2 " << c.ps2 << " COM" << c.comIndex + 1);
        uartDriverInit();
        machine.pc.bios = BiosIdentity{};
        if (c.ps2) {
            machine.pc.bios.makePs2();
        }
        uartDriver::com34Mode = c.mode;
        setPortResources(c.comIndex, 0x3228, 5, 0x0D);
        ComPort* port = openCom(c.comIndex);
        ASSERT_NE(port, nullptr);
        const uartDriver::PortResources& row = uartDriver::resourceTable[c.comIndex];
        EXPECT_EQ(row.baseAddr, c.expected.baseAddr);
        EXPECT_EQ(row.irq, c.expected.irq);
        EXPECT_EQ(row.vector, c.expected.vector);
        EXPECT_EQ(port->baseAddr, c.expected.baseAddr);
        EXPECT_EQ(port->irq, c.expected.irq);
        EXPECT_EQ(getVector(c.expected.vector), uartDriver::interruptEntries[1]);
        closePort(port);
    }
}

TEST_F(UartDriverTest, SetPortResourcesReplacesOnlyNonZeroValues) {
    const uartDriver::PortResources before = uartDriver::resourceTable[1];
    setPortResources(1, 0, 0, 0);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(uartDriver::resourceTable[1].baseAddr, before.baseAddr);
    EXPECT_EQ(uartDriver::resourceTable[1].irq, before.irq);
    EXPECT_EQ(uartDriver::resourceTable[1].vector, before.vector);

    setPortResources(1, 0, 7, 0);
    EXPECT_EQ(uartDriver::resourceTable[1].baseAddr, before.baseAddr);
    EXPECT_EQ(uartDriver::resourceTable[1].irq, 7);
    EXPECT_EQ(uartDriver::resourceTable[1].vector, before.vector);

    // An index without a row changes no row.
    setPortResources(8, 0x2A0, 5, 0x0D);
    for (int i = 0; i < comPortCount; ++i) {
        EXPECT_EQ(uartDriver::resourceTable[i].baseAddr,
                  i == 1 ? before.baseAddr : uartDriver::defaultResources[i].baseAddr);
    }
}

TEST_F(UartDriverTest, ResourcesGivenBeforeOpenAreUsedExceptForCom3AndCom4) {
    machine.pc.addUart(UartKind::uart16450, 0x2A0, 5);
    machine.addUart(2);
    setPortResources(0, 0x2A0, 5, 0x0D);
    setPortResources(2, 0x2A0, 5, 0x0D);

    ComPort* com1 = openCom(0);
    ASSERT_NE(com1, nullptr);
    EXPECT_EQ(com1->baseAddr, 0x2A0);
    EXPECT_EQ(com1->irq, 5);
    EXPECT_EQ(com1->intVector, 0x0D);
    EXPECT_EQ(getVector(0x0D), uartDriver::interruptEntries[com1->isrSlot]);

    ComPort* com3 = openCom(2);
    ASSERT_NE(com3, nullptr);
    EXPECT_EQ(com3->baseAddr, com3Base);
    EXPECT_EQ(com3->irq, 4);
    EXPECT_EQ(com3->intVector, 0x0C);
}

// --- Line format -------------------------------------------------------------------------

TEST_F(UartDriverTest, SetLineProgramsDivisorAndFormat) {
    struct Case {
        std::int32_t baud;
        std::uint16_t divisor;
        std::uint8_t parity, dataBits, stopBits;
        std::uint8_t lineControl;
    };
    const Case cases[] = {
        {110, 1047, 0, 8, 1, 0x03}, {115200, 1, 2, 7, 1, 0x1A}, {19200, 6, 1, 8, 2, 0x0F},
        {2400, 48, 3, 5, 1, 0x28},  {38400, 3, 4, 6, 2, 0x3D},
    };
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud " << c.baud);
        setLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
        EXPECT_EQ(portStatus, statusOk);
        EXPECT_EQ(uart.lineSettings().divisor, c.divisor);
        EXPECT_EQ(uart.lineSettings().lineControl, c.lineControl);
        EXPECT_EQ(port->baud, c.baud);
        EXPECT_EQ(port->lcrShadow, c.lineControl);
        std::int32_t baud;
        std::uint8_t parity, dataBits, stopBits;
        portOps.getLine(port, baud, parity, dataBits, stopBits, false);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(dataBits, c.dataBits);
        EXPECT_EQ(stopBits, c.stopBits);
    }
}

TEST_F(UartDriverTest, SetLineRefusesSpeedOutsideRangeAndChangesNothing) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    setLine(port, 2400, 2, 7, 1);
    for (std::int32_t baud : {109, 115201, -9600}) {
        SCOPED_TRACE(baud);
        hookCodes().clear();
        setLine(port, baud, 0, 8, 1);
        EXPECT_EQ(portStatus, statusBadBaud + warningClass);
        EXPECT_EQ(hookCodes(), std::vector<std::uint16_t>{statusBadBaud + warningClass});
        EXPECT_EQ(uart.lineSettings().divisor, 48);
        EXPECT_EQ(uart.lineSettings().lineControl, 0x1A);
        EXPECT_EQ(port->baud, 2400);
        EXPECT_EQ(port->dataBits, 7);
    }
}

TEST_F(UartDriverTest, SetLineWithSpeedZeroChangesOnlyTheFormat) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    setLine(port, 19200, 0, 8, 1);
    setLine(port, 0, 2, 7, 2);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(uart.lineSettings().divisor, 6);
    EXPECT_EQ(uart.lineSettings().lineControl, 0x1E);
    EXPECT_EQ(port->baud, 19200);
}

TEST_F(UartDriverTest, GetLineReadsTheUartBack) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lineControl;
        std::int32_t baud;
        std::uint8_t parity, dataBits, stopBits;
    };
    const Case cases[] = {
        {0, 0x1B, 115200, 2, 8, 1},
        {12, 0x03, 9600, 0, 8, 1},
        {1047, 0x0C, 110, 1, 5, 2},
        {3, 0x2F, 38400, 3, 8, 2},
        {1, 0x3A, 115200, 4, 7, 1},
        // Parity bits without the enable bit mean no parity.
        {6, 0x11, 19200, 0, 6, 1},
    };
    machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "divisor " << c.divisor << " lcr " << int(c.lineControl));
        presetLine(com1Base, c.divisor, c.lineControl);
        std::int32_t baud = -1;
        std::uint8_t parity = 99, dataBits = 99, stopBits = 99;
        portOps.getLine(port, baud, parity, dataBits, stopBits, true);
        EXPECT_EQ(portStatus, statusOk);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(dataBits, c.dataBits);
        EXPECT_EQ(stopBits, c.stopBits);
        EXPECT_EQ(port->baud, c.baud);
        EXPECT_EQ(port->parity, c.parity);
        // The divisor latch is closed again.
        EXPECT_EQ(peekRegister(com1Base, UartRegister::lineControl), c.lineControl);
    }
}

TEST_F(UartDriverTest, OpenTakesTheLineSettingsFromTheUart) {
    machine.addUart(0);
    presetLine(com1Base, 48, 0x1A);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->baud, 2400);
    EXPECT_EQ(port->parity, 2);
    EXPECT_EQ(port->dataBits, 7);
    EXPECT_EQ(port->stopBits, 1);
}

// --- Open -----------------------------------------------------------------------------------

TEST_F(UartDriverTest, OpenHooksTheInterruptAndEnablesReceiving) {
    Uart8250& uart = machine.addUart(0);
    setVector(com1Vector, foreignHandler);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->registryIndex, 1);
    EXPECT_EQ(port->isrSlot, 1);
    EXPECT_EQ(portRegistry[1], port);
    EXPECT_EQ(port->options.load(), defaultOptions);
    EXPECT_EQ(port->savedState.vector, foreignHandler);
    EXPECT_EQ(getVector(com1Vector), uartDriver::interruptEntries[1]);
    EXPECT_EQ(machine.pc.pic.firstMask() & (1 << 4), 0) << "IRQ 4 unmasked";
    EXPECT_EQ(peekRegister(com1Base, UartRegister::interruptEnable),
              ierReceived | ierLineStatus | ierModemStatus);
    EXPECT_TRUE(uart.modemOutputs().out2);
    EXPECT_TRUE(port->txIdle.load());
    EXPECT_FALSE(port->txIntOn);
    EXPECT_FALSE(port->is8250B);
}

TEST_F(UartDriverTest, OpenLeavesDtrAndRtsAsFound) {
    for (std::uint8_t found : {0x00, 0x01, 0x02, 0x03}) {
        SCOPED_TRACE(int(found));
        Uart8250& uart = machine.addUart(0);
        pokeRegister(com1Base, UartRegister::modemControl, found);
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(uart.modemOutputs().dtr, (found & 0x01) != 0);
        EXPECT_EQ(uart.modemOutputs().rts, (found & 0x02) != 0);
        EXPECT_TRUE(uart.modemOutputs().out2);
        EXPECT_EQ(port->mcrShadow.load(), found | mcrOut2);
        closePort(port);
        machine.pc.io.detach(&uart);
    }
}

TEST_F(UartDriverTest, OpenPortWithLineSetsFormatOptionsAndLines) {
    struct Case {
        std::uint16_t options;
        bool lines;
    };
    const Case cases[] = {{raiseLinesOnOpen, true},
                          {dropLinesOnClose, false},
                          {0, false},
                          // The caller cannot set the controller bit.
                          {defaultOptions | secondPic, true}};
    Uart8250& uart = machine.addUart(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        pokeRegister(com1Base, UartRegister::modemControl,
                     c.lines ? 0 : mcrDataTerminalReady | mcrRequestToSend);
        ComPort* port = nullptr;
        openPortWithLine(port, 0, 19200, 0, 8, 1, 512, 512, c.options);
        ASSERT_EQ(portStatus, statusOk);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(uart.lineSettings().divisor, 6);
        EXPECT_EQ(uart.lineSettings().lineControl, 0x03);
        EXPECT_EQ(port->options.load(), c.options & ~secondPic);
        EXPECT_EQ(uart.modemOutputs().dtr, c.lines);
        EXPECT_EQ(uart.modemOutputs().rts, c.lines);
        EXPECT_TRUE(uart.modemOutputs().out2);
        closePort(port);
    }
}

TEST_F(UartDriverTest, OpenPortWithLineClosesAgainOnABadSpeed) {
    machine.addUart(0);
    setVector(com1Vector, foreignHandler);
    ComPort* port = nullptr;
    openPortWithLine(port, 0, 50, 0, 8, 1, 512, 512, defaultOptions);
    EXPECT_EQ(portStatus, statusBadBaud + warningClass);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(portRegistry[1], nullptr);
    EXPECT_FALSE(uartDriver::interruptSlotInUse[1]);
    EXPECT_EQ(getVector(com1Vector), foreignHandler);
    EXPECT_NE(machine.pc.pic.firstMask() & (1 << 4), 0) << "IRQ 4 masked again";
}

TEST_F(UartDriverTest, OpenRefusesBadBufferSizes) {
    struct Case {
        std::uint16_t inSize, outSize;
    };
    const Case cases[] = {{9, 100}, {100, 9}, {65522, 100}, {100, 65535}, {0, 0}};
    Uart8250& uart = machine.addUart(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inSize << "/" << c.outSize);
        ComPort stale;
        ComPort* port = &stale;
        openPort(port, 0, c.inSize, c.outSize);
        EXPECT_EQ(portStatus, statusBadSize);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(portRegistry[1], nullptr);
        EXPECT_FALSE(uart.modemOutputs().out2);
    }
    // The limits themselves are allowed.
    ComPort* port = nullptr;
    openPort(port, 0, 10, 65521);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_NE(port, nullptr);
}

TEST_F(UartDriverTest, OpenReportsAllocationFailureAndReleasesWhatItGot) {
    struct Case {
        std::int64_t memoryFree;
        std::uint16_t inSize, outSize;
    };
    const Case cases[] = {
        {16, 100, 100},     // the record
        {4000, 5000, 100},  // the receive buffer
        {4000, 100, 5000},  // the transmit buffer
    };
    Uart8250& uart = machine.addUart(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memoryFree << ": " << c.inSize << "/" << c.outSize);
        machine.wiring.memoryFree = c.memoryFree;
        ComPort* port = nullptr;
        openPort(port, 0, c.inSize, c.outSize);
        EXPECT_EQ(portStatus, statusNoMemory);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(portRegistry[1], nullptr);
        EXPECT_FALSE(uart.modemOutputs().out2);
    }
    // LeakSanitizer tells whether the record and the first buffer came back.
}

TEST_F(UartDriverTest, OpenWithoutUartReportsNoUart) {
    for (std::uint8_t comIndex : {0, 1, 7, 8, 255}) {
        SCOPED_TRACE(int(comIndex));
        ComPort* port = nullptr;
        openPort(port, comIndex, 256, 256);
        EXPECT_EQ(portStatus, statusNoUart);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(portRegistry[1], nullptr);
    }
}

TEST_F(UartDriverTest, FifthOpenIsRefusedAndLeavesTheFourUntouched) {
    Uart8250* uarts[5];
    for (int i = 0; i < 5; ++i) {
        uarts[i] = &machine.addUart(i);
    }
    ComPort* ports[4];
    for (int i = 0; i < 4; ++i) {
        ports[i] = openCom(static_cast<std::uint8_t>(i));
        ASSERT_NE(ports[i], nullptr);
        EXPECT_EQ(ports[i]->registryIndex, i + 1);
    }
    ComPort* fifth = nullptr;
    openPort(fifth, 4, 256, 256);
    EXPECT_EQ(portStatus, statusNoFreeSlot);
    EXPECT_EQ(fifth, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(portRegistry[i + 1], ports[i]);
        EXPECT_TRUE(uartDriver::interruptSlotInUse[i + 1]);
        EXPECT_TRUE(uarts[i]->modemOutputs().out2);
    }
    for (int entry = 5; entry <= registrySize; ++entry) {
        EXPECT_EQ(portRegistry[entry], nullptr);
    }
    EXPECT_FALSE(uarts[4]->modemOutputs().out2);
    EXPECT_EQ(peekRegister(0x4220, UartRegister::interruptEnable), 0);

    // A freed slot is taken again, lowest first.
    closePort(ports[1]);
    fifth = openCom(4);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->registryIndex, 2);
    EXPECT_EQ(fifth->isrSlot, 2);
}

TEST_F(UartDriverTest, Is8250BIsNotedAtOpen) {
    for (UartKind kind : {UartKind::uart8250B, UartKind::uart16450, UartKind::uart16550A}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Uart8250& uart = machine.addUart(0, kind);
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->is8250B, kind == UartKind::uart8250B);
        closePort(port);
        machine.pc.io.detach(&uart);
    }
}

// --- Close ---------------------------------------------------------------------------------

TEST_F(UartDriverTest, ClosePortOnNoneDoesNothing) {
    portStatus = statusNoUart;
    ComPort* port = nullptr;
    closePort(port);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(port, nullptr);
}

TEST_F(UartDriverTest, CloseWithRestoreWritesTheFoundStateBack) {
    struct Case {
        std::uint16_t clearedOptions;
        std::uint8_t modemControlAfter;
    };
    // Found: DTR on, RTS off; the session raises both.
    const Case cases[] = {{0, 0x00}, {dropLinesOnClose, 0x01}};
    Uart8250& uart = machine.addUart(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clearedOptions);
        presetLine(com1Base, 48, 0x1A);
        pokeRegister(com1Base, UartRegister::modemControl, mcrDataTerminalReady);
        pokeRegister(com1Base, UartRegister::interruptId, 0x41);  // FIFO on, trigger 4
        setVector(com1Vector, foreignHandler);

        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        setLine(port, 19200, 0, 8, 1);
        setDtr(port, true);
        setRts(port, true);
        clearOptions(port, c.clearedOptions);
        closePort(port);

        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(portStatus, statusOk);
        EXPECT_EQ(uart.lineSettings().divisor, 48);
        EXPECT_EQ(uart.lineSettings().lineControl, 0x1A);
        EXPECT_EQ(peekRegister(com1Base, UartRegister::modemControl), c.modemControlAfter);
        EXPECT_EQ(peekRegister(com1Base, UartRegister::interruptEnable), 0);
        // The FIFO comes back on at trigger level 8, whatever it had.
        EXPECT_EQ(uart.fifoControl(), 0x81);
        EXPECT_EQ(getVector(com1Vector), foreignHandler);
        EXPECT_NE(machine.pc.pic.firstMask() & (1 << 4), 0) << "IRQ 4 stays masked";
        EXPECT_EQ(portRegistry[1], nullptr);
        EXPECT_FALSE(uartDriver::interruptSlotInUse[1]);
    }
}

TEST_F(UartDriverTest, CloseWithoutRestoreOrDropKeepsTheLinesAndLowersOut2) {
    Uart8250& uart = machine.addUart(0);
    setVector(com1Vector, foreignHandler);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    setLine(port, 19200, 0, 8, 1);
    setDtr(port, true);
    setRts(port, true);
    clearOptions(port, restoreOnClose | dropLinesOnClose);
    closePort(port);

    EXPECT_TRUE(uart.modemOutputs().dtr);
    EXPECT_TRUE(uart.modemOutputs().rts);
    EXPECT_FALSE(uart.modemOutputs().out2);
    EXPECT_EQ(uart.lineSettings().divisor, 6) << "the session's speed stays";
    EXPECT_EQ(getVector(com1Vector), foreignHandler);
    EXPECT_NE(machine.pc.pic.firstMask() & (1 << 4), 0);
}

TEST_F(UartDriverTest, ClearOptionsNeverClearsTheControllerBit) {
    struct Case {
        std::uint8_t irq, vector;
        std::uint16_t after;
    };
    const Case cases[] = {{4, 0x0C, 0}, {10, 0x72, secondPic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.irq));
        uartDriverInit();
        Uart8250& uart = machine.pc.addUart(UartKind::uart16550A, 0x2A0, c.irq);
        setPortResources(0, 0x2A0, c.irq, c.vector);
        ComPort* port = openCom(0);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->options.load(), defaultOptions | c.after);
        clearOptions(port, 0xFFFF);
        EXPECT_EQ(port->options.load(), c.after);
        closePort(port);
        machine.pc.io.detach(&uart);
    }
}

TEST_F(UartDriverTest, CloseAllPortsClosesInRegistryOrderThroughEachDoneProc) {
    static std::vector<int> closed;
    closed.clear();
    Uart8250* uarts[4];
    for (int i = 0; i < 4; ++i) {
        uarts[i] = &machine.addUart(i);
    }
    ComPort* com1 = openCom(0);
    ComPort* com2 = openCom(1);
    ComPort* com3 = openCom(2);
    closePort(com2);
    ComPort* com4 = openCom(3);  // takes entry 2
    ASSERT_TRUE(com1 && com3 && com4);
    ASSERT_EQ(com4->registryIndex, 2);
    for (ComPort* port : {com1, com3, com4}) {
        port->doneProc = [](ComPort*& reference) {
            EXPECT_EQ(&reference, &portRegistry[reference->registryIndex])
                << "called with the registry entry itself";
            closed.push_back(reference->comIndex);
            uartDriver::closePort(reference);
        };
    }
    closeAllPorts();
    EXPECT_EQ(closed, (std::vector<int>{0, 3, 2}));
    for (int entry = 1; entry <= registrySize; ++entry) {
        EXPECT_EQ(portRegistry[entry], nullptr);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(uarts[i]->modemOutputs().out2);
    }
}

TEST_F(UartDriverTest, AVectorLeftBehindBySharedPortsOnlyAcknowledges) {
    machine.addUart(0);
    machine.addUart(2);
    setVector(com1Vector, foreignHandler);
    ComPort* com1 = openCom(0);
    ComPort* com3 = openCom(2);  // the same vector, saved pointing at COM1's entry
    ASSERT_TRUE(com1 && com3);
    closeAllPorts();  // registry order: COM1 puts back the foreign handler, COM3 its own find
    InterruptHandler left = getVector(com1Vector);
    ASSERT_EQ(left, uartDriver::interruptEntries[1]);
    machine.pc.pic.acknowledge(4);
    left();
    EXPECT_EQ(machine.pc.pic.firstInService(), 0);
}

// --- Modem lines, break, snapshots --------------------------------------------------------

TEST_F(UartDriverTest, ModemLinesAreWrittenWithOut2AndReadBack) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    for (int lines = 0; lines < 4; ++lines) {
        bool dtr = lines & 1, rts = lines & 2;
        setModemLines(port, dtr, rts);
        EXPECT_EQ(uart.modemOutputs().dtr, dtr);
        EXPECT_EQ(uart.modemOutputs().rts, rts);
        EXPECT_TRUE(uart.modemOutputs().out2);
        pokeRegister(com1Base, UartRegister::modemControl, static_cast<std::uint8_t>(lines ^ 3));
        bool readDtr, readRts;
        portOps.getModemLines(port, readDtr, readRts);
        EXPECT_EQ(readDtr, !dtr);
        EXPECT_EQ(readRts, !rts);
        EXPECT_EQ(port->mcrShadow.load(), lines ^ 3);
    }
}

TEST_F(UartDriverTest, SendBreakSendsANulUnderBreakAndRestoresTheFormat) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    setLine(port, 19200, 2, 7, 1);
    portOps.sendBreak(port);
    EXPECT_EQ(portStatus, statusOk);
    EXPECT_EQ(uart.breaksStarted(), 1u);
    EXPECT_FALSE(uart.breakOn());
    EXPECT_EQ(uart.lineSettings().lineControl, 0x1A);
    EXPECT_EQ(sent(uart), std::string(1, '\0'));
}

TEST_F(UartDriverTest, DeactivateAndActivateStopAndRestartService) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    portOps.deactivatePort(port, true);
    EXPECT_FALSE(uart.modemOutputs().out2);
    EXPECT_EQ(peekRegister(com1Base, UartRegister::interruptEnable), 0);
    EXPECT_NE(machine.pc.pic.firstMask() & (1 << 4), 0);
    EXPECT_EQ(getVector(com1Vector), port->savedState.vector);
    send(uart, "a");
    EXPECT_FALSE(charReady(port)) << "no service while deactivated";

    portOps.activatePort(port, true);
    EXPECT_TRUE(uart.modemOutputs().out2);
    EXPECT_EQ(getVector(com1Vector), uartDriver::interruptEntries[1]);
    send(uart, "b");
    EXPECT_EQ(takeAll(port), "b") << "what came while deactivated was dropped at activation";
}

TEST_F(UartDriverTest, UartStateSnapshotRoundTrips) {
    Uart8250& uart = machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);
    setLine(port, 2400, 1, 7, 2);
    setModemLines(port, true, false);
    UartState state;
    portOps.saveUartState(port, state);
    EXPECT_EQ(state.divisorLow, 48);
    EXPECT_EQ(state.divisorHigh, 0);
    EXPECT_EQ(state.lineControl, 0x0E);
    EXPECT_EQ(state.modemControl, mcrDataTerminalReady | mcrOut2);
    EXPECT_EQ(state.vector, uartDriver::interruptEntries[1]);

    setLine(port, 115200, 0, 8, 1);
    setModemLines(port, false, true);
    portOps.restoreUartState(port, state);
    EXPECT_EQ(uart.lineSettings().divisor, 48);
    EXPECT_EQ(uart.lineSettings().lineControl, 0x0E);
    EXPECT_TRUE(uart.modemOutputs().dtr);
    EXPECT_FALSE(uart.modemOutputs().rts);
}

}  // namespace
