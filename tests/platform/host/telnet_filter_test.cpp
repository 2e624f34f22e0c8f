/*
 * Checks the telnet layer between a caller's connection and the door with tables of bytes in and
 * bytes out, then checks the rule tables behind it. Bytes from the caller go through fromPeer,
 * which separates keys for the door from replies owed to the caller and counts breaks; bytes to
 * the caller go through toPeer, which escapes them. A filter carries its parser position and
 * option states from call to call, so the rows start with a new one and the steps inside a test
 * depend on their order. The last two tests walk the parser's and the option table's rules
 * directly, over their states and inputs.
 */
#include "platform/host/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Lets a table row join text with raw command bytes. The left side is taken by value, so appending
// to it never alters a named operand such as iacIac.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::uint8_t iac = telnetIac;
// This option and the next are ones the filter does not support, so the rows expect a request for
// either to be refused.
constexpr std::uint8_t optionTerminalType = 24;
constexpr std::uint8_t optionWindowSize = 31;

// Failure messages print bytes as decimal numbers, since many of them are not printable: CR NUL
// shows as "13 0 ".
std::string show(const Bytes& b) {
    std::string s;
    for (std::uint8_t c : b) {
        s += std::to_string(c) + " ";
    }
    return s;
}

// One run of caller bytes through a new filter, with everything that must come out of it.
struct PeerCase {
    const char* name;
    bool offered;  // the filter began with its offer (a listen wire)
    Bytes in;
    Bytes keys;
    Bytes replies;  // after the offer, when there is one
    // Defaulted so that only a row that expects a break has to give a count.
    unsigned breaks = 0;
};

// Line ends, for example: in CR CR LF the first CR stands alone and the second absorbs the LF, so
// 13 13 10 gives 13 13. Options, for example: the first DO ECHO turns the option on and is
// answered WILL ECHO; the second finds it already on and gets no answer.
TEST(TelnetFilter, BytesFromTheCallerTable) {
    // Named because a braced list cannot be an operand of +.
    const Bytes iacIac = {iac, iac};
    const PeerCase cases[] = {
        {"plain text passes", false, bytes("hello, 123"), bytes("hello, 123"), {}},
        {"high bytes pass", false, {0x80, 0xF0, 0xFB, 0xFE}, {0x80, 0xF0, 0xFB, 0xFE}, {}},
        {"IAC IAC is one 0xFF", false, bytes("a") + iacIac + bytes("b"), {'a', 0xFF, 'b'}, {}},
        {"CR NUL is CR", false, {'a', '\r', 0, 'b'}, bytes("a\rb"), {}},
        {"CR LF is CR", false, bytes("a\r\nb"), bytes("a\rb"), {}},
        {"CR CR LF is two CRs", false, bytes("\r\r\n"), bytes("\r\r"), {}},
        {"CR and another byte keep both", false, bytes("\rx"), bytes("\rx"), {}},
        {"a lone LF is a line end, a lone NUL passes", false, {'\n', 0}, {'\r', 0}, {}},
        {"LF LF is two line ends, CR LF one", false, bytes("a\n\nb\r\n"), bytes("a\r\rb\r"), {}},
        {"CR then IAC IAC", false, {'\r', iac, iac}, {'\r', 0xFF}, {}},
        {"DO ECHO is agreed",
         false,
         {iac, telnetDo, telnetOptionEcho},
         {},
         {iac, telnetWill, telnetOptionEcho}},
        {"DO BINARY and DO SGA are agreed",
         false,
         {iac, telnetDo, telnetOptionBinary, iac, telnetDo, telnetOptionSuppressGoAhead},
         {},
         {iac, telnetWill, telnetOptionBinary, iac, telnetWill, telnetOptionSuppressGoAhead}},
        {"DO TERMINAL-TYPE is refused",
         false,
         {iac, telnetDo, optionTerminalType},
         {},
         {iac, telnetWont, optionTerminalType}},
        {"WILL NAWS is refused",
         false,
         {iac, telnetWill, optionWindowSize},
         {},
         {iac, telnetDont, optionWindowSize}},
        {"the caller's echo is refused",
         false,
         {iac, telnetWill, telnetOptionEcho},
         {},
         {iac, telnetDont, telnetOptionEcho}},
        {"WILL SGA is agreed",
         false,
         {iac, telnetWill, telnetOptionSuppressGoAhead},
         {},
         {iac, telnetDo, telnetOptionSuppressGoAhead}},
        {"turning off what is off needs no answer",
         false,
         {iac, telnetDont, telnetOptionEcho, iac, telnetWont, telnetOptionBinary},
         {},
         {}},
        {"a request agreed twice is answered once",
         false,
         {iac, telnetDo, telnetOptionEcho, iac, telnetDo, telnetOptionEcho},
         {},
         {iac, telnetWill, telnetOptionEcho}},
        {"agreed, then turned off: acknowledged",
         false,
         {iac, telnetDo, telnetOptionEcho, iac, telnetDont, telnetOptionEcho},
         {},
         {iac, telnetWill, telnetOptionEcho, iac, telnetWont, telnetOptionEcho}},
        {"answers to our offer are not answered",
         true,
         {iac, telnetDo, telnetOptionEcho, iac, telnetDo, telnetOptionSuppressGoAhead, iac,
          telnetWill, telnetOptionBinary},
         {},
         {}},
        {"a refused offer is not asked again",
         true,
         {iac, telnetDont, telnetOptionBinary, iac, telnetWont, telnetOptionSuppressGoAhead},
         {},
         {}},
        {"negotiation between data is taken out",
         false,
         bytes("ab") + Bytes{iac, telnetWill, optionWindowSize} + bytes("cd"),
         bytes("abcd"),
         {iac, telnetDont, optionWindowSize}},
        {"a subnegotiation is taken out",
         false,
         bytes("a") + Bytes{iac, telnetSb, optionTerminalType, 0, 'x', 't', iac, telnetSe} +
             bytes("b"),
         bytes("ab"),
         {}},
        {"IAC IAC inside a subnegotiation does not end it",
         false,
         Bytes{iac, telnetSb, 99, iac, iac, 'q', iac, telnetSe} + bytes("z"),
         bytes("z"),
         {}},
        {"a subnegotiation cut short by a command",
         false,
         Bytes{iac, telnetSb, 99, 'q', iac, telnetWill, optionWindowSize} + bytes("z"),
         bytes("z"),
         {iac, telnetDont, optionWindowSize}},
        {"a subnegotiation ended by another",
         false,
         Bytes{iac, telnetSb, 99, 'q', iac, telnetSb, 98, 'r', iac, telnetSe} + bytes("z"),
         bytes("z"),
         {}},
        {"a subnegotiation ended by a bad command",
         false,
         Bytes{iac, telnetSb, 99, 'q', iac, telnetNop} + bytes("z"),
         bytes("z"),
         {}},
        {"other commands are taken out",
         false,
         Bytes{'a', iac, telnetNop, iac, telnetGoAhead, iac, telnetAreYouThere, iac, telnetDataMark,
               iac, telnetSe, 'b'},
         bytes("ab"),
         {}},
        {"IAC and a byte that is no command", false, Bytes{'a', iac, 'x', 'b'}, bytes("ab"), {}},
        {"IAC BRK is a break", false, Bytes{'a', iac, telnetBreak, 'b'}, bytes("ab"), {}, 1},
    };
    for (const PeerCase& c : cases) {
        TelnetFilter filter;
        Bytes offer;
        // The offer goes into a buffer of its own, so `replies` holds only what the caller's bytes
        // caused. Making it also changes the option states: the same DO ECHO that gets a WILL from
        // a new filter is here the answer to our request and gets nothing.
        if (c.offered) {
            filter.offer(offer);
        }
        Bytes keys;
        Bytes replies;
        unsigned breaks = filter.fromPeer(c.in, keys, replies);
        EXPECT_EQ(keys, c.keys) << c.name << ": " << show(keys);
        EXPECT_EQ(replies, c.replies) << c.name << ": " << show(replies);
        EXPECT_EQ(breaks, c.breaks) << c.name;

        // The same bytes one at a time: nothing depends on where reads end.
        TelnetFilter split;
        Bytes ignored;
        if (c.offered) {
            split.offer(ignored);
        }
        Bytes splitKeys;
        Bytes splitReplies;
        unsigned splitBreaks = 0;
        // The key and reply buffers grow across the calls, while breaks are returned per call and
        // must be summed. IAC BRK, for instance, arrives as two calls, and the filter has to
        // remember the IAC from the first to count one break in the second.
        for (std::uint8_t b : c.in) {
            splitBreaks += split.fromPeer(Bytes{b}, splitKeys, splitReplies);
        }
        EXPECT_EQ(splitKeys, c.keys) << c.name << " (byte by byte)";
        EXPECT_EQ(splitReplies, c.replies) << c.name << " (byte by byte)";
        EXPECT_EQ(splitBreaks, c.breaks) << c.name << " (byte by byte)";
    }
}

TEST(TelnetFilter, ListenOfferAndBinaryMode) {
    TelnetFilter filter;
    Bytes offer;
    filter.offer(offer);
    // Five requests of three bytes: suppress-go-ahead and binary are asked for in both directions,
    // echo only for our side. The order is part of what is compared.
    EXPECT_EQ(offer,
              (Bytes{iac, telnetWill, telnetOptionEcho, iac, telnetWill,
                     telnetOptionSuppressGoAhead, iac, telnetWill, telnetOptionBinary, iac,
                     telnetDo, telnetOptionSuppressGoAhead, iac, telnetDo, telnetOptionBinary}));
    // Offered once: asking again sends nothing.
    Bytes again;
    filter.offer(again);
    EXPECT_TRUE(again.empty());

    // Before the caller agrees to binary, its CR NUL is a line end.
    Bytes keys;
    Bytes replies;
    filter.fromPeer(Bytes{'\r', 0}, keys, replies);
    EXPECT_EQ(keys, Bytes{'\r'});

    // Once it sends binary, CR, LF and NUL are data like any byte.
    keys.clear();
    // The caller's WILL answers the DO BINARY of the offer, and the mode changes in the middle of
    // the call: the four bytes after the command already come through unchanged as 13 0 13 10.
    filter.fromPeer(Bytes{iac, telnetWill, telnetOptionBinary, '\r', 0, '\r', '\n'}, keys, replies);
    EXPECT_EQ(keys, (Bytes{'\r', 0, '\r', '\n'}));
    // The replies were not cleared after the first call, so this covers both: neither the line end
    // nor the agreement is answered.
    EXPECT_TRUE(replies.empty());
    // remote() is the caller's sending direction; local(), used in the table of outgoing bytes, is
    // ours. The two are negotiated separately.
    EXPECT_EQ(filter.remote(telnetOptionBinary), OptionState::yes);
}

// A subnegotiation of any length is dropped whole: none of it reaches the
// door as keys, and what follows its IAC SE is data again.
TEST(TelnetFilter, LongSubnegotiationIsDroppedWhole) {
    // A little over a thousand bytes, and 1048576.
    for (std::size_t length : {1100u, 1u << 20}) {
        TelnetFilter filter;
        Bytes keys;
        Bytes replies;
        filter.fromPeer(Bytes{iac, telnetSb, optionTerminalType}, keys, replies);
        filter.fromPeer(Bytes(length, 'x'), keys, replies);
        EXPECT_TRUE(keys.empty()) << length;
        // Still inside after the whole payload: only a command ends a subnegotiation, not its
        // length or the end of a call.
        EXPECT_EQ(filter.state(), TelnetState::subnegotiation);
        filter.fromPeer(Bytes{iac, telnetSe, 'h', 'i'}, keys, replies);
        EXPECT_EQ(keys, bytes("hi")) << length;
        EXPECT_TRUE(replies.empty());
    }
}

// The writes of a row go to the same filter one after another, so a row can split a pair such as
// CR LF between two calls.
struct OutCase {
    const char* name;
    bool binary;  // the caller agreed to our binary
    std::vector<Bytes> writes;
    Bytes out;
};

// Outside binary a CR must be followed by LF or NUL, so what goes after it depends on the next
// byte, even one from a later write. In CR CR LF the first CR gets a NUL and the second keeps its
// LF: 13 0 13 10. Doubling 0xFF does not depend on the mode.
TEST(TelnetFilter, BytesToTheCallerTable) {
    const OutCase cases[] = {
        {"plain text", false, {bytes("abc")}, bytes("abc")},
        {"0xFF is doubled", false, {{'a', 0xFF, 0xFF, 'b'}}, {'a', iac, iac, iac, iac, 'b'}},
        {"0xFF is doubled in binary too", true, {{0xFF}}, {iac, iac}},
        {"CR LF stays", false, {bytes("a\r\nb")}, bytes("a\r\nb")},
        {"a bare CR gets its NUL", false, {bytes("a\rb")}, {'a', '\r', 0, 'b'}},
        {"CR LF across two writes", false, {bytes("a\r"), bytes("\nb")}, bytes("a\r\nb")},
        {"CR then CR", false, {bytes("\r\r\n")}, {'\r', 0, '\r', '\n'}},
        {"binary sends a bare CR", true, {bytes("a\rb")}, bytes("a\rb")},
    };
    for (const OutCase& c : cases) {
        TelnetFilter filter;
        Bytes ignored;
        if (c.binary) {
            // A DO from the caller is what puts our own direction into binary. Keys and replies
            // share one buffer because neither is looked at.
            filter.fromPeer(Bytes{iac, telnetDo, telnetOptionBinary}, ignored, ignored);
            // Stops the test here if binary is not on, as the row would then be checking the wrong
            // mode.
            ASSERT_EQ(filter.local(telnetOptionBinary), OptionState::yes);
        }
        Bytes out;
        for (const Bytes& w : c.writes) {
            filter.toPeer(w, out);
        }
        EXPECT_EQ(out, c.out) << c.name << ": " << show(out);
    }
    TelnetFilter filter;
    Bytes out;
    // The IAC of a command goes out single, unlike a 0xFF in data, which toPeer doubles.
    filter.sendBreak(out);
    EXPECT_EQ(out, (Bytes{iac, telnetBreak}));
}

// The parser's table: every state has a row for every byte, and each state's
// last row is its catch-all, so no byte is left without a row.
TEST(TelnetFilter, ParserTableCoversEveryByteInEveryState) {
    // Listed by hand: a state added to the parser must be added here too, or its rows go
    // unchecked.
    const TelnetState states[] = {TelnetState::data,           TelnetState::afterCr,
                                  TelnetState::command,        TelnetState::option,
                                  TelnetState::subnegotiation, TelnetState::subnegotiationCommand};
    for (TelnetState state : states) {
        bool catchAll = false;
        for (const TelnetRule& rule : telnetRules()) {
            catchAll = catchAll || (rule.state == state && rule.byte == TelnetByte::any);
        }
        EXPECT_TRUE(catchAll) << "state " << static_cast<int>(state);
        for (int b = 0; b < 256; ++b) {
            // A byte's class can depend on binary mode, where CR is plain data, so the lookup is
            // tried both ways.
            for (bool binary : {false, true}) {
                const TelnetRule& rule =
                    telnetRule(state, telnetByteClass(static_cast<std::uint8_t>(b), binary));
                // A lookup that ran past its state's rows would return a rule belonging to another
                // state.
                EXPECT_EQ(rule.state, state);
            }
        }
    }
}

// RFC 1143's guarantee, checked on every row of the option table: an answer
// is sent only for a change of state or to refuse, so two ends never answer
// each other for ever; and a reply never comes while our own request waits.
TEST(TelnetFilter, OptionTableNeverLoops) {
    // With enable and supported this makes 4 x 2 x 2 = 16 combinations, again from a list kept by
    // hand.
    const OptionState states[] = {OptionState::no, OptionState::yes, OptionState::wantNo,
                                  OptionState::wantYes};
    for (OptionState state : states) {
        for (bool enable : {false, true}) {
            for (bool supported : {false, true}) {
                const OptionRule& rule = optionRule(state, enable, supported);
                std::string where = "state " + std::to_string(static_cast<int>(state)) +
                                    (enable ? " enable" : " disable") +
                                    (supported ? " supported" : " unsupported");
                EXPECT_EQ(rule.state, state) << where;
                if (rule.reply != OptionReply::none) {
                    // A refusal is the one answer allowed without a change of state: a request for
                    // an unsupported option goes from no to no and is still declined. Being told
                    // to turn off what is already off also stays at no, but the first table shows
                    // it gets no answer.
                    bool refusal =
                        rule.reply == OptionReply::decline && rule.next == OptionState::no;
                    EXPECT_TRUE(rule.next != state || refusal) << where;
                }
                // In these two states our own request is outstanding, so what arrives is taken as
                // its answer.
                if (state == OptionState::wantNo || state == OptionState::wantYes) {
                    EXPECT_EQ(rule.reply, OptionReply::none) << where;
                }
                // A request from the other end must never switch on an option the filter cannot
                // carry out.
                if (state == OptionState::no && !supported && enable) {
                    EXPECT_NE(rule.next, OptionState::yes) << where;
                }
            }
        }
    }
}

}  // namespace
