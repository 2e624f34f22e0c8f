// Bytes from outside shown in a tool's messages, where every byte stays
// visible and none can act on the sysop's terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Two hexadecimal digits, capitals.
std::string hexByte(std::uint8_t byte);

// Bytes as a quoted string: bytes 20h-7Eh as they are, every other byte as
// \xNN, and a backslash that comes before an "x" as \x5C, so that the quoted
// text reads back to exactly one string while DOS paths stay readable.
std::string quotedBytes(std::string_view bytes);
