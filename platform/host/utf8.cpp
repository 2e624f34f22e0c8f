#include "platform/host/utf8.h"

#include <string_view>

#include "platform/host/cp437.h"

Utf8Decoder::Result Utf8Decoder::feed(std::uint8_t byte, char32_t& character) {
    if (left_ > 0) {
        if ((byte & 0xC0) != 0x80) {
            left_ = 0;
            return Result::brokenOff;
        }
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (--left_ > 0) {
            return Result::more;
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms, surrogates and values past Unicode are no UTF-8.
        if (codePoint_ < smallest[length_] || codePoint_ > 0x10FFFF ||
            (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF)) {
            return Result::invalid;
        }
        character = codePoint_;
        return Result::character;
    }
    if (byte < 0x80) {
        character = byte;
        return Result::character;
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        length_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        left_ = length_ - 1;
        codePoint_ = byte & (0x7F >> length_);
        return Result::more;
    }
    // A continuation byte with nothing before it, or a byte no UTF-8 holds.
    return Result::invalid;
}

void Utf8WireFilter::fromPeer(std::span<const std::uint8_t> bytes,
                              std::vector<std::uint8_t>& keys) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t character = 0;
        switch (decoder_.feed(bytes[i], character)) {
            case Utf8Decoder::Result::more: ++i; break;
            case Utf8Decoder::Result::brokenOff: keys.push_back('?'); break;  // the byte again
            case Utf8Decoder::Result::invalid:
                keys.push_back('?');
                ++i;
                break;
            case Utf8Decoder::Result::character: {
                ++i;
                if (character < 0x80) {
                    keys.push_back(static_cast<std::uint8_t>(character));
                    break;
                }
                // A glyph the code page shows for a control byte would reach
                // the door as that control byte: it is a "?" instead.
                auto byte = cp437::fromUnicode(character);
                keys.push_back(byte && *byte >= 0x80 ? *byte : '?');
                break;
            }
        }
    }
}

void Utf8WireFilter::toPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (std::uint8_t byte : bytes) {
        if (byte < 0x80) {
            out.push_back(byte);
            continue;
        }
        // The screen shows FFh as a blank; in text it is the no-break space.
        std::string_view character = byte == 0xFF ? "\u00A0" : cp437::toUtf8(byte);
        out.insert(out.end(), character.begin(), character.end());
    }
}
