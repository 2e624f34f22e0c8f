// Each kind of wire over real host descriptors: socket pairs, loopback TCP,
// pipes and a pseudo-terminal standing in for a serial device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/descriptor_wire.h"
#include "platform/host/network_wire.h"
#include "platform/host/serial_wire.h"
#include "platform/host/wire_setting.h"
#include "tests/support/temp_dir.h"

namespace {

// Waits (boundedly) until the wire gives `size` bytes or the line ends.
std::string readFromWire(Wire& wire, std::size_t size) {
    std::string got;
    for (int tries = 0; got.size() < size && tries < 500; ++tries) {
        std::uint8_t buffer[256];
        long n = wire.read(buffer, sizeof buffer);
        if (n == Wire::gone) {
            break;
        }
        if (n == 0) {
            pollfd p{wire.inputDescriptor(), POLLIN, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return got;
}

void writeToWire(Wire& wire, std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t done = 0;
    for (int tries = 0; done < text.size() && tries < 500; ++tries) {
        long n = wire.write(data + done, text.size() - done);
        ASSERT_NE(n, Wire::gone);
        done += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(done, text.size());
}

std::string readFromFd(int fd, std::size_t size) {
    std::string got;
    while (got.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            break;
        }
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void writeToFd(int fd, std::string_view text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool carrier(Wire& wire) {
    UartModemInputs in = wire.modemInputs();
    return in.dcd && in.dsr && in.cts;
}

bool noLines(Wire& wire) {
    UartModemInputs in = wire.modemInputs();
    return !in.dcd && !in.dsr && !in.cts && !in.ring;
}

struct SocketPair {
    int door = -1, caller = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
    }
    ~SocketPair() {
        ::close(door);
        if (caller >= 0) {
            ::close(caller);
        }
    }
};

// A TCP connection over loopback: the door's end from a CallerListener on an
// ephemeral port, the caller's end a plain socket.
struct LoopbackCall {
    std::unique_ptr<Wire> wire;
    int caller = -1;
    LoopbackCall() {
        std::string error;
        auto listener = CallerListener::open("127.0.0.1", 0, error);
        EXPECT_NE(listener, nullptr) << error;
        if (!listener) {
            return;
        }
        EXPECT_NE(listener->port(), 0);
        caller = connectTo(listener->port());
        wire = listener->accept(error);
        EXPECT_NE(wire, nullptr) << error;
    }
    ~LoopbackCall() {
        if (caller >= 0) {
            ::close(caller);
        }
    }
    static int connectTo(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
};

TEST(DescriptorWire, InheritedSocketBothWaysWithItsFlagsLeftAlone) {
    SocketPair pair;
    int flagsBefore = ::fcntl(pair.door, F_GETFL);
    std::string error;
    auto wire = openDescriptorWire(pair.door, error);
    ASSERT_NE(wire, nullptr) << error;
    EXPECT_EQ(wire->inputDescriptor(), pair.door);
    EXPECT_TRUE(carrier(*wire));
    EXPECT_FALSE(wire->hangsUpOnDtrDrop());

    // Nothing there: answers at once instead of blocking.
    std::uint8_t byte;
    EXPECT_EQ(wire->read(&byte, 1), 0);
    // The BBS's socket keeps its blocking mode.
    EXPECT_EQ(::fcntl(pair.door, F_GETFL), flagsBefore);

    writeToFd(pair.caller, "from the caller \xFF");
    EXPECT_EQ(readFromWire(*wire, 17), "from the caller \xFF");
    writeToWire(*wire, "to the caller");
    EXPECT_EQ(readFromFd(pair.caller, 13), "to the caller");

    // Dropping DTR or hanging up leaves an inherited line open.
    wire->setModemOutputs(UartModemOutputs{});
    writeToWire(*wire, "still here");
    EXPECT_EQ(readFromFd(pair.caller, 10), "still here");
}

TEST(DescriptorWire, EndOfFileResetOrHangUpDropsTheLines) {
    enum class End { closed, shutDown, reset };
    for (End end : {End::closed, End::shutDown, End::reset}) {
        LoopbackCall call;
        ASSERT_NE(call.wire, nullptr);
        EXPECT_TRUE(carrier(*call.wire));
        writeToFd(call.caller, "bye");
        if (end == End::closed) {
            ::close(call.caller);
            call.caller = -1;
        } else if (end == End::shutDown) {
            ::shutdown(call.caller, SHUT_WR);
        } else {
            // SO_LINGER of 0: the close sends a reset.
            linger hard{1, 0};
            ::setsockopt(call.caller, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(call.caller);
            call.caller = -1;
        }
        std::string got = readFromWire(*call.wire, 100);
        // A reset may throw away what was not read yet; the rest arrives.
        if (end != End::reset) {
            EXPECT_EQ(got, "bye");
        }
        EXPECT_TRUE(call.wire->lineLost()) << static_cast<int>(end);
        EXPECT_TRUE(noLines(*call.wire)) << static_cast<int>(end);
        std::uint8_t byte;
        EXPECT_EQ(call.wire->read(&byte, 1), Wire::gone);
    }
    // On a line the BBS owns, too.
    SocketPair pair;
    std::string error;
    auto wire = openDescriptorWire(pair.door, error);
    ASSERT_NE(wire, nullptr);
    ::close(pair.caller);
    pair.caller = -1;
    readFromWire(*wire, 1);
    EXPECT_TRUE(noLines(*wire));
}

TEST(DescriptorWire, InheritedTtyOrPipeIsReopenedNonBlocking) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int flagsBefore = ::fcntl(slave, F_GETFL);
    {
        std::string error;
        auto wire = openDescriptorWire(slave, error);
        ASSERT_NE(wire, nullptr) << error;
        EXPECT_NE(wire->inputDescriptor(), slave);
        std::uint8_t byte;
        EXPECT_EQ(wire->read(&byte, 1), 0);
        EXPECT_EQ(::fcntl(slave, F_GETFL), flagsBefore);
        writeToFd(master, "typed");
        EXPECT_EQ(readFromWire(*wire, 5), "typed");
        writeToWire(*wire, "shown");
        EXPECT_EQ(readFromFd(master, 5), "shown");
    }
    // The descriptor of the BBS is still open and usable after the wire.
    EXPECT_GE(::fcntl(slave, F_GETFD), 0);
    ::close(slave);
    ::close(master);
}

TEST(DescriptorWire, DescriptorsThatCannotBeAWire) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    int datagram = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    TempDir dir;
    dir.write("calls", "not a caller");
    int file = ::open((dir / "calls").c_str(), O_RDWR | O_CLOEXEC);
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::string listenerError;
    auto listener = CallerListener::open("127.0.0.1", 0, listenerError);
    ASSERT_NE(listener, nullptr) << listenerError;
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int closed = ::dup(pipeEnds[0]);
    ::close(closed);
    struct Case {
        int fd;
        const char* says;
    };
    const Case cases[] = {
        {closed, "is not open"},
        {-1, "is not open"},
        {pipeEnds[0], "not open for writing"},
        {pipeEnds[1], "not open for reading"},
        {datagram, "not a stream socket"},
        {file, "is a file"},
        {folder, "is a file"},
        {listener->descriptor(), "is a listening socket"},
        {devNull, "is /dev/null, a device that is neither a terminal nor a socket"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(openDescriptorWire(c.fd, error), nullptr) << c.fd;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.fd << ": " << error;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(datagram);
    ::close(file);
    ::close(folder);
    ::close(devNull);
}

// The caller on stdin and stdout, in a child process whose descriptors 0
// and 1 are pipes. Exit codes name what went wrong.
TEST(DescriptorWire, StdioReadsStdinAndWritesStdout) {
    int toDoor[2];
    int fromDoor[2];
    ASSERT_EQ(::pipe(toDoor), 0);
    ASSERT_EQ(::pipe(fromDoor), 0);
    writeToFd(toDoor[1], "ping");
    ::close(toDoor[1]);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(toDoor[0], STDIN_FILENO);
        ::dup2(fromDoor[1], STDOUT_FILENO);
        ::close(toDoor[0]);
        ::close(fromDoor[0]);
        ::close(fromDoor[1]);
        int stdinFlags = ::fcntl(STDIN_FILENO, F_GETFL);
        std::string error;
        auto wire = openStdioWire(error);
        if (!wire) {
            ::_exit(10);
        }
        if (wire->inputDescriptor() == wire->outputDescriptor()) {
            ::_exit(11);
        }
        if (readFromWire(*wire, 4) != "ping") {
            ::_exit(12);
        }
        const std::uint8_t pong[] = {'p', 'o', 'n', 'g'};
        if (wire->write(pong, 4) != 4) {
            ::_exit(13);
        }
        // stdin ended after the ping: the caller is gone.
        readFromWire(*wire, 1);
        if (!wire->lineLost() || !noLines(*wire)) {
            ::_exit(14);
        }
        if (::fcntl(STDIN_FILENO, F_GETFL) != stdinFlags) {
            ::_exit(15);
        }
        ::_exit(0);
    }
    ::close(toDoor[0]);
    ::close(fromDoor[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFromFd(fromDoor[0], 4), "pong");
    ::close(fromDoor[0]);
}

TEST(NetworkWire, ListenTakesOneCallerAndDtrDropHangsUp) {
    LoopbackCall call;
    ASSERT_NE(call.wire, nullptr);
    EXPECT_TRUE(call.wire->hangsUpOnDtrDrop());
    EXPECT_TRUE(carrier(*call.wire));
    writeToFd(call.caller, "hello");
    EXPECT_EQ(readFromWire(*call.wire, 5), "hello");
    writeToWire(*call.wire, "welcome");
    EXPECT_EQ(readFromFd(call.caller, 7), "welcome");

    call.wire->hangUp();
    EXPECT_TRUE(noLines(*call.wire));
    // The caller sees the call end.
    EXPECT_EQ(readFromFd(call.caller, 1), "");
    std::uint8_t byte = 'x';
    EXPECT_EQ(call.wire->write(&byte, 1), Wire::gone);
}

TEST(NetworkWire, ListenStopsListeningOnceTheCallerIsIn) {
    std::string error;
    auto listener = CallerListener::open("", 0, error);
    ASSERT_NE(listener, nullptr) << error;
    EXPECT_EQ(listener->address(), "127.0.0.1:" + std::to_string(listener->port()));
    int caller = LoopbackCall::connectTo(listener->port());
    auto wire = listener->accept(error);
    ASSERT_NE(wire, nullptr) << error;
    // A second caller finds nobody listening.
    int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(second);
    ::close(caller);
}

TEST(NetworkWire, TcpConnectsOutAndOwnsItsLine) {
    // The far end: a listener of the test's on an ephemeral loopback port.
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    std::uint16_t port = ntohs(address.sin_port);

    std::string error;
    auto wire = connectToCaller("127.0.0.1", port, error);
    ASSERT_NE(wire, nullptr) << error;
    int far = ::accept(server, nullptr, nullptr);
    ASSERT_GE(far, 0);
    EXPECT_TRUE(wire->hangsUpOnDtrDrop());
    writeToWire(*wire, "dialled");
    EXPECT_EQ(readFromFd(far, 7), "dialled");
    writeToFd(far, "answered");
    EXPECT_EQ(readFromWire(*wire, 8), "answered");
    ::close(far);
    ::close(server);

    // Nobody listens there any more.
    EXPECT_EQ(connectToCaller("127.0.0.1", port, error), nullptr);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(NetworkWire, ListenOnAPortInUseSaysSo) {
    std::string error;
    auto first = CallerListener::open("127.0.0.1", 0, error);
    ASSERT_NE(first, nullptr) << error;
    auto second = CallerListener::open("127.0.0.1", first->port(), error);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// --- serial:DEVICE over a pseudo-terminal ---------------------------------------------

class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        // Held open by the test too, so the modes can be read back.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
    }
    ~Pty() {
        if (slave_ >= 0) {
            ::close(slave_);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    termios modes() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    void closeMaster() {
        ::close(master_);
        master_ = -1;
    }
    void closeSlave() {
        ::close(slave_);
        slave_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST(SerialWire, SpeedFromTheDivisor) {
    struct Case {
        std::uint16_t divisor;
        unsigned bitsPerSecond;
    };
    const Case cases[] = {
        {1, 115200}, {2, 57600}, {3, 38400},  {4, 38400},  // 28800: nearer 38400 by ratio
        {5, 19200},  {6, 19200}, {12, 9600},  {24, 4800}, {48, 2400},
        {96, 1200},  {384, 300}, {1047, 110}, {2304, 50}, {0, 50},  // 0 counts as 65536
        {65535, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speedBitsPerSecond(hostSpeed(c.divisor)), c.bitsPerSecond) << c.divisor;
    }
}

TEST(SerialWire, FormatFromLineControl) {
    struct Case {
        std::uint8_t lineControl;
        tcflag_t flags;
        const char* name;
    };
    const Case cases[] = {
        {0x03, CS8, "8N1"},
        {0x02, CS7, "7N1"},
        {0x01, CS6, "6N1"},
        {0x00, CS5, "5N1"},
        {0x07, CS8 | CSTOPB, "8N2"},
        {0x0B, CS8 | PARENB | PARODD, "8O1"},
        {0x1B, CS8 | PARENB, "8E1"},
        {0x1A, CS7 | PARENB, "7E1"},
        {0x2B, CS8 | PARENB | PARODD | CMSPAR, "8M1"},
        {0x3B, CS8 | PARENB | CMSPAR, "8S1"},
        {0x23, CS8, "stick parity without parity"},
        {0x43, CS8, "break is no format"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostFormat(c.lineControl), c.flags) << c.name;
    }
}

TEST(SerialWire, SetsTheDeviceAndMovesBytes) {
    Pty pty;
    std::string error;
    auto wire = SerialWire::open(pty.path(), error);
    ASSERT_NE(wire, nullptr) << error;
    termios raw = pty.modes();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_TRUE(raw.c_cflag & CLOCAL);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    struct Case {
        std::uint16_t divisor;
        std::uint8_t lineControl;
        speed_t speed;
        tcflag_t format;
    };
    const Case cases[] = {
        {12, 0x03, B9600, 0},
        {1, 0x1B, B115200, 0},
        {96, 0x0F, B1200, CSTOPB | PARODD},
        {6, 0x2B, B19200, PARODD | CMSPAR},
        {3, 0x3F, B38400, CSTOPB | CMSPAR},
    };
    // A pseudo-terminal always keeps 8 bits without parity, whatever it is
    // told; the other bits it keeps as set.
    constexpr tcflag_t keptByPty = CSTOPB | PARODD | CMSPAR;
    for (const Case& c : cases) {
        wire->setLineSettings(UartLineSettings{c.divisor, c.lineControl});
        termios now = pty.modes();
        EXPECT_EQ(::cfgetospeed(&now), c.speed) << c.divisor;
        EXPECT_EQ(::cfgetispeed(&now), c.speed) << c.divisor;
        EXPECT_EQ(now.c_cflag & keptByPty, c.format) << c.divisor;
        EXPECT_TRUE(now.c_cflag & CREAD);
    }

    // A pseudo-terminal has no modem lines: it is always there, needs no
    // watching, and driving DTR, RTS and break does no harm.
    EXPECT_TRUE(carrier(*wire));
    EXPECT_EQ(wire->modemPollMs(), -1);
    wire->setModemOutputs(UartModemOutputs{true, true, false, true});
    wire->setBreak(true);
    wire->setBreak(false);
    // A pulsed break has to be ended later: the wire asks to be looked at.
    wire->sendBreak();
    EXPECT_EQ(wire->modemPollMs(), SerialWire::modemInputPollMs);

    writeToFd(pty.master(), "AT\r");
    EXPECT_EQ(readFromWire(*wire, 3), "AT\r");
    writeToWire(*wire, "OK\r\n");
    EXPECT_EQ(readFromFd(pty.master(), 4), "OK\r\n");

    // The far end goes away: the line is lost.
    pty.closeMaster();
    readFromWire(*wire, 1);
    EXPECT_TRUE(wire->lineLost());
    EXPECT_TRUE(noLines(*wire));
}

TEST(SerialWire, PutsTheDeviceBackWhenItCloses) {
    Pty pty;
    termios before = pty.modes();
    {
        std::string error;
        auto wire = SerialWire::open(pty.path(), error);
        ASSERT_NE(wire, nullptr) << error;
        wire->setLineSettings(UartLineSettings{1, 0x1A});
    }
    termios after = pty.modes();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST(SerialWire, DevicesThatCannotBeOpened) {
    struct Case {
        const char* device;
        const char* says;
    };
    const Case cases[] = {
        {"/nonexistent/ttyS9", "No such file"},
        {"/dev/null", "not a terminal"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(SerialWire::open(c.device, error), nullptr) << c.device;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.device << ": " << error;
    }
}

// openWire gives what a setting names.
TEST(WireSetting, OpensTheWireItNames) {
    SocketPair pair;
    WireSetting setting;
    std::string error;
    ASSERT_TRUE(parseWireSetting("fd:" + std::to_string(pair.door) + ",telnet", setting, error));
    auto wire = openWire(setting, error);
    ASSERT_NE(wire, nullptr) << error;
    EXPECT_EQ(wire->inputDescriptor(), pair.door);

    Pty pty;
    ASSERT_TRUE(parseWireSetting("serial:" + pty.path(), setting, error));
    wire = openWire(setting, error);
    ASSERT_NE(wire, nullptr) << error;
    EXPECT_NE(dynamic_cast<SerialWire*>(wire.get()), nullptr);

    ASSERT_TRUE(parseWireSetting("serial:/nonexistent/tty", setting, error));
    EXPECT_EQ(openWire(setting, error), nullptr);
    EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos) << error;
}

}  // namespace
