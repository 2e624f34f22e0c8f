// serial:DEVICE: a real serial line through termios. The UART's divisor and
// line control set the device's speed and format, MCR's DTR and RTS drive the
// real lines, the real DCD, DSR, CTS and RI show in MSR, and the break bit
// sends a break for as long as it is on.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/descriptor_wire.h"
#include "platform/host/tty_modes.h"
#include "platform/host/wire.h"

// The standard host speed nearest to 115200 / divisor (divisor 0 counting as
// 65536, as on the chip), nearest by ratio.
speed_t hostSpeed(std::uint16_t divisor);
// The same speed in bits per second.
unsigned speedBitsPerSecond(speed_t speed);
// Word length, stop bits and parity of a line control value, as c_cflag bits
// (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR).
tcflag_t hostFormat(std::uint8_t lineControl);
constexpr tcflag_t hostFormatMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

class SerialWire final : public Wire {
public:
    // How often the modem inputs are read from the device.
    static constexpr int modemInputPollMs = 20;
    // A break the driver only pulsed lasts this long on the real line, as
    // tcsendbreak's shortest, so that any receiver notices it.
    static constexpr int breakPulseMs = 250;

    static std::unique_ptr<SerialWire> open(const std::string& device, std::string& error);
    ~SerialWire() override;

    int inputDescriptor() const override { return line_.fd(); }
    int outputDescriptor() const override { return line_.fd(); }
    long read(std::uint8_t* into, std::size_t max) override;
    long write(const std::uint8_t* bytes, std::size_t count) override;
    // Looked at while there are modem lines to watch or a break to end.
    int modemPollMs() const override {
        bool breakUnderway = breakEnds_ != std::chrono::steady_clock::time_point{};
        return noModemLines_ && !breakUnderway ? -1 : modemInputPollMs;
    }
    void setModemOutputs(UartModemOutputs outputs) override;
    void setLineSettings(UartLineSettings settings) override;
    void setBreak(bool on) override;
    void sendBreak() override;

protected:
    UartModemInputs lineInputs() override;

private:
    SerialWire(HostDescriptor line, RawTerminal modes)
        : line_(std::move(line)), modes_(std::move(modes)) {}

    HostDescriptor line_;  // the door's own, closed with the wire
    RawTerminal modes_;    // put back before the line closes
    // A device without modem lines (a pseudo-terminal, a bare cable
    // adapter) answers as a line that is always there.
    bool noModemLines_ = false;
    bool driven_ = false;  // the door has raised DTR or RTS
    UartModemInputs inputs_;
    std::chrono::steady_clock::time_point inputsRead_{};
    std::chrono::steady_clock::time_point breakEnds_{};  // of a pulsed break under way
};
