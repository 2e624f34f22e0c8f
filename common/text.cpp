#include "common/text.h"

#include <algorithm>
#include <cstring>

Text& Text::operator+=(std::string_view s) {
    std::size_t room = capacity - length_;
    std::size_t n = std::min(room, s.size());
    std::memcpy(chars_.data() + length_, s.data(), n);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
}

Text& Text::operator+=(char c) {
    if (length_ < capacity) {
        chars_[length_++] = c;
    }
    return *this;
}

void Text::assign(std::string_view s) {
    length_ = 0;
    *this += s;
}

void Text::resize(std::size_t count, char fill) {
    count = std::min(count, capacity);
    for (std::size_t i = length_; i < count; ++i) {
        chars_[i] = fill;
    }
    length_ = static_cast<std::uint8_t>(count);
}

Text Text::left(std::size_t count) const { return Text(view().substr(0, count)); }

Text Text::mid(std::size_t start, std::size_t count) const {
    if (start >= length_) {
        return Text();
    }
    return Text(view().substr(start, count));
}

Text operator+(Text a, const Text& b) { return a += b; }
Text operator+(Text a, std::string_view b) { return a += b; }
Text operator+(Text a, const char* b) { return a += b; }
Text operator+(Text a, char c) { return a += c; }

namespace {

std::size_t padWidth(int width) {
    return static_cast<std::size_t>(std::clamp(width, 0, maxPadWidth));
}

}  // namespace

Text padRight(const Text& text, int width) {
    std::size_t w = padWidth(width);
    Text out = text.left(w);
    out.resize(w, ' ');
    return out;
}

Text padLeft(const Text& text, int width) {
    std::size_t w = padWidth(width);
    if (text.size() >= w) {
        return text.left(w);
    }
    return Text(w - text.size(), ' ') + text;
}

Text numberText(std::int32_t n) { return Text(std::to_string(n)); }

std::int32_t parseNumber(const Text& text) {
    std::string_view s = text.view();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == s.size()) {
        return 0;
    }
    // The magnitude may reach 2^31 only for a negative number.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = value * base + digit;
        if (value > limit) {
            return 0;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

Text upperCase(const Text& text) {
    Text out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] >= 'a' && out[i] <= 'z') {
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
        }
    }
    return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}
