// DOOR_COMn settings from any text. A setting that is refused says why; one
// that is taken agrees with its text read field by field another way, and
// reads back the same from the text that names it.
#include <charconv>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "platform/host/wire_setting.h"

namespace {

constexpr std::string_view uarts[] = {"8250B", "16450", "16550", "16550A"};

// The whole text is a decimal number equal to `value`.
bool spells(std::string_view digits, long long value) {
    long long n = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return error == std::errc() && end == digits.data() + digits.size() && n == value;
}

// The whole text is a hexadecimal number equal to `value`.
bool spellsHex(std::string_view digits, long long value) {
    long long n = -1;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
    return error == std::errc() && end == digits.data() + digits.size() && n == value;
}

// The wire before the first comma, and the options after it: telnet when one
// says so, the UTF-8 choice the last "utf8" or "utf8=" option makes (off when
// none does), the UART the last "uart=" names (16550A when none does),
// the IRQ and address the last "irq=" and "base=" name (0 when none does).
bool agrees(std::string_view text, const WireSetting& s) {
    std::string_view wire = text.substr(0, text.find(','));
    std::string_view port = wire.substr(wire.rfind(':') + 1);
    bool telnet = false;
    auto utf8 = Utf8Mode::off;
    auto uart = UartKind::uart16550A;
    bool irqAgrees = s.irq == 0;
    bool baseAgrees = s.base == 0;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos;) {
        std::size_t next = text.find(',', comma + 1);
        std::string_view option = text.substr(comma + 1, next - comma - 1);
        telnet = telnet || option == "telnet";
        if (option == "utf8" || option == "utf8=on") {
            utf8 = Utf8Mode::on;
        } else if (option == "utf8=off") {
            utf8 = Utf8Mode::off;
        } else if (option == "utf8=auto") {
            utf8 = Utf8Mode::probe;
        }
        for (int k = 0; k < 4; ++k) {
            if (option.starts_with("uart=") && sameIgnoringCase(option.substr(5), uarts[k])) {
                uart = static_cast<UartKind>(k);
            }
        }
        if (option.starts_with("irq=")) {
            irqAgrees = spells(option.substr(4), s.irq);
        }
        if (option.starts_with("base=")) {
            baseAgrees = spellsHex(option.substr(5), s.base);
        }
        comma = next;
    }
    if (!irqAgrees || !baseAgrees || s.irq == 2 || s.irq > 15 || (s.base != 0 && s.base % 8)) {
        return false;
    }
    bool kindAgrees = false;
    switch (s.kind) {
        case WireKind::stdio: kindAgrees = wire == "stdio"; break;
        case WireKind::descriptor:
            kindAgrees = wire.starts_with("fd:") && spells(wire.substr(3), s.descriptor);
            break;
        case WireKind::listen:
            kindAgrees = wire.starts_with("listen:") && spells(port, s.port);
            break;
        case WireKind::connect:
            kindAgrees = wire.starts_with("tcp:") && spells(port, s.port);
            break;
        case WireKind::serial: kindAgrees = wire == "serial:" + s.device; break;
    }
    return kindAgrees && telnet == s.telnet && utf8 == s.utf8 && uart == s.uart;
}

std::string settingText(const WireSetting& s) {
    std::string text;
    switch (s.kind) {
        case WireKind::stdio: text = "stdio"; break;
        case WireKind::descriptor: text = "fd:" + std::to_string(s.descriptor); break;
        case WireKind::listen: text = "listen:[" + s.host + "]:" + std::to_string(s.port); break;
        case WireKind::connect: text = "tcp:[" + s.host + "]:" + std::to_string(s.port); break;
        case WireKind::serial: text = "serial:" + s.device; break;
    }
    char base[8];
    std::snprintf(base, sizeof base, "%X", s.base);
    // In the order of Utf8Mode.
    constexpr std::string_view utf8Options[] = {",utf8=off", ",utf8", ",utf8=auto"};
    return text + (s.telnet ? ",telnet" : "") + std::string(utf8Options[static_cast<int>(s.utf8)]) +
           ",uart=" + std::string(uarts[static_cast<int>(s.uart)]) +
           (s.irq ? ",irq=" + std::to_string(s.irq) : "") +
           (s.base ? ",base=" + std::string(base) : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    WireSetting setting;
    std::string error;
    if (!parseWireSetting(text, setting, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(setting.kind != WireKind::connect || setting.port != 0);
    FUZZ_CHECK(setting.kind != WireKind::descriptor || setting.descriptor >= 0);
    FUZZ_CHECK(agrees(text, setting));
    WireSetting again;
    FUZZ_CHECK(parseWireSetting(settingText(setting), again, error));
    FUZZ_CHECK(setting == again);
    return 0;
}
