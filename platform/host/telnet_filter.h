// The telnet protocol (RFC 854) between a caller's socket and the UART: the
// caller's negotiation is answered and taken out, 0xFF is doubled on the way
// out and undoubled on the way in, and a line end a telnet client sends as
// CR NUL, CR LF or a lone LF reaches the door as the CR a terminal on a
// modem sends.
//
// Two tables drive it, each visible in one place and tested row by row: the
// byte parser (TelnetRule) and the option negotiation of RFC 1143 (OptionRule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Commands, RFC 854.
constexpr std::uint8_t telnetSe = 240;  // end of subnegotiation
constexpr std::uint8_t telnetNop = 241;
constexpr std::uint8_t telnetDataMark = 242;
constexpr std::uint8_t telnetBreak = 243;
constexpr std::uint8_t telnetInterruptProcess = 244;
constexpr std::uint8_t telnetAbortOutput = 245;
constexpr std::uint8_t telnetAreYouThere = 246;
constexpr std::uint8_t telnetEraseCharacter = 247;
constexpr std::uint8_t telnetEraseLine = 248;
constexpr std::uint8_t telnetGoAhead = 249;
constexpr std::uint8_t telnetSb = 250;  // start of subnegotiation
constexpr std::uint8_t telnetWill = 251;
constexpr std::uint8_t telnetWont = 252;
constexpr std::uint8_t telnetDo = 253;
constexpr std::uint8_t telnetDont = 254;
constexpr std::uint8_t telnetIac = 255;  // interpret as command

// Options.
constexpr std::uint8_t telnetOptionBinary = 0;           // RFC 856
constexpr std::uint8_t telnetOptionEcho = 1;             // RFC 857
constexpr std::uint8_t telnetOptionSuppressGoAhead = 3;  // RFC 858

// --- The byte parser ------------------------------------------------------------

enum class TelnetState : std::uint8_t {
    data,                   // plain data
    afterCr,                // data, just after a CR
    command,                // after IAC
    option,                 // after IAC WILL/WONT/DO/DONT: the option byte comes next
    subnegotiation,         // inside IAC SB ... IAC SE
    subnegotiationCommand,  // after an IAC inside a subnegotiation
};

// What a byte is to the parser. CR, LF and NUL are plain data while the
// caller sends in binary mode.
enum class TelnetByte : std::uint8_t {
    any,          // every byte no row of the state names
    iac,          // 255
    negotiation,  // WILL, WONT, DO, DONT
    sb,
    se,
    brk,
    cr,
    lf,
    nul,
};

enum class TelnetAction : std::uint8_t {
    none,          // the byte is taken out
    keep,          // the byte goes to the UART
    lineEnd,       // a CR goes to the UART in its place
    rememberVerb,  // WILL/WONT/DO/DONT: kept for the option byte that follows
    negotiate,     // the option byte: answered through the option table
    lineBreak,     // IAC BRK: a break on the UART's line
};

struct TelnetRule {
    TelnetState state;
    TelnetByte byte;
    TelnetState next;
    TelnetAction action;
};

// The parser's table, in lookup order: the first row of the state naming the
// byte's class, else the state's `any` row.
std::span<const TelnetRule> telnetRules();
const TelnetRule& telnetRule(TelnetState state, TelnetByte byte);
TelnetByte telnetByteClass(std::uint8_t byte, bool binary);

// --- Option negotiation, RFC 1143 (the Q method without its queue) ---------------

enum class OptionState : std::uint8_t { no, yes, wantNo, wantYes };
enum class OptionReply : std::uint8_t { none, accept, decline };  // DO/WILL, DONT/WONT
enum class OptionSupport : std::uint8_t { any, supported, unsupported };

struct OptionRule {
    OptionState state;
    bool enable;  // WILL or DO received (else WONT or DONT)
    OptionSupport support;
    OptionState next;
    OptionReply reply;
};

const OptionRule& optionRule(OptionState state, bool enable, bool supported);

// --- The filter ---------------------------------------------------------------------

class TelnetFilter {
public:
    // The negotiation a door that takes calls starts with: it echoes, does
    // without go-ahead and sends 8-bit data, and asks the same of the caller.
    void offer(std::vector<std::uint8_t>& toPeer);

    // Bytes from the caller. Data for the UART is appended to `keys`, answers
    // to negotiation to `toPeer`. Answers how many breaks (IAC BRK) came.
    unsigned fromPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& keys,
                      std::vector<std::uint8_t>& toPeer);
    // Bytes the UART sent, as they go to the caller.
    void toPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // The UART started sending a break.
    void sendBreak(std::vector<std::uint8_t>& out);

    // Option states: `local` are ours (WILL/WONT), `remote` the caller's.
    OptionState local(std::uint8_t option) const { return local_[option]; }
    OptionState remote(std::uint8_t option) const { return remote_[option]; }
    TelnetState state() const { return state_; }

private:
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toPeer);

    TelnetState state_ = TelnetState::data;
    std::uint8_t verb_ = 0;
    bool lastSentCr_ = false;  // a CR went out that may still need its NUL
    OptionState local_[256] = {};
    OptionState remote_[256] = {};
};
