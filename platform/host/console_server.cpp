#include "platform/host/console_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/host/console_protocol.h"
#include "platform/host/host_signals.h"
#include "platform/host/posix_support.h"
#include "platform/host_files.h"

namespace {

// The socket to remove at any end of the program; the signal handlers read
// it, so it is plain data published by an atomic flag. Removed only while it
// is still the socket this door made.
struct ServedSocket {
    std::atomic<bool> set{false};
    char path[sizeof(sockaddr_un::sun_path)] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
ServedSocket servedSocket;

// Async-signal-safe.
void removeServedSocket() {
    if (!servedSocket.set.exchange(false)) {
        return;
    }
    int savedErrno = errno;
    struct stat now {};
    if (::lstat(servedSocket.path, &now) == 0 && now.st_dev == servedSocket.device &&
        now.st_ino == servedSocket.inode) {
        ::unlink(servedSocket.path);
    }
    errno = savedErrno;
}

void installRemoveActions() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(removeServedSocket);
        addEndingAction(removeServedSocket);
    });
}

// How long opening waits for another door that is opening a console socket
// in the same folder at the same moment.
constexpr unsigned folderLockWaitMs = 2000;

// Held while a door looks at the socket's path and binds it, so two doors
// started at once on one path cannot both take it: the second then finds
// the first's socket alive. A folder that cannot be locked is used unlocked.
class FolderLock {
public:
    explicit FolderLock(const std::string& socketPath) {
        std::filesystem::path folder = std::filesystem::path(socketPath).parent_path();
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            lockOpenFile(fd_, hostLockWaiting(), LockWait::outlastsHangUp, folderLockWaitMs);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// A door serves the socket at `address`: it accepts connections, or has a
// full backlog of them.
enum class Probe { live, stale, gone, failed };
Probe probe(const sockaddr_un& address, int& error) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return Probe::failed;
    }
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    error = result == 0 ? 0 : errno;
    ::close(fd);
    if (result == 0 || error == EAGAIN || error == EINPROGRESS) {
        return Probe::live;
    }
    if (error == ECONNREFUSED) {
        return Probe::stale;
    }
    return error == ENOENT ? Probe::gone : Probe::failed;
}

// The process at the other end of a connection runs as the door's own user
// or as root, who may look in on any door.
bool mayAttach(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           (peer.uid == ::geteuid() || peer.uid == 0);
}

struct Console {
    int fd = -1;
    ScreenEncoder encoder;
    ConsoleFrameReader reader;
    std::string out;  // to send, from outStart on
    std::size_t outStart = 0;
    // Its backlog grew too long: nothing more is queued until it is sent.
    bool behind = false;
    bool gone = false;
    std::size_t backlog() const { return out.size() - outStart; }
};

class SocketConsoleServer final : public ConsoleServer {
public:
    explicit SocketConsoleServer(int listenFd) : listenFd_(listenFd) {}
    ~SocketConsoleServer() override { close("The door has ended.", 0); }

    void draw(const VideoMemory& video, unsigned bells) override;
    void service(std::vector<PcKey>& keys) override;
    void addWaitDescriptors(std::vector<pollfd>& fds) const override;
    std::size_t attached() const override { return consoles_.size(); }
    void close(const std::string& goodbye, unsigned flushMs) override;

private:
    void accept();
    void takeKeys(Console& console, std::vector<PcKey>& keys);
    void flush(Console& console);
    void dropGone();

    static constexpr std::int64_t acceptPauseMs = 1000;

    int listenFd_;
    std::int64_t acceptPausedUntilMs_ = 0;
    std::vector<Console> consoles_;
    std::vector<pollfd> looks_;  // service's, kept to spare an allocation a look
};

void SocketConsoleServer::flush(Console& console) {
    while (!console.gone && console.backlog() > 0) {
        ssize_t n = ::send(console.fd, console.out.data() + console.outStart, console.backlog(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            console.outStart += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            console.gone = true;
        }
    }
    console.out.clear();
    console.outStart = 0;
}

void SocketConsoleServer::draw(const VideoMemory& video, unsigned bells) {
    for (Console& console : consoles_) {
        if (console.gone) {
            continue;
        }
        if (console.behind) {
            if (console.backlog() > 0) {
                continue;
            }
            // Caught up: it is sent the screen as it is now.
            console.behind = false;
            console.encoder.invalidate();
        }
        std::string bytes = console.encoder.update(video, bells);
        if (console.backlog() + bytes.size() > backlogLimit) {
            console.behind = true;
            continue;
        }
        console.out += bytes;
        flush(console);
    }
    dropGone();
}

void SocketConsoleServer::accept() {
    // A bounded number each look, so a flood of connections cannot hold the
    // door here.
    for (int accepted = 0; accepted < 16; ++accepted) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the connection waits, and the
                // socket, readable all the while, is not waited on for a
                // while, so the door does not spin on it.
                acceptPausedUntilMs_ = monotonicMs() + acceptPauseMs;
            }
            return;
        }
        const char* refusal = nullptr;
        if (!mayAttach(fd)) {
            // The socket's mode keeps other users out; this holds should the
            // mode or a folder above it have been opened up.
            refusal = "Only the door's own user and root may attach to its console.";
        } else if (consoles_.size() >= maxConsoles) {
            refusal = "Too many consoles are attached to this node already.";
        }
        if (refusal) {
            std::string bye = encodeConsoleFrame(consoleFrame::refusal, refusal);
            (void)::send(fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        Console& console = consoles_.emplace_back();
        console.fd = fd;
    }
}

void SocketConsoleServer::takeKeys(Console& console, std::vector<PcKey>& keys) {
    // A bounded number of reads, so a console sending without end cannot
    // hold the door here.
    char buffer[4096];
    for (int reads = 0; reads < 8 && !console.gone; ++reads) {
        ssize_t n = ::recv(console.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            console.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            console.gone = true;  // detached
        }
        break;
    }
    while (std::optional<ConsoleFrame> frame = console.reader.next()) {
        // Keys are all a console sends; anything else, or keys that are no
        // list of pairs, is a stream gone wrong and the console is let go.
        if (frame->type != consoleFrame::keys || !decodeKeys(frame->payload, keys)) {
            console.gone = true;
            break;
        }
    }
}

void SocketConsoleServer::service(std::vector<PcKey>& keys) {
    if (listenFd_ < 0) {
        return;
    }
    // One look at every descriptor, as the door makes at every caller byte
    // while a caller floods the line: only the socket with a connection
    // waiting and the consoles with something to read cost calls of their
    // own. Should the look itself fail, every one is tried.
    looks_.clear();
    addWaitDescriptors(looks_);
    int ready = 0;
    do {
        ready = ::poll(looks_.data(), looks_.size(), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        for (pollfd& look : looks_) {
            look.revents = look.events;
        }
    }
    std::size_t consoleLooks = 0;
    if (!looks_.empty() && looks_[0].fd == listenFd_) {
        consoleLooks = 1;
        if (looks_[0].revents != 0) {
            accept();
        }
    }
    const std::size_t looked = looks_.size() - consoleLooks;
    for (std::size_t i = 0; i < consoles_.size(); ++i) {
        // A console accepted just now has had no look yet.
        if (i >= looked || looks_[consoleLooks + i].revents != 0) {
            takeKeys(consoles_[i], keys);
        }
        flush(consoles_[i]);
    }
    dropGone();
}

void SocketConsoleServer::dropGone() {
    std::erase_if(consoles_, [](const Console& console) {
        if (console.gone) {
            ::close(console.fd);
        }
        return console.gone;
    });
}

void SocketConsoleServer::addWaitDescriptors(std::vector<pollfd>& fds) const {
    if (listenFd_ < 0) {
        return;
    }
    if (monotonicMs() >= acceptPausedUntilMs_) {
        fds.push_back({listenFd_, POLLIN, 0});
    }
    for (const Console& console : consoles_) {
        const short events = static_cast<short>(POLLIN | (console.backlog() > 0 ? POLLOUT : 0));
        fds.push_back({console.fd, events, 0});
    }
}

void SocketConsoleServer::close(const std::string& goodbye, unsigned flushMs) {
    if (listenFd_ < 0) {
        return;
    }
    removeServedSocket();
    ::close(listenFd_);
    listenFd_ = -1;
    for (Console& console : consoles_) {
        console.out += encodeConsoleFrame(consoleFrame::goodbye, goodbye);
        flush(console);
    }
    const std::int64_t deadline = monotonicMs() + flushMs;
    for (;;) {
        std::vector<pollfd> fds;
        for (Console& console : consoles_) {
            if (!console.gone && console.backlog() > 0) {
                fds.push_back({console.fd, POLLOUT, 0});
            }
        }
        const std::int64_t left = deadline - monotonicMs();
        if (fds.empty() || left <= 0) {
            break;
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(left));
        for (Console& console : consoles_) {
            flush(console);
        }
    }
    for (Console& console : consoles_) {
        ::close(console.fd);
    }
    consoles_.clear();
}

}  // namespace

bool consoleSocketAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "a socket's path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                " bytes";
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::unique_ptr<ConsoleServer> ConsoleServer::open(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!consoleSocketAddress(path, address, error)) {
        return nullptr;
    }
    if (servedSocket.set.load()) {
        error = "the door serves one console socket only";
        return nullptr;
    }

    FolderLock lock(path);
    struct stat found {};
    if (::lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) {
            error = "it exists and is not a socket; it was left alone";
            return nullptr;
        }
        int reason = 0;
        switch (probe(address, reason)) {
            case Probe::live: error = "another door serves its console there"; return nullptr;
            case Probe::stale:
                // Left by a door that is gone.
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                    error = "a socket left there cannot be removed: " + errnoText(errno);
                    return nullptr;
                }
                break;
            case Probe::gone: break;
            case Probe::failed: error = errnoText(reason); return nullptr;
        }
    } else if (errno != ENOENT) {
        error = errnoText(errno);
        return nullptr;
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText(errno);
        return nullptr;
    }
    // Made with mode 0600 from the start: no moment in which another user
    // could connect. Only the main line runs while the door starts.
    const mode_t umaskBefore = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(umaskBefore);
    if (bound != 0) {
        ::close(fd);
        error = errnoText(bindError);
        return nullptr;
    }
    struct stat made {};
    if (::listen(fd, static_cast<int>(maxConsoles)) != 0 || ::lstat(path.c_str(), &made) != 0) {
        error = errnoText(errno);
        ::unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    std::memcpy(servedSocket.path, path.c_str(), path.size() + 1);
    servedSocket.device = made.st_dev;
    servedSocket.inode = made.st_ino;
    installRemoveActions();
    servedSocket.set.store(true);
    return std::make_unique<SocketConsoleServer>(fd);
}
