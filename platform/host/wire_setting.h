// DOOR_COM1 ... DOOR_COM8: what the UART of a COM port is wired to.
//
//   stdio                  the caller on stdin and stdout
//   fd:N                   an inherited, connected socket or tty on descriptor N
//   listen:HOST:PORT       wait for one caller (HOST empty: loopback; [v6] allowed)
//   tcp:HOST:PORT          connect out (HOST empty: loopback)
//   serial:DEVICE          a serial device through termios
//
// followed by options, each after a comma: `telnet` (the wire speaks the
// telnet protocol) and `uart=8250B|16450|16550|16550A` (16550A by default).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/wire.h"
#include "platform/pc/uart8250.h"

enum class WireKind : std::uint8_t { stdio, descriptor, listen, connect, serial };

struct WireSetting {
    WireKind kind = WireKind::stdio;
    int descriptor = -1;  // fd:N
    std::string host;     // listen, tcp (brackets of an IPv6 address taken off)
    std::uint16_t port = 0;
    std::string device;  // serial
    bool telnet = false;
    UartKind uart = UartKind::uart16550A;

    friend bool operator==(const WireSetting&, const WireSetting&) = default;
};

// On failure answers false and says what is wrong in `error`.
bool parseWireSetting(std::string_view text, WireSetting& setting, std::string& error);

// Opens the wire a setting names; for `listen` this waits for the caller.
// On failure gives nullptr and says why in `error`.
std::unique_ptr<Wire> openWire(const WireSetting& setting, std::string& error);
