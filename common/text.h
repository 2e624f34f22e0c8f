// Text: the door's string type, a length-prefixed run of at most 255 bytes of
// code page 437, and the small helpers every layer shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Text {
public:
    static constexpr std::size_t capacity = 255;

    Text() = default;
    Text(const char* s) : Text(std::string_view(s)) {}
    Text(std::string_view s) { assign(s); }
    Text(std::size_t count, char c) { resize(count, c); }

    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return chars_.data(); }
    char operator[](std::size_t i) const { return chars_[i]; }
    char& operator[](std::size_t i) { return chars_[i]; }
    std::string_view view() const { return {chars_.data(), length_}; }
    std::string str() const { return std::string(view()); }
    const char* begin() const { return chars_.data(); }
    const char* end() const { return chars_.data() + length_; }

    // Appending past 255 bytes keeps the first 255, as a length-prefixed
    // string of that capacity would.
    Text& operator+=(std::string_view s);
    Text& operator+=(const Text& t) { return *this += t.view(); }
    Text& operator+=(const char* s) { return *this += std::string_view(s); }
    Text& operator+=(char c);
    void assign(std::string_view s);
    void resize(std::size_t count, char fill = ' ');
    // The first `count` characters (all of them when the text is shorter).
    Text left(std::size_t count) const;
    // Characters from `start` (0-based) on, at most `count` of them.
    Text mid(std::size_t start, std::size_t count = capacity) const;

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == b; }

private:
    std::uint8_t length_ = 0;
    std::array<char, capacity> chars_{};
};

Text operator+(Text a, const Text& b);
Text operator+(Text a, std::string_view b);
Text operator+(Text a, const char* b);
Text operator+(Text a, char c);

// Widths above this count as this many: no field of the door is wider.
constexpr int maxPadWidth = 50;

// The text followed by blanks up to `width`, or its first `width` characters
// when it is longer.
Text padRight(const Text& text, int width);
// The same with the blanks in front.
Text padLeft(const Text& text, int width);
// Decimal text of n, with a minus sign when negative.
Text numberText(std::int32_t n);
// The signed 32-bit number the whole text spells after leading blanks: an
// optional sign, then decimal digits or "$" and hexadecimal digits. Anything
// else, out-of-range values included, gives 0.
std::int32_t parseNumber(const Text& text);
// ASCII letters to capitals; every other byte unchanged.
Text upperCase(const Text& text);
// Equal bytes, ASCII letters compared without regard to case.
bool sameIgnoringCase(std::string_view a, std::string_view b);
