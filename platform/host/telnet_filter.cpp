#include "platform/host/telnet_filter.h"

#include <array>

namespace {

using S = TelnetState;
using B = TelnetByte;
using A = TelnetAction;

// The byte parser. Every byte is consumed by exactly one row, so no input,
// however malformed, makes the parser loop or wait for more than one byte.
constexpr TelnetRule rules[] = {
    {S::data, B::iac, S::command, A::none},
    {S::data, B::cr, S::afterCr, A::keep},
    // Some clients end a line with a lone LF, neither CR LF nor CR NUL.
    {S::data, B::lf, S::data, A::lineEnd},
    {S::data, B::any, S::data, A::keep},

    // RFC 854: a CR is followed by NUL or LF; either way the door sees CR.
    {S::afterCr, B::nul, S::data, A::none},
    {S::afterCr, B::lf, S::data, A::none},
    {S::afterCr, B::cr, S::afterCr, A::keep},
    {S::afterCr, B::iac, S::command, A::none},
    {S::afterCr, B::any, S::data, A::keep},

    {S::command, B::iac, S::data, A::keep},  // IAC IAC is a data byte 255
    {S::command, B::negotiation, S::option, A::rememberVerb},
    {S::command, B::sb, S::subnegotiation, A::none},
    {S::command, B::brk, S::data, A::lineBreak},
    // NOP, data mark, go-ahead, AYT and the rest, and a stray SE: taken out.
    {S::command, B::any, S::data, A::none},

    {S::option, B::any, S::data, A::negotiate},

    // No option we agree to has a subnegotiation: it is dropped whole, up to
    // its IAC SE, however long it is (nothing of it is kept).
    {S::subnegotiation, B::iac, S::subnegotiationCommand, A::none},
    {S::subnegotiation, B::any, S::subnegotiation, A::none},

    {S::subnegotiationCommand, B::se, S::data, A::none},
    {S::subnegotiationCommand, B::iac, S::subnegotiation, A::none},
    // A subnegotiation cut short by another command ends there and the
    // command counts.
    {S::subnegotiationCommand, B::negotiation, S::option, A::rememberVerb},
    {S::subnegotiationCommand, B::sb, S::subnegotiation, A::none},
    {S::subnegotiationCommand, B::brk, S::data, A::lineBreak},
    {S::subnegotiationCommand, B::any, S::data, A::none},
};

constexpr int stateCount = 6;
constexpr int byteClassCount = 9;

using RuleIndex = std::array<std::array<const TelnetRule*, byteClassCount>, stateCount>;

// The table as a direct index; filled once from the rows.
const RuleIndex& ruleIndex() {
    static const RuleIndex index = [] {
        RuleIndex built{};
        for (int s = 0; s < stateCount; ++s) {
            for (int b = 0; b < byteClassCount; ++b) {
                const TelnetRule* found = nullptr;
                const TelnetRule* fallback = nullptr;
                for (const TelnetRule& rule : rules) {
                    if (static_cast<int>(rule.state) != s) {
                        continue;
                    }
                    if (!found && static_cast<int>(rule.byte) == b) {
                        found = &rule;
                    }
                    if (!fallback && rule.byte == B::any) {
                        fallback = &rule;
                    }
                }
                built[s][b] = found ? found : fallback;
            }
        }
        return built;
    }();
    return index;
}

using O = OptionState;
using R = OptionReply;
using Sup = OptionSupport;

// RFC 1143, section 7, for one side of one option. Only a change of state is
// answered, so two ends that disagree never answer each other for ever.
constexpr OptionRule optionTable[] = {
    {O::no, true, Sup::supported, O::yes, R::accept},
    {O::no, true, Sup::unsupported, O::no, R::decline},
    {O::no, false, Sup::any, O::no, R::none},
    {O::yes, true, Sup::any, O::yes, R::none},
    {O::yes, false, Sup::any, O::no, R::decline},  // agree to turn it off
    {O::wantNo, true, Sup::any, O::no, R::none},   // a refusal answered by agreement
    {O::wantNo, false, Sup::any, O::no, R::none},
    {O::wantYes, true, Sup::any, O::yes, R::none},  // our offer accepted
    {O::wantYes, false, Sup::any, O::no, R::none},  // our offer refused
};

// What this end agrees to: it echoes, suppresses go-ahead and sends binary
// itself; of the caller it accepts suppressed go-ahead and binary, never its
// echo (the door echoes what it wants seen).
bool supportedLocally(std::uint8_t option) {
    return option == telnetOptionEcho || option == telnetOptionSuppressGoAhead ||
           option == telnetOptionBinary;
}

bool supportedRemotely(std::uint8_t option) {
    return option == telnetOptionSuppressGoAhead || option == telnetOptionBinary;
}

void append(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(telnetIac);
    out.push_back(verb);
    out.push_back(option);
}

}  // namespace

std::span<const TelnetRule> telnetRules() { return rules; }

const TelnetRule& telnetRule(TelnetState state, TelnetByte byte) {
    return *ruleIndex()[static_cast<int>(state)][static_cast<int>(byte)];
}

TelnetByte telnetByteClass(std::uint8_t byte, bool binary) {
    switch (byte) {
        case telnetIac: return B::iac;
        case telnetWill:
        case telnetWont:
        case telnetDo:
        case telnetDont: return B::negotiation;
        case telnetSb: return B::sb;
        case telnetSe: return B::se;
        case telnetBreak: return B::brk;
        case '\r': return binary ? B::any : B::cr;
        case '\n': return binary ? B::any : B::lf;
        case 0: return binary ? B::any : B::nul;
        default: return B::any;
    }
}

const OptionRule& optionRule(OptionState state, bool enable, bool supported) {
    for (const OptionRule& rule : optionTable) {
        if (rule.state == state && rule.enable == enable &&
            (rule.support == Sup::any || (rule.support == Sup::supported) == supported)) {
            return rule;
        }
    }
    return optionTable[2];  // unreachable: the table covers every case
}

void TelnetFilter::offer(std::vector<std::uint8_t>& toPeer) {
    for (std::uint8_t option :
         {telnetOptionEcho, telnetOptionSuppressGoAhead, telnetOptionBinary}) {
        if (local_[option] == O::no) {
            local_[option] = O::wantYes;
            append(toPeer, telnetWill, option);
        }
    }
    for (std::uint8_t option : {telnetOptionSuppressGoAhead, telnetOptionBinary}) {
        if (remote_[option] == O::no) {
            remote_[option] = O::wantYes;
            append(toPeer, telnetDo, option);
        }
    }
}

void TelnetFilter::negotiate(std::uint8_t verb, std::uint8_t option,
                             std::vector<std::uint8_t>& toPeer) {
    bool remoteSide = verb == telnetWill || verb == telnetWont;
    bool enable = verb == telnetWill || verb == telnetDo;
    OptionState& state = remoteSide ? remote_[option] : local_[option];
    bool supported = remoteSide ? supportedRemotely(option) : supportedLocally(option);
    const OptionRule& rule = optionRule(state, enable, supported);
    state = rule.next;
    if (rule.reply == R::accept) {
        append(toPeer, remoteSide ? telnetDo : telnetWill, option);
    } else if (rule.reply == R::decline) {
        append(toPeer, remoteSide ? telnetDont : telnetWont, option);
    }
}

unsigned TelnetFilter::fromPeer(std::span<const std::uint8_t> bytes,
                                std::vector<std::uint8_t>& keys,
                                std::vector<std::uint8_t>& toPeer) {
    unsigned breaks = 0;
    for (std::uint8_t byte : bytes) {
        bool binary = remote_[telnetOptionBinary] == O::yes;
        const TelnetRule& rule = telnetRule(state_, telnetByteClass(byte, binary));
        state_ = rule.next;
        switch (rule.action) {
            case A::none: break;
            case A::keep: keys.push_back(byte); break;
            case A::lineEnd: keys.push_back('\r'); break;
            case A::rememberVerb: verb_ = byte; break;
            case A::negotiate: negotiate(verb_, byte, toPeer); break;
            case A::lineBreak: ++breaks; break;
        }
    }
    return breaks;
}

void TelnetFilter::toPeer(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    bool binary = local_[telnetOptionBinary] == O::yes;
    for (std::uint8_t byte : bytes) {
        // RFC 854: outside binary mode a CR not followed by LF is sent as
        // CR NUL. The NUL goes out with the byte after the CR, so a CR LF
        // split between two writes still goes out as CR LF.
        if (lastSentCr_ && byte != '\n') {
            out.push_back(0);
        }
        lastSentCr_ = !binary && byte == '\r';
        out.push_back(byte);
        if (byte == telnetIac) {
            out.push_back(telnetIac);
        }
    }
}

void TelnetFilter::sendBreak(std::vector<std::uint8_t>& out) {
    out.push_back(telnetIac);
    out.push_back(telnetBreak);
}
