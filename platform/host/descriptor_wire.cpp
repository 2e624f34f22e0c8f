#include "platform/host/descriptor_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/host/posix_support.h"

namespace {

bool accessAllows(int flags, int wanted) {
    int mode = flags & O_ACCMODE;
    return mode == O_RDWR || mode == wanted;
}

bool sameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
           S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// The path of the device open as `fd`, for a message: "a device" when the
// host does not tell it.
std::string devicePath(int fd) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("a device");
}

// A caller's line that is a terminal is made raw; any other is left alone.
bool rawWhenTerminal(int fd, const std::string& name, RawTerminal& modes, std::string& error) {
    if (!::isatty(fd)) {
        return true;
    }
    std::string reason;
    if (!RawTerminal::enter(fd, modes, reason)) {
        error = name + " is a terminal that cannot be made raw: " + reason;
        return false;
    }
    return true;
}

}  // namespace

HostDescriptor::HostDescriptor(HostDescriptor&& other) noexcept { *this = std::move(other); }

HostDescriptor& HostDescriptor::operator=(HostDescriptor&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        socket_ = other.socket_;
        close_ = std::exchange(other.close_, false);
        restoreFlags_ = std::exchange(other.restoreFlags_, -1);
    }
    return *this;
}

HostDescriptor::~HostDescriptor() { release(); }

void HostDescriptor::release() {
    if (fd_ < 0) {
        return;
    }
    if (restoreFlags_ >= 0) {
        ::fcntl(fd_, F_SETFL, restoreFlags_);
    }
    if (close_) {
        ::close(fd_);
    }
    fd_ = -1;
    close_ = false;
    restoreFlags_ = -1;
}

bool callerDescriptorUsable(int fd, int accessMode, std::string& error) {
    std::string name = "descriptor " + std::to_string(fd);
    struct stat about {};
    int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fstat(fd, &about) != 0) {
        error = name + " is not open";
        return false;
    }
    // A file has no caller behind it, and a listening socket is where
    // callers knock, not a call.
    if (S_ISREG(about.st_mode) || S_ISDIR(about.st_mode)) {
        error = name + " is a file, not a caller's line";
        return false;
    }
    // Nor has a device that is not a terminal: /dev/null would read as a
    // caller gone at once, /dev/zero as one who never stops typing.
    if (S_ISBLK(about.st_mode) || (S_ISCHR(about.st_mode) && !::isatty(fd))) {
        error = name + " is " + devicePath(fd) +
                ", a device that is neither a terminal nor a socket, not a caller's line";
        return false;
    }
    if (accessMode != O_WRONLY && !accessAllows(flags, O_RDONLY)) {
        error = name + " is not open for reading";
        return false;
    }
    if (accessMode != O_RDONLY && !accessAllows(flags, O_WRONLY)) {
        error = name + " is not open for writing";
        return false;
    }
    if (S_ISSOCK(about.st_mode)) {
        int type = 0;
        int listening = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
            error = name + " is not a stream socket";
            return false;
        }
        length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
            error = name + " is a listening socket, not a connected caller";
            return false;
        }
    }
    return true;
}

bool HostDescriptor::adopt(int fd, int accessMode, bool owned, HostDescriptor& out,
                           std::string& error) {
    if (!callerDescriptorUsable(fd, accessMode, error)) {
        return false;
    }
    struct stat about {};
    int flags = ::fcntl(fd, F_GETFL);
    ::fstat(fd, &about);
    HostDescriptor taken;
    if (S_ISSOCK(about.st_mode)) {
        taken.fd_ = fd;
        taken.socket_ = true;
        taken.close_ = owned;
    } else if (owned) {
        // A descriptor of the door's own may simply be made non-blocking.
        taken.fd_ = fd;
        taken.close_ = owned;
        if (!(flags & O_NONBLOCK)) {
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    } else {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        int again = ::open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (again >= 0) {
            taken.fd_ = again;
            taken.close_ = true;
        } else if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
            // No /proc: the shared description is made non-blocking and put
            // back when the wire closes.
            taken.fd_ = fd;
            taken.restoreFlags_ = flags;
        } else {
            error = "descriptor " + std::to_string(fd) + ": " + errnoText(errno);
            return false;
        }
    }
    out = std::move(taken);
    return true;
}

long HostDescriptor::read(std::uint8_t* into, std::size_t max) {
    for (;;) {
        ssize_t n = socket_ ? ::recv(fd_, into, max, MSG_DONTWAIT) : ::read(fd_, into, max);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return Wire::gone;  // end of file, a reset, an I/O error
    }
}

long HostDescriptor::write(const std::uint8_t* bytes, std::size_t count) {
    for (;;) {
        ssize_t n = socket_ ? ::send(fd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(fd_, bytes, count);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        return Wire::gone;
    }
}

DescriptorWire::DescriptorWire(HostDescriptor both, bool ownsLine, RawTerminal modes)
    : in_(std::move(both)), inModes_(std::move(modes)), ownsLine_(ownsLine) {}

DescriptorWire::DescriptorWire(HostDescriptor input, HostDescriptor output, RawTerminal inputModes,
                               RawTerminal outputModes)
    : in_(std::move(input)),
      out_(std::move(output)),
      inModes_(std::move(inputModes)),
      outModes_(std::move(outputModes)),
      split_(true) {}

long DescriptorWire::read(std::uint8_t* into, std::size_t max) {
    if (lineLost()) {
        return gone;
    }
    long n = in_.read(into, max);
    if (n == gone) {
        loseLine();
    }
    return n;
}

long DescriptorWire::write(const std::uint8_t* bytes, std::size_t count) {
    long n = (split_ ? out_ : in_).write(bytes, count);
    if (n == gone) {
        loseLine();
    }
    return n;
}

void DescriptorWire::hangUp() {
    if (ownsLine_ && in_.isSocket()) {
        ::shutdown(in_.fd(), SHUT_RDWR);
    }
    loseLine();
}

UartModemInputs DescriptorWire::lineInputs() {
    UartModemInputs inputs;
    inputs.cts = inputs.dsr = inputs.dcd = true;
    return inputs;
}

std::unique_ptr<Wire> openDescriptorWire(int fd, std::string& error) {
    HostDescriptor both;
    RawTerminal modes;
    if (!HostDescriptor::adopt(fd, O_RDWR, false, both, error) ||
        !rawWhenTerminal(both.fd(), "descriptor " + std::to_string(fd), modes, error)) {
        return nullptr;
    }
    return std::make_unique<DescriptorWire>(std::move(both), false, std::move(modes));
}

std::unique_ptr<Wire> openStdioWire(std::string& error) {
    HostDescriptor input;
    HostDescriptor output;
    RawTerminal inputModes;
    RawTerminal outputModes;
    if (!HostDescriptor::adopt(STDIN_FILENO, O_RDONLY, false, input, error) ||
        !HostDescriptor::adopt(STDOUT_FILENO, O_WRONLY, false, output, error) ||
        !rawWhenTerminal(input.fd(), "stdin", inputModes, error)) {
        return nullptr;
    }
    // stdout on the same terminal as stdin is raw already.
    if (!(inputModes.active() && sameTerminal(input.fd(), output.fd())) &&
        !rawWhenTerminal(output.fd(), "stdout", outputModes, error)) {
        return nullptr;
    }
    return std::make_unique<DescriptorWire>(std::move(input), std::move(output),
                                            std::move(inputModes), std::move(outputModes));
}
