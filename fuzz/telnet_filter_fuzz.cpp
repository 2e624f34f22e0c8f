// The telnet filter on any bytes. data[0] bit 0: the door offers its options
// first; data[1] and data[0] >> 1 split the rest into what the caller sends,
// then two writes of the door. The answers are whole negotiation commands,
// options the door does not support never end up on, no subnegotiation
// swallows the line for ever, and what goes to the caller undoes to exactly
// what the door wrote: every IAC doubled, a CR followed by NUL or LF.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/telnet_filter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The door's bytes back from what the filter sent; fails on a lone IAC or a
// CR outside binary mode followed by anything but NUL or LF.
Bytes undo(const Bytes& sent, bool binary) {
    Bytes bytes;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        bytes.push_back(sent[i]);
        if (sent[i] == telnetIac) {
            FUZZ_CHECK(i + 1 < sent.size() && sent[i + 1] == telnetIac);
            ++i;
        } else if (sent[i] == '\r' && !binary && i + 1 < sent.size()) {
            FUZZ_CHECK(sent[i + 1] == 0 || sent[i + 1] == '\n');
            i += sent[i + 1] == 0;
        }
    }
    return bytes;
}

bool supported(std::uint8_t option, bool local) {
    return option == telnetOptionBinary || option == telnetOptionSuppressGoAhead ||
           (local && option == telnetOptionEcho);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    Bytes input(data + 2, data + size);
    std::size_t peerEnd = input.size() * data[1] / 255;
    std::size_t firstWrite = peerEnd + (input.size() - peerEnd) * (data[0] >> 1) / 127;
    TelnetFilter filter;
    Bytes offer, keys, answers, sent;
    if (data[0] & 1) {
        filter.offer(offer);
    }
    unsigned breaks = filter.fromPeer({input.data(), peerEnd}, keys, answers);
    auto peer = std::span(input).first(peerEnd);
    FUZZ_CHECK(keys.size() <= peerEnd);
    FUZZ_CHECK(breaks <= std::count(peer.begin(), peer.end(), telnetBreak));
    FUZZ_CHECK(answers.size() % 3 == 0 &&
               answers.size() / 3 <= std::size_t(std::count(peer.begin(), peer.end(), telnetIac)));
    for (std::size_t i = 0; i < answers.size(); i += 3) {
        FUZZ_CHECK(answers[i] == telnetIac && answers[i + 1] >= telnetWill);
    }
    for (int option = 0; option < 256; ++option) {
        auto o = static_cast<std::uint8_t>(option);
        FUZZ_CHECK(supported(o, true) || filter.local(o) != OptionState::yes);
        FUZZ_CHECK(supported(o, false) || filter.remote(o) != OptionState::yes);
    }

    bool binary = filter.local(telnetOptionBinary) == OptionState::yes;
    filter.toPeer({input.data() + peerEnd, firstWrite - peerEnd}, sent);
    filter.toPeer({input.data() + firstWrite, input.size() - firstWrite}, sent);
    FUZZ_CHECK(undo(sent, binary) == Bytes(input.begin() + peerEnd, input.end()));

    // IAC SE ends a subnegotiation from any state: twice, for input that
    // stopped on a lone IAC inside one (then the first IAC is a data 255).
    filter.fromPeer(Bytes{telnetIac, telnetSe, telnetIac, telnetSe}, keys, answers);
    FUZZ_CHECK(filter.state() == TelnetState::data);
    return 0;
}
