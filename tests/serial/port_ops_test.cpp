// The table of port operations before and after the driver fills it.
#include "serial/port_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/serial/serial_fixture.h"

namespace {

// The constructor body runs after machine has been built, and resets the table through
// portOpsInit, so each test begins with the default slots. The destructor body runs before machine
// is destroyed, so ports are closed while the simulated hardware still exists.
class PortOpsDefaultsTest : public ::testing::Test {
protected:
    PortOpsDefaultsTest() { portOpsInit(); }
    ~PortOpsDefaultsTest() override { closeAllPorts(); }

    TestMachine machine;
};

TEST_F(PortOpsDefaultsTest, EverySlotButReportErrorAnswersNotSupported) {
    ComPort record;
    ComPort* port = &record;
    // Passed to both open slots and to closePort. It has to stay null through the whole loop,
    // which shows that no default slot hands out a port.
    ComPort* reference = nullptr;
    std::int32_t baud = 0;
    std::uint8_t byte = 0;
    bool flag = false;
    // These start at 1 so that bufferStatus has to clear all four. Its row returns them ORed
    // together, so a single untouched count would give 1 instead of 0.
    std::uint16_t a = 1, b = 1, c = 1, d = 1;
    UartState state;
    struct Slot {
        const char* name;
        // Slots without a result use the comma operator to yield 0, so for them only the
        // portStatus check carries weight.
        std::function<int()> call;  // the slot's result, 0 for none
    };
    // The lambdas capture by reference and run later, in the loop, so the locals above must stay
    // in scope until then.
    const std::vector<Slot> slots = {
        {"openPortWithLine",
         [&] { return portOps.openPortWithLine(reference, 0, 9600, 0, 8, 1, 100, 100, 0), 0; }},
        {"openPort", [&] { return portOps.openPort(reference, 0, 100, 100), 0; }},
        {"closePort", [&] { return portOps.closePort(reference), 0; }},
        {"setLine", [&] { return portOps.setLine(port, 9600, 0, 8, 1), 0; }},
        {"getLine", [&] { return portOps.getLine(port, baud, byte, byte, byte, true), 0; }},
        {"setModemLines", [&] { return portOps.setModemLines(port, true, true), 0; }},
        {"getModemLines", [&] { return portOps.getModemLines(port, flag, flag), 0; }},
        {"getChar", [&] { return portOps.getChar(port, byte), 0; }},
        {"peekChar", [&] { return portOps.peekChar(port, byte, 1), 0; }},
        {"putChar", [&] { return portOps.putChar(port, 'x'), 0; }},
        {"startTransmit", [&] { return portOps.startTransmit(port), 0; }},
        {"charReady", [&] { return int(portOps.charReady(port)); }},
        {"transmitReady", [&] { return int(portOps.transmitReady(port)); }},
        {"sendBreak", [&] { return portOps.sendBreak(port), 0; }},
        {"activatePort", [&] { return portOps.activatePort(port, true), 0; }},
        {"deactivatePort", [&] { return portOps.deactivatePort(port, true), 0; }},
        {"saveUartState", [&] { return portOps.saveUartState(port, state), 0; }},
        {"restoreUartState", [&] { return portOps.restoreUartState(port, state), 0; }},
        {"lineStatus", [&] { return int(portOps.lineStatus(port)); }},
        {"modemStatus", [&] { return int(portOps.modemStatus(port)); }},
        {"setHardwareFlow", [&] { return portOps.setHardwareFlow(port, true, 20, 10, 8), 0; }},
        {"hardwareFlowState", [&] { return int(portOps.hardwareFlowState(port)); }},
        {"setSoftwareFlow", [&] { return portOps.setSoftwareFlow(port, true, 20, 10, 1), 0; }},
        {"softwareFlowState", [&] { return int(portOps.softwareFlowState(port)); }},
        {"setFlowChars", [&] { return portOps.setFlowChars(port, 1, 2, true), 0; }},
        {"bufferStatus", [&] { return portOps.bufferStatus(port, a, b, c, d), a | b | c | d; }},
        {"flushBuffers", [&] { return portOps.flushBuffers(port, true, true), 0; }},
        {"setPortResources", [&] { return portOps.setPortResources(0, 0x2A0, 5, 0x0D), 0; }},
        {"putCharAlias", [&] { return portOps.putCharAlias(port, 'x'), 0; }},
    };
    // Guards completeness: the 29 rows plus reportError require a slot count of 30. A slot added
    // to the table without a row here stops the test.
    ASSERT_EQ(slots.size(), portOpsSlotCount - 1u);
    machine.addUart(0);
    // A copy, not a reference, so the checks after the loop can tell whether the setPortResources
    // row changed entry 0.
    const uartDriver::PortResources row = uartDriver::resourceTable[0];
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        // Cleared before each call, otherwise the code left by the previous slot would satisfy the
        // check for this one.
        portStatus = statusOk;
        EXPECT_EQ(slot.call(), 0);
        EXPECT_EQ(portStatus, statusNotSupported);
    }
    EXPECT_EQ(reference, nullptr);
    EXPECT_EQ(uartDriver::resourceTable[0].baseAddr, row.baseAddr);
    EXPECT_EQ(uartDriver::resourceTable[0].irq, row.irq);

    portOps.reportError(port, 12345);
    EXPECT_EQ(portStatus, 12345) << "reporting needs no driver";

    // With the driver behind the table the same slot opens a port.
    uartDriverInit();
    portOps.openPort(reference, 0, 100, 100);
    EXPECT_EQ(portStatus, statusOk);
    // The pointer was still null after the loop, so a non-null value can only come from this call.
    EXPECT_NE(reference, nullptr);
}

class ReportErrorTest : public SerialTest {};

TEST_F(ReportErrorTest, TheHookSeesTheCodeUnlessItIsTheDefault) {
    // Static storage lets the hook below use the vector without a capture. It also outlives one
    // run of the test, hence the clear.
    static std::vector<std::int32_t> data;
    data.clear();
    machine.addUart(0);
    ComPort* port = openCom(0);
    ASSERT_NE(port, nullptr);

    // The hook receives this value as its first argument, separately from the status code, so 77
    // in the vector proves which field was passed.
    port->errorData = 77;
    port->errorProc = [](std::int32_t value, std::uint16_t& code) {
        data.push_back(value);
        code = 1;  // the driver never reads it back
    };
    // The status is expected with warningClass still added, and unaffected by the 1 the hook
    // writes to code.
    reportError(port, statusTimedOut + warningClass);
    EXPECT_EQ(portStatus, statusTimedOut + warningClass);
    EXPECT_EQ(data, std::vector<std::int32_t>{77});

    // Replaces the recording hook, so the vector must stay at one entry. The different code below
    // shows that portStatus is still updated and not left over from the first report.
    port->errorProc = defaultErrorProc;
    reportError(port, statusAborted + warningClass);
    EXPECT_EQ(portStatus, statusAborted + warningClass);
    EXPECT_EQ(data.size(), 1u);
}

}  // namespace
