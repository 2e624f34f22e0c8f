#include "platform/pc/keyboard_buffer.h"

bool KeyboardBuffer::push(PcKey key) {
    if (keys_.size() >= capacity) {
        return false;
    }
    keys_.push_back(key);
    return true;
}

bool KeyboardBuffer::holdsExtended(std::uint8_t scanCode) const {
    if (pendingScan_ && scan_ == scanCode) {
        return true;
    }
    for (const PcKey& key : keys_) {
        if (key.character == 0 && key.scanCode == scanCode) {
            return true;
        }
    }
    return false;
}

std::uint8_t KeyboardBuffer::read() {
    if (pendingScan_) {
        pendingScan_ = false;
        return scan_;
    }
    if (keys_.empty()) {
        return 0;
    }
    PcKey key = keys_.front();
    keys_.pop_front();
    if (key.character == 0) {
        pendingScan_ = true;
        scan_ = key.scanCode;
    }
    return key.character;
}
