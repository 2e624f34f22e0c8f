// The BIOS keyboard buffer: (character, scan code) pairs. An extended key has
// character 0 and reads as 0 followed by its scan code.
#pragma once

#include <cstdint>
#include <deque>

struct PcKey {
    std::uint8_t character = 0;
    std::uint8_t scanCode = 0;

    friend bool operator==(const PcKey&, const PcKey&) = default;
};

class KeyboardBuffer {
public:
    // The BIOS buffer holds 15 keys; a key typed into a full buffer is lost
    // (the PC beeps).
    static constexpr std::size_t capacity = 15;

    bool push(PcKey key);
    bool waiting() const { return pendingScan_ || !keys_.empty(); }
    // The next byte: a character, or 0 and then the scan code of an extended key.
    std::uint8_t read();
    std::size_t size() const { return keys_.size(); }
    // Whether an extended key of `scanCode` waits, behind other keys or not.
    bool holdsExtended(std::uint8_t scanCode) const;

private:
    std::deque<PcKey> keys_;
    bool pendingScan_ = false;
    std::uint8_t scan_ = 0;
};
