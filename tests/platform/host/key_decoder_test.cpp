#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr PcKey key(char character, std::uint8_t scanCode) {
    return {static_cast<std::uint8_t>(character), scanCode};
}
constexpr PcKey extendedKey(std::uint8_t scanCode) { return {0, scanCode}; }

constexpr PcKey enterKey = {13, 0x1C};
constexpr PcKey escKey = {27, 0x01};
constexpr PcKey upKey = extendedKey(0x48);

std::string show(const std::vector<PcKey>& keys) {
    std::ostringstream s;
    for (const PcKey& k : keys) {
        s << std::hex << std::setfill('0') << std::setw(2) << int(k.character) << '/'
          << std::setw(2) << int(k.scanCode) << ' ';
    }
    return s.str();
}

std::string printable(std::string_view bytes) {
    std::ostringstream s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            s << c;
        } else {
            s << "\\x" << std::hex << std::setfill('0') << std::setw(2) << int(c);
        }
    }
    return s.str();
}

// All at once, then the ESC wait over.
std::vector<PcKey> decodeWhole(std::string_view bytes) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    decoder.feed(bytes, 0, keys);
    decoder.expire(1000, keys);
    EXPECT_FALSE(decoder.pending());
    return keys;
}

// One read per byte, all in the same moment.
std::vector<PcKey> decodeBytewise(std::string_view bytes) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    for (char c : bytes) {
        decoder.feed(std::string_view(&c, 1), 0, keys);
    }
    decoder.expire(1000, keys);
    return keys;
}

struct Row {
    std::string bytes;
    std::vector<PcKey> keys;
};

const Row rows[] = {
    // Typing keys, with the scan code of their key on a US keyboard.
    {"a", {key('a', 0x1E)}},
    {"A", {key('A', 0x1E)}},
    {"z", {key('z', 0x2C)}},
    {"M", {key('M', 0x32)}},
    {"1", {key('1', 0x02)}},
    {"!", {key('!', 0x02)}},
    {"0", {key('0', 0x0B)}},
    {" ", {key(' ', 0x39)}},
    {"/", {key('/', 0x35)}},
    {"?", {key('?', 0x35)}},
    {"=", {key('=', 0x0D)}},
    {"'", {key('\'', 0x28)}},
    {"~", {key('~', 0x29)}},
    {"\\", {key('\\', 0x2B)}},
    // Control keys.
    {"\r", {enterKey}},
    {"\n", {enterKey}},
    {"\r\n", {enterKey}},
    {"\r\r", {enterKey, enterKey}},
    {"\n\n", {enterKey, enterKey}},
    {"\x7f", {key(8, 0x0E)}},
    {"\b", {key(8, 0x0E)}},
    {"\t", {key(9, 0x0F)}},
    {"\x01", {key(1, 0x1E)}},
    {"\x03", {key(3, 0x2E)}},
    {"\x11", {key(0x11, 0x10)}},
    {"\x1a", {key(0x1A, 0x2C)}},
    {std::string("\0", 1), {extendedKey(0x03)}},
    {"\x1b", {escKey}},
    // Cursor and editing keys, in CSI and SS3 forms.
    {"\x1b[A", {upKey}},
    {"\x1bOA", {upKey}},
    {"\x1b[B", {extendedKey(0x50)}},
    {"\x1bOB", {extendedKey(0x50)}},
    {"\x1b[C", {extendedKey(0x4D)}},
    {"\x1bOC", {extendedKey(0x4D)}},
    {"\x1b[D", {extendedKey(0x4B)}},
    {"\x1bOD", {extendedKey(0x4B)}},
    {"\x1b[H", {extendedKey(0x47)}},
    {"\x1bOH", {extendedKey(0x47)}},
    {"\x1b[1~", {extendedKey(0x47)}},
    {"\x1b[7~", {extendedKey(0x47)}},
    {"\x1b[F", {extendedKey(0x4F)}},
    {"\x1bOF", {extendedKey(0x4F)}},
    {"\x1b[4~", {extendedKey(0x4F)}},
    {"\x1b[8~", {extendedKey(0x4F)}},
    {"\x1b[5~", {extendedKey(0x49)}},
    {"\x1b[6~", {extendedKey(0x51)}},
    {"\x1b[2~", {extendedKey(0x52)}},
    {"\x1b[3~", {extendedKey(0x53)}},
    {"\x1b[Z", {extendedKey(0x0F)}},
    {"\x1b[1;5D", {extendedKey(0x73)}},
    {"\x1b[1;5C", {extendedKey(0x74)}},
    // Function keys: xterm, VT220, Linux console.
    {"\x1bOP", {extendedKey(0x3B)}},
    {"\x1b[11~", {extendedKey(0x3B)}},
    {"\x1b[[A", {extendedKey(0x3B)}},
    {"\x1bOQ", {extendedKey(0x3C)}},
    {"\x1b[12~", {extendedKey(0x3C)}},
    {"\x1b[[B", {extendedKey(0x3C)}},
    {"\x1bOR", {extendedKey(0x3D)}},
    {"\x1b[13~", {extendedKey(0x3D)}},
    {"\x1b[[C", {extendedKey(0x3D)}},
    {"\x1bOS", {extendedKey(0x3E)}},
    {"\x1b[14~", {extendedKey(0x3E)}},
    {"\x1b[[D", {extendedKey(0x3E)}},
    {"\x1b[15~", {extendedKey(0x3F)}},
    {"\x1b[[E", {extendedKey(0x3F)}},
    {"\x1b[17~", {extendedKey(0x40)}},
    {"\x1b[18~", {extendedKey(0x41)}},
    {"\x1b[19~", {extendedKey(0x42)}},
    {"\x1b[20~", {extendedKey(0x43)}},
    {"\x1b[21~", {extendedKey(0x44)}},
    {"\x1b[1;2P", {extendedKey(0x54)}},
    {"\x1b[1;2S", {extendedKey(0x57)}},
    {"\x1b[15;2~", {extendedKey(0x58)}},
    {"\x1b[21;2~", {extendedKey(0x5D)}},
    {"\x1b[1;5P", {extendedKey(0x5E)}},
    {"\x1b[1;5R", {extendedKey(0x60)}},
    {"\x1b[17;5~", {extendedKey(0x63)}},
    {"\x1b[21;5~", {extendedKey(0x67)}},
    // Alt and a letter: ESC and the letter at once, either case.
    {"\x1b"
     "a",
     {extendedKey(0x1E)}},
    {"\x1b"
     "A",
     {extendedKey(0x1E)}},
    {"\x1bs", {extendedKey(0x1F)}},
    {"\x1b"
     "f",
     {extendedKey(0x21)}},
    {"\x1b"
     "c",
     {extendedKey(0x2E)}},
    {"\x1bq", {extendedKey(0x10)}},
    {"\x1bh", {extendedKey(0x23)}},
    {"\x1bX", {extendedKey(0x2D)}},
    {"\x1bo", {extendedKey(0x18)}},
    {"\x1bO", {extendedKey(0x18)}},  // nothing followed, so not SS3
    {"\x1b"
     "1",
     {extendedKey(0x78)}},
    // ESC before a key that starts no sequence is the ESC key.
    {"\x1b\x1b", {escKey, escKey}},
    {"\x1b\x1b[A", {escKey, upKey}},
    {"\x1b\r", {escKey, enterKey}},
    {"\x1b!", {escKey, key('!', 0x02)}},
    // Unknown and broken sequences go whole; what follows is read as usual.
    {"\x1b[99~x", {key('x', 0x2D)}},
    {"\x1b[1;9Ax", {key('x', 0x2D)}},
    {"\x1b[?1;2cx", {key('x', 0x2D)}},
    {"\x1b[>0;276;0c", {}},
    {"\x1bOzx", {key('x', 0x2D)}},
    {"\x1bO2Px", {key('x', 0x2D)}},
    {"\x1b[[Zx", {key('x', 0x2D)}},
    {"\x1b[[1x", {key('x', 0x2D)}},
    {"\x1b[", {}},
    {"\x1b[15", {}},
    {"\x1b[1\rx", {enterKey, key('x', 0x2D)}},
    {"\x1b[1\x1b[B", {extendedKey(0x50)}},
    // UTF-8: code page 437 characters from 80h as that byte (scan code 0,
    // as a PC gives them typed on the keypad); anything else dropped.
    {"\xc3\xa9", {key('\x82', 0)}},
    {"\xe2\x96\x91", {key('\xb0', 0)}},
    {"\xe2\x95\x94", {key('\xc9', 0)}},
    {"\xc3\x9f", {key('\xe1', 0)}},
    {"\xc2\xa0", {key('\xff', 0)}},
    {"\xce\xb2", {key('\xe1', 0)}},       // Greek beta, drawn as the PC's sharp s
    {"\xe2\x82\xac", {}},                 // euro sign
    {"\xf0\x9f\x98\x80", {}},             // emoji
    {"\xe2\x98\xba", {}},                 // the smiley: a control byte when typed
    {"\xc3x", {key('x', 0x2D)}},          // broken off
    {"\x80x", {key('x', 0x2D)}},          // a lone continuation byte
    {"\xc0\xafx", {key('x', 0x2D)}},      // overlong '/'
    {"\xed\xa0\x80x", {key('x', 0x2D)}},  // surrogate
    {"\xffx", {key('x', 0x2D)}},
    {"\x9b"
     "Ax",
     {key('A', 0x1E), key('x', 0x2D)}},  // an 8-bit CSI is not UTF-8
    // A stream of keys.
    {"ab\x1b[Bc\x1bOP\r",
     {key('a', 0x1E), key('b', 0x30), extendedKey(0x50), key('c', 0x2E), extendedKey(0x3B),
      enterKey}},
};

TEST(KeyDecoder, DecodesEachRowWholeAndByteByByte) {
    for (const Row& row : rows) {
        EXPECT_EQ(show(decodeWhole(row.bytes)), show(row.keys)) << printable(row.bytes);
        EXPECT_EQ(show(decodeBytewise(row.bytes)), show(row.keys))
            << printable(row.bytes) << " one byte at a time";
    }
}

TEST(KeyDecoder, EveryTableRowIsReachable) {
    auto table = keySequences();
    for (const KeySequence& row : table) {
        EXPECT_TRUE(row.bytes.size() >= 2 && row.bytes[0] == '\x1b') << printable(row.bytes);
        EXPECT_LE(row.bytes.size(), KeyDecoder::maxSequenceLength) << printable(row.bytes);
        for (const KeySequence& other : table) {
            // A row that begins another would end the longer one early.
            if (&row != &other) {
                EXPECT_FALSE(other.bytes.starts_with(row.bytes))
                    << printable(row.bytes) << " begins " << printable(other.bytes);
            }
        }
        EXPECT_EQ(show(decodeWhole(row.bytes)), show({row.key})) << printable(row.bytes);
    }
}

TEST(KeyDecoder, LoneEscapeWaitsForTheRestOfASequence) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    decoder.feed("\x1b", 1000, keys);
    EXPECT_TRUE(decoder.pending());
    decoder.expire(1000 + KeyDecoder::escapeWaitMs - 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.expire(1000 + KeyDecoder::escapeWaitMs, keys);
    EXPECT_EQ(show(keys), show({escKey}));
    EXPECT_FALSE(decoder.pending());

    struct Case {
        const char* first;
        const char* second;
        std::int64_t secondMs;
        std::vector<PcKey> keys;
    };
    const Case cases[] = {
        // The rest of a sequence split over two reads within the wait.
        {"\x1b", "[A", 10, {upKey}},
        {"\x1b[", "A", 39, {upKey}},
        {"\x1b[1", "5~", 5, {extendedKey(0x3F)}},
        {"\x1b", "a", 39, {extendedKey(0x1E)}},
        // Too late: the ESC key, then keys of their own.
        {"\x1b", "a", 40, {escKey, key('a', 0x1E)}},
        {"\x1b", "[A", 500, {escKey, key('[', 0x1A), key('A', 0x1E)}},
        // A sequence left unfinished swallows nothing that comes later.
        {"\x1b[1", "~", 100, {key('~', 0x29)}},
        {"\x1bO", "P", 100, {extendedKey(0x18), key('P', 0x19)}},
        // CR and LF are one Enter only when they come together.
        {"\r", "\n", 0, {enterKey}},
        {"\r", "\n", 1000, {enterKey, enterKey}},
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        std::vector<PcKey> got;
        d.feed(c.first, 0, got);
        d.feed(c.second, c.secondMs, got);
        d.expire(c.secondMs + 1000, got);
        EXPECT_EQ(show(got), show(c.keys))
            << printable(c.first) << " then " << printable(c.second) << " at " << c.secondMs;
    }
}

TEST(KeyDecoder, EndlessAndMalformedSequencesNeverLeakAsKeys) {
    std::string endless = "\x1b[";
    for (int i = 0; i < 10000; ++i) {
        endless += "1;";
    }
    EXPECT_EQ(show(decodeWhole(endless + "~x")), show({key('x', 0x2D)}));
    EXPECT_EQ(show(decodeBytewise(endless + "~x")), show({key('x', 0x2D)}));
    EXPECT_EQ(show(decodeWhole(endless + "\rx")), show({enterKey, key('x', 0x2D)}));

    // Cut off and never finished: what the sysop types later is a key again.
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    decoder.feed(endless, 0, keys);
    EXPECT_TRUE(decoder.pending());
    decoder.expire(KeyDecoder::escapeWaitMs, keys);
    EXPECT_FALSE(decoder.pending());
    decoder.feed("1", 5000, keys);
    EXPECT_EQ(show(keys), show({key('1', 0x02)}));

    // A UTF-8 character cut off and never finished: the next one, from 80h
    // too, is read whole.
    keys.clear();
    decoder.feed("\xc3", 6000, keys);
    EXPECT_TRUE(decoder.pending());
    decoder.expire(6000 + KeyDecoder::escapeWaitMs, keys);
    EXPECT_FALSE(decoder.pending());
    decoder.feed("\xc3\xa9", 9000, keys);
    EXPECT_EQ(show(keys), show({key('\x82', 0)}));

    // Noise of every kind, then a pause: the decoder reads keys again.
    std::mt19937 random(437);
    for (int round = 0; round < 200; ++round) {
        std::string noise;
        for (auto n = random() % 64; n > 0; --n) {
            noise += static_cast<char>(random() % 3 == 0 ? 0x1B : random() % 256);
        }
        KeyDecoder d;
        std::vector<PcKey> got;
        d.feed(noise, 0, got);
        got.clear();
        d.expire(KeyDecoder::escapeWaitMs, got);
        got.clear();
        d.feed("\x1b[Aq", 1000, got);
        EXPECT_EQ(show(got), show({upKey, key('q', 0x10)})) << printable(noise);
    }
}

}  // namespace
