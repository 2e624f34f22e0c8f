#include "platform/pc/io_bus.h"

#include <algorithm>

void IoBus::attach(std::uint16_t first, std::uint16_t count, IoDevice* device) {
    ranges_.push_back({first, count, device});
    index();
}

void IoBus::detach(IoDevice* device) {
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
    index();
}

void IoBus::index() {
    direct_.fill(nullptr);
    // In reverse, so that the range attached first is the one left standing.
    for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r) {
        for (unsigned port = r->first; port < directPorts && port - r->first < r->count; ++port) {
            direct_[port] = r->device;
        }
    }
}

IoDevice* IoBus::findAbove(std::uint16_t port) const {
    for (const Range& r : ranges_) {
        if (port >= r.first && port - r.first < r.count) {
            return r.device;
        }
    }
    return nullptr;
}

std::uint8_t VgaStatusPort::read(std::uint16_t) {
    // A cycle of four reads: display on, horizontal retrace, display on,
    // vertical retrace.
    static constexpr std::uint8_t cycle[] = {0x00, 0x01, 0x00, 0x09};
    return cycle[reads_++ % 4];
}
