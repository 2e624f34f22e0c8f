#include "platform/host/wire_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GoodCase {
    const char* text;
    WireKind kind;
    int descriptor;
    const char* host;
    std::uint16_t port;
    const char* device;
    bool telnet;
    UartKind uart;
};

TEST(WireSetting, GoodSettingsTable) {
    constexpr auto a16550A = UartKind::uart16550A;
    const GoodCase cases[] = {
        {"stdio", WireKind::stdio, -1, "", 0, "", false, a16550A},
        {"fd:3", WireKind::descriptor, 3, "", 0, "", false, a16550A},
        {"fd:0", WireKind::descriptor, 0, "", 0, "", false, a16550A},
        {"fd:2147483647", WireKind::descriptor, 2147483647, "", 0, "", false, a16550A},
        {"listen::2323", WireKind::listen, -1, "", 2323, "", false, a16550A},
        {"listen:0.0.0.0:23", WireKind::listen, -1, "0.0.0.0", 23, "", false, a16550A},
        {"listen:127.0.0.1:0", WireKind::listen, -1, "127.0.0.1", 0, "", false, a16550A},
        {"listen:[::1]:2323", WireKind::listen, -1, "::1", 2323, "", false, a16550A},
        {"tcp:bbs.example.net:65535", WireKind::connect, -1, "bbs.example.net", 65535, "", false,
         a16550A},
        {"tcp::23", WireKind::connect, -1, "", 23, "", false, a16550A},
        {"serial:/dev/ttyS0", WireKind::serial, -1, "", 0, "/dev/ttyS0", false, a16550A},
        {"serial:/dev/serial/by-path/pci-0:1.0", WireKind::serial, -1, "", 0,
         "/dev/serial/by-path/pci-0:1.0", false, a16550A},
        {"listen::2323,telnet", WireKind::listen, -1, "", 2323, "", true, a16550A},
        {"fd:5,uart=8250B", WireKind::descriptor, 5, "", 0, "", false, UartKind::uart8250B},
        {"fd:5,uart=8250b", WireKind::descriptor, 5, "", 0, "", false, UartKind::uart8250B},
        {"stdio,uart=16450", WireKind::stdio, -1, "", 0, "", false, UartKind::uart16450},
        {"stdio,uart=16550,telnet", WireKind::stdio, -1, "", 0, "", true, UartKind::uart16550},
        {"tcp:h:1,telnet,uart=16550A", WireKind::connect, -1, "h", 1, "", true, a16550A},
    };
    for (const GoodCase& c : cases) {
        WireSetting setting;
        std::string error;
        ASSERT_TRUE(parseWireSetting(c.text, setting, error)) << c.text << ": " << error;
        EXPECT_EQ(setting.kind, c.kind) << c.text;
        EXPECT_EQ(setting.descriptor, c.descriptor) << c.text;
        EXPECT_EQ(setting.host, c.host) << c.text;
        EXPECT_EQ(setting.port, c.port) << c.text;
        EXPECT_EQ(setting.device, c.device) << c.text;
        EXPECT_EQ(setting.telnet, c.telnet) << c.text;
        EXPECT_EQ(setting.uart, c.uart) << c.text;
    }
}

// irq= and base= place the UART elsewhere than the COM port's standard
// resources; 0 leaves the standard ones.
TEST(WireSetting, UartPlacedByIrqAndBase) {
    struct Case {
        const char* text;
        std::uint8_t irq;
        std::uint16_t base;
    };
    const Case cases[] = {
        {"fd:3", 0, 0},
        {"fd:3,irq=5", 5, 0},
        {"fd:3,base=2e8", 0, 0x2E8},
        {"fd:3,base=4220,irq=15,telnet", 15, 0x4220},
        {"stdio,irq=1,base=100", 1, 0x100},
        {"fd:3,irq=3,irq=4", 4, 0},  // the last one counts, as for uart=
    };
    for (const Case& c : cases) {
        WireSetting setting;
        std::string error;
        ASSERT_TRUE(parseWireSetting(c.text, setting, error)) << c.text << ": " << error;
        EXPECT_EQ(setting.irq, c.irq) << c.text;
        EXPECT_EQ(setting.base, c.base) << c.text;
    }
}

// What the caller's terminal speaks; the last choice counts, as for uart=.
TEST(WireSetting, Utf8Choices) {
    struct Case {
        const char* text;
        Utf8Mode utf8;
    };
    const Case cases[] = {
        {"fd:3", Utf8Mode::off},
        {"fd:3,utf8", Utf8Mode::on},
        {"fd:3,utf8=on", Utf8Mode::on},
        {"fd:3,utf8=off", Utf8Mode::off},
        {"fd:3,telnet,utf8=auto", Utf8Mode::probe},
        {"stdio,utf8=auto,uart=16550", Utf8Mode::probe},
        {"fd:3,utf8,utf8=auto", Utf8Mode::probe},
        {"fd:3,utf8=auto,utf8=off", Utf8Mode::off},
    };
    for (const Case& c : cases) {
        WireSetting setting;
        std::string error;
        ASSERT_TRUE(parseWireSetting(c.text, setting, error)) << c.text << ": " << error;
        EXPECT_EQ(setting.utf8, c.utf8) << c.text;
    }
}

struct BadCase {
    const char* text;
    const char* says;  // part of the reason
};

TEST(WireSetting, BadSettingsSayWhatIsWrong) {
    const BadCase cases[] = {
        {"", "unknown wire"},
        {"modem", "unknown wire"},
        {"STDIO", "unknown wire"},
        {"stdio:1", "unknown wire"},
        {"fd", "unknown wire"},
        {"fd:", "bad descriptor"},
        {"fd:-1", "bad descriptor"},
        {"fd:3x", "bad descriptor"},
        {"fd:2147483648", "bad descriptor"},
        {"listen:2323", "HOST:PORT"},
        {"listen:host:", "bad port"},
        {"listen::65536", "bad port"},
        {"listen::23a", "bad port"},
        {"listen:::1:23", "brackets"},
        {"tcp:host:0", "bad port"},
        {"tcp:host", "HOST:PORT"},
        {"serial:", "needs a device"},
        {"stdio,", "unknown option"},
        {"stdio,telnet,", "unknown option"},
        {"stdio,binary", "unknown option"},
        {"stdio,uart=16550B", "unknown UART"},
        {"stdio,uart=", "unknown UART"},
        {"stdiox", "unknown wire"},
        {"fd:3,irq=", "bad IRQ"},
        {"fd:3,irq=0", "bad IRQ"},
        {"fd:3,irq=2", "bad IRQ"},
        {"fd:3,irq=16", "bad IRQ"},
        {"fd:3,irq=0x5", "bad IRQ"},
        {"fd:3,base=", "bad address"},
        {"fd:3,base=3F9", "bad address"},
        {"fd:3,base=F8", "bad address"},
        {"fd:3,base=10000", "bad address"},
        {"fd:3,base=3D8", "bad address"},
        {"fd:3,base=0x3F8", "bad address"},
        {"fd:3,base=3f8h", "bad address"},
        {"fd:3,utf8=", "bad utf8 choice \"\" (utf8, utf8=on, utf8=off or utf8=auto)"},
        {"fd:3,utf8=yes", "bad utf8 choice \"yes\""},
        {"fd:3,utf8=AUTO", "bad utf8 choice"},
        {"fd:3,utf8=auto,", "unknown option"},
        {"fd:3,utf-8", "unknown option"},
    };
    for (const BadCase& c : cases) {
        WireSetting setting;
        std::string error;
        EXPECT_FALSE(parseWireSetting(c.text, setting, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
