// Turns the bytes a terminal sends for its keys into PC keys: a character and
// the scan code the PC keyboard gives for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/utf8.h"
#include "platform/pc/keyboard_buffer.h"

// One row of the decoder's table: the bytes a terminal sends for a key, and
// the PC key they stand for.
struct KeySequence {
    std::string_view bytes;
    PcKey key;
};

// Every escape sequence the decoder knows, in the forms of xterm, the VT220,
// the Linux console and rxvt.
std::span<const KeySequence> keySequences();

class KeyDecoder {
public:
    // How long a lone ESC waits for the rest of a sequence before it counts
    // as the ESC key.
    static constexpr std::int64_t escapeWaitMs = 40;
    // Escape sequences longer than this are not keys; the rest of one is
    // skipped up to its final byte.
    static constexpr std::size_t maxSequenceLength = 16;

    // Bytes read from the terminal at time `nowMs`; decoded keys are appended.
    // A sequence that waited escapeWaitMs before these bytes ends first.
    void feed(std::string_view bytes, std::int64_t nowMs, std::vector<PcKey>& out);
    // Ends a sequence that has waited escapeWaitMs: a lone ESC becomes the ESC
    // key, an unknown sequence is dropped.
    void expire(std::int64_t nowMs, std::vector<PcKey>& out);
    // A sequence is under way; call expire again within escapeWaitMs.
    bool pending() const { return state_ != State::ground; }

private:
    enum class State {
        ground,    // between keys
        escape,    // ESC and what followed it so far are in sequence_
        skipping,  // inside an overlong sequence, up to its final byte
        utf8,      // inside a UTF-8 character
    };

    void take(std::uint8_t byte, std::vector<PcKey>& out);
    void takeInEscape(std::uint8_t byte, std::vector<PcKey>& out);
    void takeInUtf8(std::uint8_t byte, std::vector<PcKey>& out);

    State state_ = State::ground;
    std::string sequence_;
    Utf8Decoder utf8_;
    std::int64_t lastByteMs_ = 0;
    // A CR was the last byte: a LF right after it is the same Enter.
    bool afterReturn_ = false;
};
