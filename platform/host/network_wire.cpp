#include "platform/host/network_wire.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/host/descriptor_wire.h"
#include "platform/host/posix_support.h"

namespace {

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) {
            ::freeaddrinfo(first);
        }
    }
};

bool resolve(const std::string& host, std::uint16_t port, bool passive, AddressList& list,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    std::string service = std::to_string(port);
    const char* name = host.empty() ? "127.0.0.1" : host.c_str();
    int failed = ::getaddrinfo(name, service.c_str(), &hints, &list.first);
    if (failed != 0) {
        error = std::string(name) + ": " + ::gai_strerror(failed);
        return false;
    }
    return true;
}

// Interactive traffic: a key echoed goes out at once, not after the
// acknowledgement of the last one.
void setNoDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::unique_ptr<Wire> ownedSocketWire(int fd, std::string& error) {
    HostDescriptor both;
    if (!HostDescriptor::adopt(fd, O_RDWR, true, both, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DescriptorWire>(std::move(both), true);
}

std::string hostAndPort(const std::string& host, std::uint16_t port) {
    std::string name = host.empty() ? "127.0.0.1" : host;
    if (name.find(':') != std::string::npos) {
        name = "[" + name + "]";
    }
    return name + ":" + std::to_string(port);
}

// Waits for `fd` to be ready for `events`, at most `timeoutMs` (-1 for no
// limit), or until `cancelFd` (unless -1) is readable. Gives the outcome:
// ready, timed out or cancelled.
enum class Readiness { ready, timedOut, cancelled };
Readiness waitReady(int fd, short events, int timeoutMs, int cancelFd) {
    std::int64_t until = monotonicMs() + timeoutMs;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        int left =
            timeoutMs < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, until - monotonicMs()));
        int ready = ::poll(fds, cancelFd >= 0 ? 2 : 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && cancelFd >= 0 && (fds[1].revents & POLLIN)) {
            return Readiness::cancelled;
        }
        if (ready > 0) {
            return Readiness::ready;
        }
        if (ready == 0) {
            return Readiness::timedOut;
        }
        return Readiness::ready;  // a poll error shows in the call that follows
    }
}

// Connects without blocking: 0, or -1 with errno set (ETIMEDOUT after
// connectTimeoutMs, ECANCELED when cancelled).
int connectBounded(int fd, const sockaddr* address, socklen_t length, int cancelFd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, address, length);
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        switch (waitReady(fd, POLLOUT, connectTimeoutMs, cancelFd)) {
            case Readiness::timedOut: errno = ETIMEDOUT; return -1;
            case Readiness::cancelled: errno = ECANCELED; return -1;
            case Readiness::ready: break;
        }
        int failure = 0;
        socklen_t size = sizeof failure;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
        errno = failure;
        result = failure == 0 ? 0 : -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return result;
}

// Tries the host's addresses in turn, each with a socket of its own, until
// `serves(fd, address)` takes one; a socket it refuses is closed. Gives the
// socket that served, or -1 with `error` saying why the last one failed.
template <typename Serves>
int firstServingSocket(const std::string& host, std::uint16_t port, bool passive,
                       std::string_view purpose, std::string& error, Serves serves) {
    AddressList list;
    if (!resolve(host, port, passive, list, error)) {
        return -1;
    }
    error.clear();
    for (addrinfo* a = list.first; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errnoText(errno);
            continue;
        }
        if (serves(fd, *a)) {
            return fd;
        }
        error = hostAndPort(host, port) + ": " + errnoText(errno);
        ::close(fd);
    }
    if (error.empty()) {
        error = hostAndPort(host, port) + ": no address to " + std::string(purpose);
    }
    return -1;
}

}  // namespace

std::unique_ptr<CallerListener> CallerListener::open(const std::string& host, std::uint16_t port,
                                                     std::string& error) {
    int fd = firstServingSocket(
        host, port, true, "listen on", error, [](int socket, const addrinfo& address) {
            int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            return ::bind(socket, address.ai_addr, address.ai_addrlen) == 0 &&
                   ::listen(socket, 1) == 0;
        });
    if (fd < 0) {
        return nullptr;
    }
    // Port 0 asks for any free port: the one given is the one to tell.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::uint16_t actual = port;
    if (bound.ss_family == AF_INET) {
        actual = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
        actual = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    return std::unique_ptr<CallerListener>(new CallerListener(fd, actual, host));
}

CallerListener::~CallerListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string CallerListener::address() const { return hostAndPort(host_, port_); }

std::unique_ptr<Wire> CallerListener::accept(std::string& error, int cancelFd) {
    int caller = -1;
    do {
        if (waitReady(fd_, POLLIN, -1, cancelFd) == Readiness::cancelled) {
            error = address() + ": no caller came before the door was asked to end";
            return nullptr;
        }
        caller = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (caller < 0 &&
             (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK));
    if (caller < 0) {
        error = address() + ": " + errnoText(errno);
        return nullptr;
    }
    // Exactly one caller: nobody else is let in behind it.
    ::close(fd_);
    fd_ = -1;
    setNoDelay(caller);
    return ownedSocketWire(caller, error);
}

std::unique_ptr<Wire> connectToCaller(const std::string& host, std::uint16_t port,
                                      std::string& error, int cancelFd) {
    int fd = firstServingSocket(
        host, port, false, "connect to", error, [cancelFd](int socket, const addrinfo& address) {
            return connectBounded(socket, address.ai_addr, address.ai_addrlen, cancelFd) == 0;
        });
    if (fd < 0) {
        return nullptr;
    }
    setNoDelay(fd);
    return ownedSocketWire(fd, error);
}
