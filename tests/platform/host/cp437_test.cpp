#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every byte's glyph reads back to that byte, except the two blanks (00h
// and FFh), which read back as the space they show.
TEST(Cp437, EveryGlyphReadsBackToItsByte) {
    for (int byte = 0x01; byte < 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        std::optional<std::string> bytes =
            cp437::fromUtf8(cp437::toUtf8(static_cast<std::uint8_t>(byte)));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, std::string(1, static_cast<char>(byte)));
    }
}

TEST(Cp437, Utf8TextAsCodePageBytes) {
    struct Case {
        const char* what;
        std::string utf8;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"ASCII", "Sysop 1", "Sysop 1"},
        {"empty", "", ""},
        {"accented letters", "Zoë Ångström", "Zo\x89 \x8Fngstr\x94m"},
        {"box drawing", "┌─┐", "\xDA\xC4\xBF"},
        {"a look-alike: Greek beta for sharp s", "\u03B2", "\xE1"},
        {"no-break space", "\u00A0", "\xFF"},
        {"no such character", "日本", std::nullopt},
        {"an emoji, four bytes", "\xF0\x9F\x98\x80", std::nullopt},
        {"a control character",
         "a\x1B"
         "b",
         std::nullopt},
        {"Latin-1 byte, not UTF-8", "caf\xE9", std::nullopt},
        {"a lone continuation byte", "\x80", std::nullopt},
        {"cut short", "\xC3", std::nullopt},
        {"overlong slash", "\xC0\xAF", std::nullopt},
        {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
        {"a surrogate", "\xED\xA0\x80", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"a continuation byte missing",
         "\xE2\x94"
         "x",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cp437::fromUtf8(c.utf8), c.bytes);
    }
}

}  // namespace
