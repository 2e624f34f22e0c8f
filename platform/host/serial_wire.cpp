#include "platform/host/serial_wire.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "platform/host/posix_support.h"

namespace {

struct StandardSpeed {
    speed_t code;
    unsigned bitsPerSecond;
};

// The speeds a PC's 1.8432 MHz UART clock can make that termios names.
constexpr StandardSpeed standardSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

}  // namespace

speed_t hostSpeed(std::uint16_t divisor) {
    double wanted = static_cast<double>(uartClockBaud) / (divisor == 0 ? 65536.0 : divisor);
    const StandardSpeed* best = &standardSpeeds[0];
    for (const StandardSpeed& s : standardSpeeds) {
        if (std::fabs(std::log(s.bitsPerSecond / wanted)) <
            std::fabs(std::log(best->bitsPerSecond / wanted))) {
            best = &s;
        }
    }
    return best->code;
}

unsigned speedBitsPerSecond(speed_t speed) {
    for (const StandardSpeed& s : standardSpeeds) {
        if (s.code == speed) {
            return s.bitsPerSecond;
        }
    }
    return 0;
}

tcflag_t hostFormat(std::uint8_t lineControl) {
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tcflag_t flags = sizes[lineControl & lcrWordLength];
    if (lineControl & lcrTwoStopBits) {
        flags |= CSTOPB;  // 1.5 stop bits with 5-bit words
    }
    // Bit 3 enables parity, bit 4 makes it even, bit 5 sticks it: to 1
    // (mark) when odd is selected, to 0 (space) when even is.
    if (lineControl & lcrParityEnable) {
        flags |= PARENB;
        if (!(lineControl & lcrEvenParity)) {
            flags |= PARODD;
        }
        if (lineControl & lcrStickParity) {
            flags |= CMSPAR;
        }
    }
    return flags;
}

std::unique_ptr<SerialWire> SerialWire::open(const std::string& device, std::string& error) {
    // Non-blocking, so opening does not wait for carrier.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = device + ": " + errnoText(errno);
        return nullptr;
    }
    // Raw 8-bit bytes both ways at the device's present speed until the
    // driver sets the line. The modem lines are the door's to watch (CLOCAL)
    // and to drive; flow control is the driver's, through them.
    // FIXME: parity and framing errors and breaks the device receives are
    // not passed on to the UART's line status (PARMRK would mark them).
    RawTerminal::Options raw;
    raw.adjust = [](termios& modes) {
        modes.c_iflag &= ~INPCK;
        modes.c_cflag &= ~(hostFormatMask | CRTSCTS);
        modes.c_cflag |= CS8 | CREAD | CLOCAL;
    };
    RawTerminal modes;
    if (!::isatty(fd)) {
        error = device + ": not a terminal device";
        ::close(fd);
        return nullptr;
    }
    if (!RawTerminal::enter(fd, modes, error, raw)) {
        error = device + ": " + error;
        ::close(fd);
        return nullptr;
    }
    HostDescriptor line;
    if (!HostDescriptor::adopt(fd, O_RDWR, true, line, error)) {
        modes.restore(false);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SerialWire>(new SerialWire(std::move(line), std::move(modes)));
}

SerialWire::~SerialWire() {
    ::ioctl(line_.fd(), TIOCCBRK);
    if (lineLost()) {
        // Nobody is there to take what the device still holds: closing a
        // serial device waits for its output to drain (up to its closing
        // wait, half a minute by default), which would hold the end of the
        // door after a hang-up.
        ::tcflush(line_.fd(), TCOFLUSH);
    }
    modes_.restore(true);
}

long SerialWire::read(std::uint8_t* into, std::size_t max) {
    if (lineLost()) {
        return gone;
    }
    // The device may go away (unplugged, or the far end of a pseudo-terminal
    // closed).
    long n = line_.read(into, max);
    if (n == gone) {
        loseLine();
    }
    return n;
}

long SerialWire::write(const std::uint8_t* bytes, std::size_t count) {
    long n = line_.write(bytes, count);
    if (n == gone) {
        loseLine();
    }
    return n;
}

void SerialWire::setModemOutputs(UartModemOutputs outputs) {
    // The lines stay as the BBS handed them over (DTR up, a call on the
    // modem) until the door raises one itself; the UART's start with both
    // down must not hang the caller up before the door has the port open.
    if (!driven_ && !outputs.dtr && !outputs.rts) {
        return;
    }
    driven_ = true;
    int on = (outputs.dtr ? TIOCM_DTR : 0) | (outputs.rts ? TIOCM_RTS : 0);
    int off = (outputs.dtr ? 0 : TIOCM_DTR) | (outputs.rts ? 0 : TIOCM_RTS);
    // A device without modem lines refuses both; nothing else to do then.
    if (on) {
        ::ioctl(line_.fd(), TIOCMBIS, &on);
    }
    if (off) {
        ::ioctl(line_.fd(), TIOCMBIC, &off);
    }
}

void SerialWire::setLineSettings(UartLineSettings settings) {
    termios modes{};
    if (::tcgetattr(line_.fd(), &modes) != 0) {
        return;
    }
    speed_t speed = hostSpeed(settings.divisor);
    ::cfsetispeed(&modes, speed);
    ::cfsetospeed(&modes, speed);
    modes.c_cflag = (modes.c_cflag & ~hostFormatMask) | hostFormat(settings.lineControl);
    ::tcsetattr(line_.fd(), TCSANOW, &modes);
}

void SerialWire::setBreak(bool on) {
    breakEnds_ = {};
    ::ioctl(line_.fd(), on ? TIOCSBRK : TIOCCBRK);
}

// Not tcsendbreak, which would hold the device thread for the whole break:
// the break ends at the first look at the modem lines after its time.
void SerialWire::sendBreak() {
    ::ioctl(line_.fd(), TIOCSBRK);
    breakEnds_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(breakPulseMs);
}

UartModemInputs SerialWire::lineInputs() {
    auto now = std::chrono::steady_clock::now();
    if (breakEnds_ != std::chrono::steady_clock::time_point{} && now >= breakEnds_) {
        breakEnds_ = {};
        ::ioctl(line_.fd(), TIOCCBRK);
    }
    if (noModemLines_) {
        return inputs_;
    }
    if (inputsRead_ != std::chrono::steady_clock::time_point{} &&
        now - inputsRead_ < std::chrono::milliseconds(modemInputPollMs)) {
        return inputs_;
    }
    inputsRead_ = now;
    int lines = 0;
    if (::ioctl(line_.fd(), TIOCMGET, &lines) != 0) {
        noModemLines_ = true;
        inputs_ = UartModemInputs{};
        inputs_.cts = inputs_.dsr = inputs_.dcd = true;
        return inputs_;
    }
    inputs_.cts = lines & TIOCM_CTS;
    inputs_.dsr = lines & TIOCM_DSR;
    inputs_.dcd = lines & TIOCM_CAR;
    inputs_.ring = lines & TIOCM_RNG;
    return inputs_;
}
