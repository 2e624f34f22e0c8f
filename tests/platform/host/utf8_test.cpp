// The `utf8` wire option: code page 437 out as UTF-8, UTF-8 in as code page
// 437, and what is not UTF-8 or has no place in the code page.
#include "platform/host/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Utf8WireFilter, TheDoorsBytesGoOutAsUtf8) {
    struct Case {
        const char* what;
        Bytes door;
        std::string caller;
    };
    const Case cases[] = {
        {"ASCII and line ends as they are", bytes("Wall\r\n"), "Wall\r\n"},
        {"ANSI sequences as they are", bytes("\x1b[1;32mhi\x1b[0m"), "\x1b[1;32mhi\x1b[0m"},
        {"control bytes are not glyphs on the wire", {0x01, 0x07, 0x08, 0x1B}, "\x01\x07\x08\x1b"},
        {"box drawing", {0xC4, 0xDA, 0xBF, 0xB7, 0xDB}, "─┌┐╖█"},
        {"accented letters and signs", {0x82, 0x81, 0xA4, 0xAB, 0xE1, 0x9C}, "éüñ½ß£"},
        {"FFh is the no-break space", {0xFF}, "\u00A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Utf8WireFilter filter;
        Bytes out;
        filter.toPeer(c.door, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.caller);
    }
}

TEST(Utf8WireFilter, TheCallersUtf8ComesInAsTheCodePage) {
    struct Case {
        const char* what;
        std::string caller;
        Bytes door;
    };
    const Case cases[] = {
        {"ASCII and control keys", "ab\r\x1b[A\b", bytes("ab\r\x1b[A\b")},
        {"accented letters", "Café Ünïcode",
         bytes("Caf\x82 \x9An\x8b"
               "code")},
        {"box drawing", "─╖█", {0xC4, 0xB7, 0xDB}},
        {"aliases of the code page", "β µ", {0xE1, ' ', 0xE6}},
        {"no place in the code page", "€→𝄞", bytes("???")},
        {"a glyph of a control byte is no control byte", "☺♪", bytes("??")},
        {"a lone continuation byte",
         "a\x80"
         "b",
         bytes("a?b")},
        {"a character broken off by ASCII",
         "\xC3"
         "A",
         bytes("?A")},
        {"broken off by another character",
         "\xE2\x94"
         "\xC3\xA9",
         {'?', 0x82}},
        {"bytes no UTF-8 holds", "\xC0\xAF\xFF", bytes("???")},
        {"an overlong form", "\xE0\x80\xAF", bytes("?")},
        {"a surrogate", "\xED\xA0\x80", bytes("?")},
        {"past Unicode", "\xF4\x90\x80\x80", bytes("?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Utf8WireFilter filter;
        Bytes keys;
        filter.fromPeer(bytes(c.caller), keys);
        EXPECT_EQ(keys, c.door);
    }
}

// A character may arrive over several reads, cut anywhere.
TEST(Utf8WireFilter, ACharacterSplitAcrossReadsIsPutTogether) {
    const std::string text = "é─𝄞x";
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        SCOPED_TRACE(cut);
        Utf8WireFilter filter;
        Bytes keys;
        filter.fromPeer(bytes(std::string_view(text).substr(0, cut)), keys);
        filter.fromPeer(bytes(std::string_view(text).substr(cut)), keys);
        EXPECT_EQ(keys, (Bytes{0x82, 0xC4, '?', 'x'}));
    }
}

}  // namespace
