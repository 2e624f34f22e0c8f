#include "platform/host/wire_setting.h"

#include <iostream>

#include "common/text.h"
#include "platform/host/descriptor_wire.h"
#include "platform/host/network_wire.h"
#include "platform/host/serial_wire.h"
#include "platform/pc/pc_types.h"

namespace {

bool parseDecimal(std::string_view digits, std::uint32_t limit, std::uint32_t& value) {
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > limit) {
        return false;
    }
    value = static_cast<std::uint32_t>(n);
    return true;
}

bool parseHex(std::string_view digits, std::uint32_t limit, std::uint32_t& value) {
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            return false;
        }
        n = n * 16 + static_cast<std::uint64_t>(digit);
    }
    if (n > limit) {
        return false;
    }
    value = static_cast<std::uint32_t>(n);
    return true;
}

// Below 100h lie the PC's own chips (the interrupt controllers among them).
constexpr std::uint32_t lowestUartBase = 0x100;

struct UartName {
    std::string_view name;
    UartKind kind;
};
constexpr UartName uartNames[] = {
    {"8250B", UartKind::uart8250B},
    {"16450", UartKind::uart16450},
    {"16550", UartKind::uart16550},
    {"16550A", UartKind::uart16550A},
};

// HOST:PORT, the port after the last colon; [v6]:PORT for an IPv6 address.
bool parseHostPort(std::string_view text, std::string_view kind, WireSetting& setting,
                   std::string& error) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        error = std::string(kind) + " needs HOST:PORT, not \"" + std::string(text) + "\"";
        return false;
    }
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        error = "an IPv6 address goes in brackets: [" + std::string(host) + "]";
        return false;
    }
    std::uint32_t number = 0;
    std::uint32_t lowest = setting.kind == WireKind::listen ? 0 : 1;
    if (!parseDecimal(port, 65535, number) || number < lowest) {
        error = "bad port \"" + std::string(port) + "\"";
        return false;
    }
    setting.host = std::string(host);
    setting.port = static_cast<std::uint16_t>(number);
    return true;
}

bool parseUtf8Choice(std::string_view choice, WireSetting& setting, std::string& error) {
    if (choice == "on") {
        setting.utf8 = Utf8Mode::on;
    } else if (choice == "auto") {
        setting.utf8 = Utf8Mode::probe;
    } else if (choice == "off") {
        setting.utf8 = Utf8Mode::off;
    } else {
        error = "bad utf8 choice \"" + std::string(choice) +
                "\" (utf8, utf8=on, utf8=off or utf8=auto)";
        return false;
    }
    return true;
}

bool parseUartName(std::string_view name, WireSetting& setting, std::string& error) {
    for (const UartName& u : uartNames) {
        if (sameIgnoringCase(name, u.name)) {
            setting.uart = u.kind;
            return true;
        }
    }
    error = "unknown UART \"" + std::string(name) + "\" (8250B, 16450, 16550 or 16550A)";
    return false;
}

bool parseIrq(std::string_view digits, WireSetting& setting, std::string& error) {
    std::uint32_t irq = 0;
    // IRQ 0 is the timer's and IRQ 2 the second controller's cascade.
    if (!parseDecimal(digits, 15, irq) || irq == 0 || irq == 2) {
        error = "bad IRQ \"" + std::string(digits) + "\" (1 or 3 to 15)";
        return false;
    }
    setting.irq = static_cast<std::uint8_t>(irq);
    return true;
}

bool parseBase(std::string_view digits, WireSetting& setting, std::string& error) {
    std::uint32_t base = 0;
    if (!parseHex(digits, 0xFFFF, base) || base < lowestUartBase || base % 8 != 0 ||
        (base <= colourStatusPort && colourStatusPort < base + 8)) {
        error = "bad address \"" + std::string(digits) +
                "\" (hexadecimal, a multiple of 8 from 100 to FFF8, not the colour "
                "adapter's 3D8)";
        return false;
    }
    setting.base = static_cast<std::uint16_t>(base);
    return true;
}

// The options that take a value after their name and "=".
struct ValueOption {
    std::string_view prefix;
    bool (*parse)(std::string_view value, WireSetting& setting, std::string& error);
};
constexpr ValueOption valueOptions[] = {
    {"utf8=", parseUtf8Choice},
    {"uart=", parseUartName},
    {"irq=", parseIrq},
    {"base=", parseBase},
};

bool parseOption(std::string_view option, WireSetting& setting, std::string& error) {
    if (option == "telnet") {
        setting.telnet = true;
        return true;
    }
    if (option == "utf8") {
        setting.utf8 = Utf8Mode::on;
        return true;
    }
    for (const ValueOption& valueOption : valueOptions) {
        if (option.starts_with(valueOption.prefix)) {
            return valueOption.parse(option.substr(valueOption.prefix.size()), setting, error);
        }
    }
    error = "unknown option \"" + std::string(option) +
            "\" (telnet, utf8, utf8=auto, uart=KIND, irq=N or base=HHH)";
    return false;
}

}  // namespace

bool parseWireSetting(std::string_view text, WireSetting& setting, std::string& error) {
    WireSetting parsed;
    std::size_t comma = text.find(',');
    std::string_view wire = text.substr(0, comma);
    std::size_t colon = wire.find(':');
    std::string_view kind = wire.substr(0, colon);
    std::string_view rest =
        colon == std::string_view::npos ? std::string_view() : wire.substr(colon + 1);

    if (wire == "stdio") {
        parsed.kind = WireKind::stdio;
    } else if (kind == "fd" && colon != std::string_view::npos) {
        parsed.kind = WireKind::descriptor;
        std::uint32_t fd = 0;
        if (!parseDecimal(rest, 0x7FFFFFFF, fd)) {
            error = "bad descriptor number \"" + std::string(rest) + "\"";
            return false;
        }
        parsed.descriptor = static_cast<int>(fd);
    } else if ((kind == "listen" || kind == "tcp") && colon != std::string_view::npos) {
        parsed.kind = kind == "listen" ? WireKind::listen : WireKind::connect;
        if (!parseHostPort(rest, kind, parsed, error)) {
            return false;
        }
    } else if (kind == "serial" && colon != std::string_view::npos) {
        parsed.kind = WireKind::serial;
        if (rest.empty()) {
            error = "serial needs a device";
            return false;
        }
        parsed.device = std::string(rest);
    } else {
        error = "unknown wire \"" + std::string(wire) +
                "\" (stdio, fd:N, listen:HOST:PORT, tcp:HOST:PORT or serial:DEVICE)";
        return false;
    }

    while (comma != std::string_view::npos) {
        std::size_t next = text.find(',', comma + 1);
        std::string_view option = text.substr(
            comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
        if (!parseOption(option, parsed, error)) {
            return false;
        }
        comma = next;
    }
    setting = std::move(parsed);
    return true;
}

std::unique_ptr<Wire> openWire(const WireSetting& setting, std::string& error, int cancelFd) {
    switch (setting.kind) {
        case WireKind::stdio: return openStdioWire(error);
        case WireKind::descriptor: return openDescriptorWire(setting.descriptor, error);
        case WireKind::connect: return connectToCaller(setting.host, setting.port, error, cancelFd);
        case WireKind::serial: return SerialWire::open(setting.device, error);
        case WireKind::listen: {
            auto listener = CallerListener::open(setting.host, setting.port, error);
            if (!listener) {
                return nullptr;
            }
            if (setting.port == 0) {
                // Any free port: the sysop has to be told which.
                std::cerr << "kzd-dezi: waiting for a caller on " << listener->address()
                          << std::endl;
            }
            return listener->accept(error, cancelFd);
        }
    }
    return nullptr;
}
