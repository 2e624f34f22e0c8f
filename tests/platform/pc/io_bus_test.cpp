// The port space: which device answers a port, and what a port nobody
// claims reads as.
#include "platform/pc/io_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/pc/pc.h"

namespace {

// Answers every read with its own mark and keeps the ports written.
class MarkedDevice : public IoDevice {
public:
    explicit MarkedDevice(std::uint8_t mark) : mark_(mark) {}
    std::uint8_t read(std::uint16_t) override { return mark_; }
    void write(std::uint16_t port, std::uint8_t) override { written.push_back(port); }
    std::vector<std::uint16_t> written;

private:
    std::uint8_t mark_;
};

// A front that claims a UART's ports before the UART itself (as the host's
// caller port does) keeps them; once it goes, the UART answers. Ports far
// up the space answer as well as the low ones, and nobody's float high.
TEST(IoBus, TheFirstClaimAnswersUntilItIsDetached) {
    IoBus bus;
    MarkedDevice front(0x11);
    MarkedDevice uart(0x22);
    MarkedDevice high(0x33);
    bus.attach(0x3F8, 8, &front);
    bus.attach(0x3F8, 8, &uart);
    bus.attach(0xFFF8, 8, &high);

    EXPECT_EQ(bus.read(0x3F8), 0x11);
    EXPECT_EQ(bus.read(0x3FF), 0x11);
    EXPECT_EQ(bus.read(0x3F7), 0xFF);
    EXPECT_EQ(bus.read(0x400), 0xFF);
    EXPECT_EQ(bus.read(0xFFFF), 0x33);
    bus.write(0x3FA, 1);
    bus.write(0xFFF8, 1);
    bus.write(0x2F8, 1);  // nobody's: goes nowhere
    EXPECT_EQ(front.written, std::vector<std::uint16_t>{0x3FA});
    EXPECT_EQ(high.written, std::vector<std::uint16_t>{0xFFF8});

    bus.detach(&front);
    EXPECT_EQ(bus.read(0x3F8), 0x22);
    bus.detach(&uart);
    EXPECT_EQ(bus.read(0x3F8), 0xFF);
    EXPECT_EQ(bus.read(0xFFF8), 0x33);
}

// A front that claimed a UART's ports to plug the UART in at the driver's
// first look (the host's caller port) keeps only modem control once it has:
// the UART answers the other registers itself.
TEST(IoBus, APluggedInUartLeavesItsFrontModemControlAlone) {
    Pc machine;
    MarkedDevice front(0x11);
    machine.io.attach(0x3F8, 8, &front);
    EXPECT_EQ(machine.io.read(0x3FD), 0x11);
    Uart8250& uart = machine.addUart(UartKind::uart16550A, 0x3F8, 4, &front);

    EXPECT_EQ(machine.io.read(0x3FD), lsrTransmitEmpty | lsrTransmitterIdle);
    EXPECT_EQ(machine.io.read(0x3FA), iirNonePending);
    machine.io.write(0x3F8, 'a');
    machine.io.write(0x3FF, 0x5A);
    EXPECT_EQ(machine.io.read(0x3FF), 0x5A);
    EXPECT_EQ(uart.transmitPending(), 1U);
    EXPECT_EQ(machine.io.read(0x3FC), 0x11);
    machine.io.write(0x3FC, mcrOut2);
    EXPECT_EQ(front.written, std::vector<std::uint16_t>{0x3FC});
}

}  // namespace
