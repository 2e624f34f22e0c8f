// The serial driver on the emulated PC: the real driver, the real UART and
// interrupt controller models, a virtual clock, and the caller's end of the
// wire in the test's hands. Interrupts run when the test delivers them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "serial/interrupt_service.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "tests/support/test_machine.h"

constexpr std::uint16_t com1Base = 0x3F8;
constexpr std::uint16_t com2Base = 0x2F8;
constexpr std::uint16_t com3Base = 0x3E8;
constexpr std::uint16_t com4Base = 0x2E8;
constexpr std::uint8_t com1Vector = 0x0C;

inline std::uint16_t portOf(std::uint16_t base, UartRegister reg) {
    return static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg));
}

// Registers whose reading has no side effect.
inline std::uint8_t peekRegister(std::uint16_t base, UartRegister reg) {
    return inPort(portOf(base, reg));
}

inline void pokeRegister(std::uint16_t base, UartRegister reg, std::uint8_t value) {
    outPort(portOf(base, reg), value);
}

// Programs the divisor latch and line control directly, as a BIOS or an
// earlier program would have left them.
inline void presetLine(std::uint16_t base, std::uint16_t divisor, std::uint8_t lineControl) {
    pokeRegister(base, UartRegister::lineControl, lcrDivisorLatch);
    pokeRegister(base, UartRegister::data, static_cast<std::uint8_t>(divisor & 0xFF));
    pokeRegister(base, UartRegister::interruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    pokeRegister(base, UartRegister::lineControl, lineControl);
}

// A handler that only marks the vector as "found before the driver came".
inline void foreignHandler() {}

class SerialTest : public ::testing::Test {
protected:
    SerialTest() {
        portOpsInit();
        uartDriverInit();
        uartDriver::com34Mode = uartDriver::com34ByMachine;
        portStatus = statusOk;
        hookCodes().clear();
    }

    ~SerialTest() override {
        machine.wiring.onTickRead = nullptr;
        closeAllPorts();
    }

    // Opens a port through the table and expects it to succeed.
    ComPort* openCom(std::uint8_t comIndex, std::uint16_t inSize = 256,
                     std::uint16_t outSize = 256) {
        ComPort* port = nullptr;
        openPort(port, comIndex, inSize, outSize);
        EXPECT_EQ(portStatus, statusOk) << "opening COM" << comIndex + 1;
        EXPECT_NE(port, nullptr);
        if (port) {
            port->errorProc = recordCode;
        }
        return port;
    }

    // The caller sends: bytes go down the wire as fast as the UART takes
    // them, and the interrupts run after each piece.
    void send(Uart8250& uart, std::string_view bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t taken = uart.receive(data + done, bytes.size() - done);
            ASSERT_GT(taken, 0u) << "the UART stopped taking bytes";
            done += taken;
            machine.interrupts();
        }
        machine.interrupts();
    }

    // Everything the UART has put on the wire since the last look.
    static std::string sent(Uart8250& uart) {
        std::string out(uart.transmitPending(), '\0');
        out.resize(uart.takeTransmitted(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
        return out;
    }

    // Takes every buffered character through getChar.
    static std::string takeAll(ComPort* port) {
        std::string text;
        while (charReady(port)) {
            std::uint8_t c;
            getChar(port, c);
            text += static_cast<char>(c);
        }
        return text;
    }

    void putText(ComPort* port, std::string_view text) {
        for (char c : text) {
            putChar(port, static_cast<std::uint8_t>(c));
        }
    }

    // Codes the ports' error hooks saw, in order.
    static std::vector<std::uint16_t>& hookCodes() {
        static std::vector<std::uint16_t> codes;
        return codes;
    }
    static void recordCode(std::int32_t, std::uint16_t& code) { hookCodes().push_back(code); }

    TestMachine machine;
};
