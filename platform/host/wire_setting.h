// DOOR_COM1 ... DOOR_COM8: what the UART of a COM port is wired to.
//
//   stdio                  the caller on stdin and stdout
//   fd:N                   an inherited, connected socket or tty on descriptor N
//   listen:HOST:PORT       wait for one caller (HOST empty: loopback; [v6] allowed)
//   tcp:HOST:PORT          connect out (HOST empty: loopback)
//   serial:DEVICE          a serial device through termios
//
// followed by options, each after a comma: `telnet` (the wire speaks the
// telnet protocol), `utf8` or `utf8=on` (the caller's terminal speaks UTF-8,
// the door code page 437), `utf8=auto` (the caller's terminal is asked
// whether it does, see Utf8Probe), `utf8=off` (the default: code page 437 on
// both sides), `uart=8250B|16450|16550|16550A` (16550A by default), and
// `irq=N` (decimal) and `base=HHH` (hexadecimal) to place the UART on another
// interrupt line or address than the COM port's standard one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/wire.h"
#include "platform/pc/uart8250.h"

enum class WireKind : std::uint8_t { stdio, descriptor, listen, connect, serial };

// What the caller's terminal speaks: code page 437 as the door does, UTF-8,
// or whichever it answers when the wire opens.
enum class Utf8Mode : std::uint8_t { off, on, probe };

struct WireSetting {
    WireKind kind = WireKind::stdio;
    int descriptor = -1;  // fd:N
    std::string host;     // listen, tcp (brackets of an IPv6 address taken off)
    std::uint16_t port = 0;
    std::string device;  // serial
    bool telnet = false;
    Utf8Mode utf8 = Utf8Mode::off;
    UartKind uart = UartKind::uart16550A;
    std::uint8_t irq = 0;    // 0: the COM port's standard IRQ
    std::uint16_t base = 0;  // 0: the COM port's standard address

    friend bool operator==(const WireSetting&, const WireSetting&) = default;
};

// On failure answers false and says what is wrong in `error`.
bool parseWireSetting(std::string_view text, WireSetting& setting, std::string& error);

// Opens the wire a setting names; for `listen` this waits for the caller,
// for `tcp` at most connectTimeoutMs. Both waits end, without a wire, when
// `cancelFd` (unless -1) becomes readable. On failure gives nullptr and says
// why in `error`.
std::unique_ptr<Wire> openWire(const WireSetting& setting, std::string& error, int cancelFd = -1);
