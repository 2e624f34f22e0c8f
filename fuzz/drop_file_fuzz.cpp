// A DOOR32.SYS (first byte '3') or a DOOR.SYS (any other first byte) from any
// text after the first byte. A file that is refused is named in the message;
// one that is taken gives a handle and a location without control characters,
// a time and a speed that are not negative, a descriptor to hand on only
// where line 2 names a usable one, and records whose strings fit their
// fields with blanks after them.
// CR LF and LF line ends read alike.
#include <algorithm>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/line_endings.h"
#include "tools/bridge.h"

namespace {

constexpr std::string_view fileName = "/bbs/node/DROP";

bool sameReading(const DropReading& a, const DropReading& b) {
    const CallerDrop& x = a.drop;
    const CallerDrop& y = b.drop;
    return a.error.empty() == b.error.empty() &&
           (!a.error.empty() || (x.line == y.line && x.descriptor == y.descriptor &&
                                 x.baudRate == y.baudRate && x.handle == y.handle &&
                                 x.location == y.location && x.securityLevel == y.securityLevel &&
                                 x.secondsLeft == y.secondsLeft && x.ansi == y.ansi));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    DropFormat format = data[0] == '3' ? DropFormat::door32 : DropFormat::doorSys;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    DropReading reading = readDropText(text, format, fileName);
    if (!reading.error.empty()) {
        FUZZ_CHECK(reading.error.starts_with(fileName));
    } else {
        const CallerDrop& drop = reading.drop;
        FUZZ_CHECK(drop.format == format);
        FUZZ_CHECK(!drop.handle.empty());
        FUZZ_CHECK(drop.handle.front() != ' ' && drop.handle.back() != ' ');
        FUZZ_CHECK(drop.secondsLeft >= 0 && drop.baudRate >= 0);
        FUZZ_CHECK(format == DropFormat::doorSys || drop.line == CallerLine::local ||
                   drop.descriptor >= -1);
        FUZZ_CHECK(format == DropFormat::door32 || drop.descriptor == -1);
        // A descriptor is handed on from a DOOR32.SYS's remote line alone,
        // and never -1, nor 0 for a telnet socket.
        std::optional<int> passed = passedDescriptor(drop);
        FUZZ_CHECK(!passed || (format == DropFormat::door32 && drop.line != CallerLine::local &&
                               *passed == drop.descriptor && *passed >= 0 &&
                               (*passed > 0 || drop.line == CallerLine::serial)));
        FUZZ_CHECK(passed || format == DropFormat::doorSys || drop.line == CallerLine::local ||
                   drop.descriptor == -1 || drop.descriptor == 0);
        FUZZ_CHECK(!drop.location || !drop.location->empty());
        auto control = [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
        };
        FUZZ_CHECK(std::none_of(drop.handle.begin(), drop.handle.end(), control));
        FUZZ_CHECK(!drop.location ||
                   std::none_of(drop.location->begin(), drop.location->end(), control));

        NodeRecords records = bridgeRecords(drop, {}, "/bbs/work");
        FUZZ_CHECK(records.drop.handle.length <= sizeof records.drop.handle.chars);
        FUZZ_CHECK(records.drop.location.length <= sizeof records.drop.location.chars);
        FUZZ_CHECK(records.drop.handle.text() ==
                   std::string_view(drop.handle).substr(0, sizeof records.drop.handle.chars));
        FUZZ_CHECK(bool(records.drop.localMode) == (drop.line == CallerLine::local));
        // The handle's and the location's rooms hold blanks after them.
        auto blankAfter = [](const auto& field) {
            const std::size_t capacity = sizeof field.chars;
            const std::size_t used = std::min<std::size_t>(field.length, capacity);
            return std::all_of(field.chars + used, field.chars + capacity,
                               [](char c) { return c == ' '; });
        };
        FUZZ_CHECK(blankAfter(records.drop.handle) && blankAfter(records.drop.location));
        FUZZ_CHECK(records.drop.location.text() ==
                   std::string_view(drop.location.value_or(""))
                       .substr(0, sizeof records.drop.location.chars));
    }

    // The same file with every line ended by CR LF instead of LF.
    const auto [lf, crLf] = bothLineEndings(text);
    FUZZ_CHECK(
        sameReading(readDropText(lf, format, fileName), readDropText(crLf, format, fileName)));
    return 0;
}
