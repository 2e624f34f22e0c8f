// A second reading of the door's numbers, written another way than
// parseNumber (std::from_chars on the magnitude), for the fuzz targets to
// compare against.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

// The signed 32-bit number the text spells after leading blanks (an
// optional sign, then decimal digits or "$" and hexadecimal digits), or
// nothing when it spells none or one out of range.
inline std::optional<std::int32_t> referenceNumber(std::string_view s) {
    s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
    bool negative = s.starts_with('-');
    if (s.starts_with('-') || s.starts_with('+')) {
        s.remove_prefix(1);
    }
    int base = s.starts_with('$') ? 16 : 10;
    s.remove_prefix(base == 16 ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || error != std::errc() || end != s.data() + s.size() ||
        magnitude > (negative ? 2147483648u : 2147483647u)) {
        return std::nullopt;
    }
    auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}
