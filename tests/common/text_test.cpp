#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, KeepsAtMost255Bytes) {
    Text t(std::string(300, 'x'));
    EXPECT_EQ(t.size(), 255u);
    t += "more";
    EXPECT_EQ(t.size(), 255u);
    Text s("ab");
    s += std::string(254, 'c');
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[254], 'c');
}

TEST(Text, CarriesEveryByte) {
    std::string bytes("\x00\xFE\x1A\xFF", 4);
    Text t(bytes);
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t.str(), bytes);
}

TEST(Text, LeftAndMid) {
    Text t("CONFIG.12");
    EXPECT_EQ(t.left(6), "CONFIG");
    EXPECT_EQ(t.left(50), "CONFIG.12");
    EXPECT_EQ(t.mid(7), "12");
    EXPECT_EQ(t.mid(20), "");
}

struct PadCase {
    const char* text;
    int width;
    const char* right;
    const char* left;
};

TEST(Pad, FillsOrCutsToTheWidth) {
    const PadCase cases[] = {
        {"7", 3, "7  ", "  7"},
        {"255", 3, "255", "255"},
        {"1234kb", 5, "1234k", "1234k"},
        {"600kb", 5, "600kb", "600kb"},
        {"", 2, "  ", "  "},
        {"abc", 0, "", ""},
        {"abc", -4, "", ""},
    };
    for (const PadCase& c : cases) {
        EXPECT_EQ(padRight(c.text, c.width), c.right) << c.text << " " << c.width;
        EXPECT_EQ(padLeft(c.text, c.width), c.left) << c.text << " " << c.width;
    }
}

TEST(Pad, WidthAboveFiftyCountsAsFifty) {
    EXPECT_EQ(padRight("x", 80).size(), 50u);
    EXPECT_EQ(padLeft("x", 51).size(), 50u);
    EXPECT_EQ(padRight(Text(std::string(70, 'y')), 60).size(), 50u);
}

TEST(NumberText, SignedDecimal) {
    EXPECT_EQ(numberText(0), "0");
    EXPECT_EQ(numberText(42), "42");
    EXPECT_EQ(numberText(-1), "-1");
    EXPECT_EQ(numberText(2147483647), "2147483647");
    EXPECT_EQ(numberText(-2147483647 - 1), "-2147483648");
}

TEST(ParseNumber, Table) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12", 12},
        {"   12", 12},
        {"+7", 7},
        {"-1", -1},
        {"$0A", 10},
        {"$0a", 10},
        {"$3F8", 0x3F8},
        {"1016", 0x3F8},
        {"$2F8", 0x2F8},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$7FFFFFFF", 2147483647},
        // Anything the whole text does not spell gives 0.
        {"", 0},
        {"   ", 0},
        {"3x", 0},
        {"3F8", 0},
        {"12 ", 0},
        {"+", 0},
        {"$", 0},
        {"$G1", 0},
        {"1.5", 0},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"$80000000", 0},
        {"$FFFFFFFF", 0},
        {"99999999999999999999", 0},
        {"\t5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(UpperCase, AsciiLettersOnly) {
    EXPECT_EQ(upperCase("c:\\bbs\\temp"), "C:\\BBS\\TEMP");
    std::string mixed("a\x84z{", 4);  // 84h is a lower-case letter in code page 437
    EXPECT_EQ(upperCase(Text(mixed)).str(), std::string("A\x84Z{", 4));
}

TEST(SameIgnoringCase, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(sameIgnoringCase("SXDOOR.1", "sxdoor.1"));
    EXPECT_TRUE(sameIgnoringCase("", ""));
    EXPECT_FALSE(sameIgnoringCase("CONFIG.1", "CONFIG.10"));
    EXPECT_FALSE(sameIgnoringCase("\x84", "\x8E")) << "code page 437 letters are not folded";
    EXPECT_FALSE(sameIgnoringCase("[", "{")) << "only letters fold";
}

}  // namespace
