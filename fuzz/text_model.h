// A DOS text file as the format describes it, written apart from the
// platform's reader, for the fuzz targets to compare against: a 1Ah byte
// ends it, a CR or CR LF ends a line (a line keeps its first 255 bytes), and
// integers are words between bytes up to 20h.
#pragma once

#include <optional>
#include <string>

#include "common/text.h"
#include "fuzz/reference.h"

struct TextModel {
    std::string bytes;
    std::size_t at = 0;

    explicit TextModel(const std::string& content)
        : bytes(content.substr(0, content.find('\x1a'))) {}
    bool atEnd() const { return at == bytes.size(); }
    bool blank() const { return static_cast<unsigned char>(bytes[at]) <= ' '; }

    std::string readLine() {
        std::size_t end = std::min(bytes.find('\r', at), bytes.size());
        std::string line = bytes.substr(at, std::min<std::size_t>(end - at, Text::capacity));
        at = std::min(end + 1, bytes.size());
        at += end < bytes.size() && at < bytes.size() && bytes[at] == '\n';
        return line;
    }
    // The next word, empty at the end.
    std::string readWord() {
        while (!atEnd() && blank()) {
            ++at;
        }
        std::size_t start = at;
        while (!atEnd() && !blank()) {
            ++at;
        }
        return bytes.substr(start, at - start);
    }
    // Nothing when the next word is not a number; 0 at the end.
    std::optional<std::int32_t> readInteger() {
        std::string word = readWord();
        if (word.size() > Text::capacity) {
            return std::nullopt;
        }
        return word.empty() ? 0 : referenceNumber(word);
    }
};
