// UTF-8 at the host's edges: a decoder that takes a byte at a time, across
// reads, and the `utf8` wire option, which lets a caller's UTF-8 terminal
// speak to the door in code page 437.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class Utf8Decoder {
public:
    enum class Result : std::uint8_t {
        more,       // a character is under way
        character,  // `character` holds one (a byte below 80h is one itself)
        invalid,    // the byte was taken, and it, or what it ended, is no UTF-8
        brokenOff,  // the character under way ends here unfinished; the byte
                    // was not taken and starts afresh
    };

    Result feed(std::uint8_t byte, char32_t& character);
    bool pending() const { return left_ > 0; }

private:
    char32_t codePoint_ = 0;
    int length_ = 0;
    int left_ = 0;
};

// The caller's side of a wire in UTF-8, the door's in code page 437. What
// the door sends goes out with its bytes from 80h as their characters, its
// control bytes and ASCII as they are; what the caller types comes in as
// the code page's byte for each character, and as "?" for a character the
// code page has not (or has only as a control byte's glyph) and for bytes
// that are no UTF-8.
class Utf8WireFilter {
public:
    void fromPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& keys);
    void toPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

private:
    Utf8Decoder decoder_;
};
