#include "platform/host/key_decoder.h"

#include <array>
#include <optional>

#include "platform/host/cp437.h"
#include "platform/pc/pc_types.h"

namespace {

constexpr std::uint8_t escape = 0x1B;

constexpr PcKey extended(std::uint8_t code) { return {0, code}; }

constexpr PcKey up = extended(scanCode::up);
constexpr PcKey down = extended(scanCode::down);
constexpr PcKey left = extended(scanCode::left);
constexpr PcKey right = extended(scanCode::right);
constexpr PcKey home = extended(scanCode::home);
constexpr PcKey end = extended(scanCode::end);
constexpr PcKey pageUp = extended(scanCode::pageUp);
constexpr PcKey pageDown = extended(scanCode::pageDown);
constexpr PcKey insert = extended(scanCode::insert);
constexpr PcKey del = extended(scanCode::del);
constexpr PcKey shiftTab = extended(scanCode::tab);
constexpr PcKey ctrlLeft = extended(scanCode::ctrlLeft);
constexpr PcKey ctrlRight = extended(scanCode::ctrlRight);
constexpr PcKey ctrlEnd = extended(scanCode::ctrlEnd);
constexpr PcKey ctrlPageDown = extended(scanCode::ctrlPageDown);
constexpr PcKey ctrlHome = extended(scanCode::ctrlHome);
constexpr PcKey ctrlPageUp = extended(scanCode::ctrlPageUp);
constexpr PcKey enter = {13, scanCode::enter};
constexpr PcKey escapeKey = {27, scanCode::escape};

constexpr PcKey f(int n) { return extended(scanCode::function(n)); }
constexpr PcKey shiftF(int n) { return extended(scanCode::shiftFunction(n)); }
constexpr PcKey ctrlF(int n) { return extended(scanCode::ctrlFunction(n)); }

// CSI is ESC [, SS3 is ESC O. The modifier forms are xterm's: parameter 2 is
// Shift, 5 is Ctrl. The Linux console sends F1-F5 as CSI [ A-E.
// clang-format off
constexpr KeySequence sequences[] = {
    {"\x1b[A", up},           {"\x1bOA", up},
    {"\x1b[B", down},         {"\x1bOB", down},
    {"\x1b[C", right},        {"\x1bOC", right},
    {"\x1b[D", left},         {"\x1bOD", left},
    {"\x1b[H", home},         {"\x1bOH", home},
    {"\x1b[1~", home},        {"\x1b[7~", home},
    {"\x1b[F", end},          {"\x1bOF", end},
    {"\x1b[4~", end},         {"\x1b[8~", end},
    {"\x1b[5~", pageUp},      {"\x1b[6~", pageDown},
    {"\x1b[2~", insert},      {"\x1b[3~", del},
    {"\x1b[Z", shiftTab},     {"\x1bOM", enter},  // keypad Enter, application mode

    {"\x1b[1;5D", ctrlLeft},  {"\x1b[1;5C", ctrlRight},
    {"\x1b[1;5H", ctrlHome},  {"\x1b[1;5F", ctrlEnd},
    {"\x1b[5;5~", ctrlPageUp}, {"\x1b[6;5~", ctrlPageDown},

    {"\x1bOP", f(1)},         {"\x1b[11~", f(1)},   {"\x1b[[A", f(1)},
    {"\x1bOQ", f(2)},         {"\x1b[12~", f(2)},   {"\x1b[[B", f(2)},
    {"\x1bOR", f(3)},         {"\x1b[13~", f(3)},   {"\x1b[[C", f(3)},
    {"\x1bOS", f(4)},         {"\x1b[14~", f(4)},   {"\x1b[[D", f(4)},
    {"\x1b[15~", f(5)},       {"\x1b[[E", f(5)},
    {"\x1b[17~", f(6)},       {"\x1b[18~", f(7)},   {"\x1b[19~", f(8)},
    {"\x1b[20~", f(9)},       {"\x1b[21~", f(10)},
    {"\x1b[23~", f(11)},      {"\x1b[24~", f(12)},

    {"\x1b[1;2P", shiftF(1)}, {"\x1b[1;2Q", shiftF(2)},
    {"\x1b[1;2R", shiftF(3)}, {"\x1b[1;2S", shiftF(4)},
    {"\x1b[15;2~", shiftF(5)}, {"\x1b[17;2~", shiftF(6)}, {"\x1b[18;2~", shiftF(7)},
    {"\x1b[19;2~", shiftF(8)}, {"\x1b[20;2~", shiftF(9)}, {"\x1b[21;2~", shiftF(10)},

    {"\x1b[1;5P", ctrlF(1)},  {"\x1b[1;5Q", ctrlF(2)},
    {"\x1b[1;5R", ctrlF(3)},  {"\x1b[1;5S", ctrlF(4)},
    {"\x1b[15;5~", ctrlF(5)}, {"\x1b[17;5~", ctrlF(6)}, {"\x1b[18;5~", ctrlF(7)},
    {"\x1b[19;5~", ctrlF(8)}, {"\x1b[20;5~", ctrlF(9)}, {"\x1b[21;5~", ctrlF(10)},
};
// clang-format on

// The scan code of the key that types each ASCII byte on a US keyboard; a
// control byte has the scan code of its letter (Ctrl-C is 03h on the C key).
// clang-format off
constexpr std::array<std::uint8_t, 128> scanCodes = {
    //      ^@    ^A    ^B    ^C    ^D    ^E    ^F    ^G
    /*00*/ 0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    //      BS    Tab   LF    ^K    ^L    CR    ^N    ^O
    /*08*/ 0x0E, 0x0F, 0x1C, 0x25, 0x26, 0x1C, 0x31, 0x18,
    //      ^P    ^Q    ^R    ^S    ^T    ^U    ^V    ^W
    /*10*/ 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    //      ^X    ^Y    ^Z    ESC   ^\    ^]    ^^    ^_
    /*18*/ 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
    //      sp     !     "     #     $     %     &     '
    /*20*/ 0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,
    //       (     )     *     +     ,     -     .     /
    /*28*/ 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    //       0     1     2     3     4     5     6     7
    /*30*/ 0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    //       8     9     :     ;     <     =     >     ?
    /*38*/ 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    //       @     A     B     C     D     E     F     G
    /*40*/ 0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    //       H     I     J     K     L     M     N     O
    /*48*/ 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    //       P     Q     R     S     T     U     V     W
    /*50*/ 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    //       X     Y     Z     [     \     ]     ^     _
    /*58*/ 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    //       `     a     b     c     d     e     f     g
    /*60*/ 0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    //       h     i     j     k     l     m     n     o
    /*68*/ 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    //       p     q     r     s     t     u     v     w
    /*70*/ 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    //       x     y     z     {     |     }     ~    DEL
    /*78*/ 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};
// clang-format on

// The key a single byte below 80h stands for.
PcKey asciiKey(std::uint8_t byte) {
    switch (byte) {
        case 0x00: return extended(scanCode::ctrlAt);  // NUL reads as an extended key
        case '\n': return enter;
        case 0x7F: return {8, scanCode::backspace};  // the backspace key of most terminals
        default: return {byte, scanCodes[byte]};
    }
}

// Alt and a letter or digit: an extended key with that key's scan code, or
// for the digit row the codes of Alt with a digit.
std::optional<PcKey> altKey(std::uint8_t byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
        return extended(scanCodes[byte]);
    }
    if (byte >= '1' && byte <= '9') {
        return extended(static_cast<std::uint8_t>(scanCode::altDigit1 + byte - '1'));
    }
    switch (byte) {
        case '0': return extended(scanCode::altDigit0);
        case '-': return extended(scanCode::altMinus);
        case '=': return extended(scanCode::altEquals);
        default: return std::nullopt;
    }
}

// Byte classes of an escape sequence, ECMA-48 5.4: parameter and
// intermediate bytes 20h-3Fh come before one final byte 40h-7Eh.
bool continuesSequence(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
bool endsSequence(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

std::span<const KeySequence> keySequences() { return sequences; }

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs, std::vector<PcKey>& out) {
    expire(nowMs, out);
    if (nowMs - lastByteMs_ >= escapeWaitMs) {
        afterReturn_ = false;  // a later LF is a key of its own
    }
    for (char c : bytes) {
        take(static_cast<std::uint8_t>(c), out);
    }
    if (!bytes.empty()) {
        lastByteMs_ = nowMs;
    }
}

void KeyDecoder::expire(std::int64_t nowMs, std::vector<PcKey>& out) {
    if (state_ == State::ground || nowMs - lastByteMs_ < escapeWaitMs) {
        return;
    }
    if (state_ == State::escape) {
        if (sequence_ == "\x1b") {
            out.push_back(escapeKey);
        } else if (sequence_ == "\x1bO") {
            // Alt-Shift-O: an SS3 that nothing followed.
            out.push_back(*altKey('O'));
        }
    }
    // Whatever was under way is given up, a UTF-8 character's first bytes
    // too: the next character starts afresh.
    sequence_.clear();
    utf8_ = Utf8Decoder{};
    state_ = State::ground;
}

void KeyDecoder::take(std::uint8_t byte, std::vector<PcKey>& out) {
    switch (state_) {
        case State::escape: takeInEscape(byte, out); return;
        case State::utf8: takeInUtf8(byte, out); return;
        case State::skipping:
            if (continuesSequence(byte)) {
                return;
            }
            state_ = State::ground;
            if (endsSequence(byte)) {
                return;
            }
            break;
        case State::ground: break;
    }

    bool wasReturn = afterReturn_;
    afterReturn_ = false;
    if (byte == escape) {
        state_ = State::escape;
        sequence_.assign(1, static_cast<char>(byte));
    } else if (byte < 0x80) {
        if (byte == '\n' && wasReturn) {
            return;  // CR LF is one Enter
        }
        afterReturn_ = byte == '\r';
        out.push_back(asciiKey(byte));
    } else {
        // From 80h: the start of a UTF-8 character, or a byte that cannot
        // start one, which is dropped.
        char32_t character = 0;
        if (utf8_.feed(byte, character) == Utf8Decoder::Result::more) {
            state_ = State::utf8;
        }
    }
}

void KeyDecoder::takeInEscape(std::uint8_t byte, std::vector<PcKey>& out) {
    sequence_ += static_cast<char>(byte);
    bool prefix = false;
    for (const KeySequence& row : sequences) {
        if (row.bytes == sequence_) {
            out.push_back(row.key);
            sequence_.clear();
            state_ = State::ground;
            return;
        }
        prefix = prefix || row.bytes.starts_with(sequence_);
    }
    if (prefix) {
        return;
    }

    if (sequence_.size() == 2) {
        // ESC and at once a key that starts no sequence: Alt and that key,
        // or else the ESC key followed by the other key.
        sequence_.clear();
        state_ = State::ground;
        if (auto alt = altKey(byte)) {
            out.push_back(*alt);
        } else {
            out.push_back(escapeKey);
            take(byte, out);
        }
        return;
    }

    // An unknown CSI or SS3 sequence is dropped whole. A control byte or a
    // byte from 80h breaks it off and is read as itself.
    if (!continuesSequence(byte) && !endsSequence(byte)) {
        sequence_.clear();
        state_ = State::ground;
        take(byte, out);
        return;
    }
    // The Linux console's CSI [ x is always four bytes.
    if (endsSequence(byte) || sequence_.starts_with("\x1b[[")) {
        sequence_.clear();
        state_ = State::ground;
        return;
    }
    if (sequence_.size() >= maxSequenceLength) {
        sequence_.clear();
        state_ = State::skipping;
    }
}

void KeyDecoder::takeInUtf8(std::uint8_t byte, std::vector<PcKey>& out) {
    char32_t character = 0;
    switch (utf8_.feed(byte, character)) {
        case Utf8Decoder::Result::more: return;
        case Utf8Decoder::Result::brokenOff:
            // The character is dropped, and this byte read afresh.
            state_ = State::ground;
            take(byte, out);
            return;
        case Utf8Decoder::Result::invalid: state_ = State::ground; return;
        case Utf8Decoder::Result::character: break;
    }
    state_ = State::ground;
    // Only the glyphs from 80h up: the PC's glyphs below it are control
    // bytes when typed. A PC gives such characters (typed with Alt and the
    // keypad) scan code 0.
    if (auto byteValue = cp437::fromUnicode(character); byteValue && *byteValue >= 0x80) {
        out.push_back({*byteValue, 0});
    }
}
