#include "platform/host/cp437.h"

#include <array>
#include <utility>

#include "platform/host/utf8.h"

namespace cp437 {
namespace {

// The glyphs of the IBM PC character ROM as Unicode (the mapping of the
// Unicode Consortium's CP437.TXT for 0x80-0xFF, and the usual graphic
// glyphs for the control bytes 0x01-0x1F and 0x7F).
// clang-format off
constexpr std::array<char32_t, 256> glyphs = {
    // 0x00
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    // 0x10
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    // 0x30
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    // 0x40
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    // 0x50
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',
    U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    // 0x60
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    // 0x70
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',
    U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',
    U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    // 0x90
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',
    U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    // 0xA0
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',
    U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // 0xB0
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',
    U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    // 0xC0
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',
    U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    // 0xD0
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',
    U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // 0xE0
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',
    U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    // 0xF0
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U' ',
};
// clang-format on

// Characters typed as a look-alike of a glyph: the no-break space that 0xFF
// stands for, and the Greek letters the ROM's shapes were drawn as.
constexpr std::pair<char32_t, std::uint8_t> aliases[] = {
    {U'\u00A0', 0xFF},  // no-break space
    {U'\u03B2', 0xE1},  // beta
    {U'\u03BC', 0xE6},  // mu
    {U'\u2126', 0xEA},  // ohm sign
    {U'\u03D5', 0xED},  // phi symbol
    {U'\u2208', 0xEE},  // element of
};

struct Utf8Glyph {
    char bytes[4];
    std::uint8_t length;
};

constexpr Utf8Glyph encode(char32_t c) {
    Utf8Glyph g{};
    if (c < 0x80) {
        g.bytes[0] = static_cast<char>(c);
        g.length = 1;
    } else if (c < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> encodeAll() {
    std::array<Utf8Glyph, 256> all{};
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = encode(glyphs[i]);
    }
    return all;
}

constexpr std::array<Utf8Glyph, 256> utf8Glyphs = encodeAll();

}  // namespace

std::string_view toUtf8(std::uint8_t byte) {
    const Utf8Glyph& g = utf8Glyphs[byte];
    return {g.bytes, g.length};
}

std::optional<std::uint8_t> fromUnicode(char32_t character) {
    if (character >= 0x20 && character < 0x7F) {
        return static_cast<std::uint8_t>(character);
    }
    for (const auto& [alias, byte] : aliases) {
        if (alias == character) {
            return byte;
        }
    }
    // 0x00 and 0xFF are blanks on the screen, so the search skips them.
    for (int byte = 0x01; byte < 0xFF; ++byte) {
        if (glyphs[byte] == character) {
            return static_cast<std::uint8_t>(byte);
        }
    }
    return std::nullopt;
}

std::optional<std::string> fromUtf8(std::string_view text) {
    Utf8Decoder decoder;
    std::string bytes;
    for (char c : text) {
        char32_t character = 0;
        switch (decoder.feed(static_cast<std::uint8_t>(c), character)) {
            case Utf8Decoder::Result::more: continue;
            case Utf8Decoder::Result::invalid:
            case Utf8Decoder::Result::brokenOff: return std::nullopt;
            case Utf8Decoder::Result::character: break;
        }
        std::optional<std::uint8_t> byte = fromUnicode(character);
        if (!byte) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*byte);
    }
    if (decoder.pending()) {
        return std::nullopt;  // cut off inside a character
    }
    return bytes;
}

std::string reportLines(std::string_view text, std::string_view lead) {
    std::string lines(lead);
    for (char c : text) {
        if (c == '\n') {
            lines += c;
            lines += lead;
        } else if (c != '\r') {
            lines += toUtf8(static_cast<std::uint8_t>(c));
        }
    }
    return lines;
}

}  // namespace cp437
