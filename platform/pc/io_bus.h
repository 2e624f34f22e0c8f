// The PC's I/O port space. Devices claim ranges of ports; a port nobody
// claims floats and reads as FFh.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
};

// Where two ranges overlap, the one attached first answers.
class IoBus {
public:
    void attach(std::uint16_t first, std::uint16_t count, IoDevice* device);
    void detach(IoDevice* device);
    std::uint8_t read(std::uint16_t port) {
        IoDevice* device = find(port);
        return device ? device->read(port) : 0xFF;
    }
    void write(std::uint16_t port, std::uint8_t value) {
        if (IoDevice* device = find(port)) {
            device->write(port, value);
        }
    }

private:
    struct Range {
        std::uint16_t first;
        std::uint16_t count;
        IoDevice* device;
    };
    // The ports an ISA card decodes, looked up directly: a driver's
    // register accesses come at every byte a caller sends or is sent.
    static constexpr std::uint16_t directPorts = 0x400;
    IoDevice* find(std::uint16_t port) const {
        return port < directPorts ? direct_[port] : findAbove(port);
    }
    IoDevice* findAbove(std::uint16_t port) const;
    void index();
    std::vector<Range> ranges_;
    std::array<IoDevice*, directPorts> direct_{};
};

// Input status register 1 of the colour adapter (3DAh). On a VGA nobody needs
// to wait for retrace; the bits still toggle so that a program that waits
// never waits long: bit 0 display disabled, bit 3 vertical retrace.
class VgaStatusPort : public IoDevice {
public:
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t, std::uint8_t) override {}

private:
    unsigned reads_ = 0;
};
