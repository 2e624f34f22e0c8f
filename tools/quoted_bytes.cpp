#include "tools/quoted_bytes.h"

std::string hexByte(std::uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

std::string quotedBytes(std::string_view bytes) {
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(bytes[i]);
        bool backslashBeforeX = byte == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'x';
        if (byte < 0x20 || byte > 0x7E || backslashBeforeX) {
            text += "\\x" + hexByte(byte);
        } else {
            text += static_cast<char>(byte);
        }
    }
    text += '"';
    return text;
}
