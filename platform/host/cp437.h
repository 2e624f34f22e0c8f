// Code page 437, the character set of the PC's text screen, against Unicode:
// what the screen shows for each byte, and which byte a typed character is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp437 {

// The character the PC's screen shows for `byte` as UTF-8 (one to three
// bytes, never a control byte): graphic glyphs for the control bytes
// included, a blank for 0x00 and 0xFF.
std::string_view toUtf8(std::uint8_t byte);

// The byte that shows `character`, when code page 437 has one.
std::optional<std::uint8_t> fromUnicode(char32_t character);

// The bytes that show `text`, UTF-8 typed on the host (a name on a command
// line), one byte per character through fromUnicode. Nothing when the text
// is not well-formed UTF-8 or holds a character that has no byte.
std::optional<std::string> fromUtf8(std::string_view text);

// A report as the door writes it (code page 437, lines ended by CR LF) in
// the host's terms: UTF-8 through toUtf8, CR left out, and every line led
// by `lead` (a program's name and a colon, or nothing), the first one and
// each after an LF.
std::string reportLines(std::string_view text, std::string_view lead);

}  // namespace cp437
