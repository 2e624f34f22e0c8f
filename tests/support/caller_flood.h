// A caller flooding the line, for the end-to-end test and the bench that
// measures it: the bytes of the flood, a thread that sends them as fast as
// the door takes them while reading and dropping what the door sends back,
// and how much of it the door has still to read.
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

// A figure of /proc/PID/status in kB, such as VmRSS or VmHWM; -1 when the
// process has none.
inline long statusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

enum class Flood { random, escapes };

constexpr std::size_t randomFloodBytes = 1 << 20;
constexpr int escapeFloodCount = 10000;

// A megabyte of random bytes, or ten thousand escape sequences: cursor keys,
// function keys, colours, titles, with a Ctrl-X now and then. Neither holds a
// CR, which would choose on the menu or end a field, nor ends inside an
// escape the door takes with its two bytes, so that what the caller sends
// after the flood is read as keys.
inline std::string callerFlood(Flood kind) {
    constexpr char cr = '\r';
    constexpr char escape = '\x1b';
    std::string bytes;
    if (kind == Flood::random) {
        std::mt19937 random(1);
        bytes.resize(randomFloodBytes);
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
            if (c == cr) {
                c = 'r';
            }
        }
        for (std::size_t i = bytes.size() - 2; i < bytes.size(); ++i) {
            if (bytes[i] == escape) {
                bytes[i] = 'e';
            }
        }
        return bytes;
    }
    const char* const sequences[] = {
        "\x1b[A",  "\x1b[B",      "\x1b[C",         "\x1b[D",           "\x1b[H",
        "\x1b[K",  "\x1bOP",      "\x1b[21~",       "\x1b[1;5C",        "\x1b[2J",
        "\x1b[5~", "\x1b[?1049h", "\x1b[38;5;196m", "\x1b]0;title\x07", "\x18",
    };
    for (int i = 0; i < escapeFloodCount; ++i) {
        bytes += sequences[static_cast<std::size_t>(i) % std::size(sequences)];
    }
    return bytes;
}

// The bytes sent on a Unix-domain stream socket that its far end has not
// read yet.
inline std::size_t unreadBytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// Sends the flood on `fd` pass after pass, as fast as the far end takes it,
// on its own thread, and reads and drops what comes back, as a terminal
// would take it, until destroyed. The passes go on until finish() and end
// with a whole one; a far end that takes nothing for `stuckMs` while there
// is more to send ends them.
class FloodingCaller {
public:
    FloodingCaller(int fd, std::string flood, int stuckMs = 10000)
        : fd_(fd), flood_(std::move(flood)), stuckMs_(stuckMs) {
        thread_ = std::thread([this] { run(); });
    }
    ~FloodingCaller() {
        stop_.store(true);
        thread_.join();
    }
    FloodingCaller(const FloodingCaller&) = delete;
    FloodingCaller& operator=(const FloodingCaller&) = delete;

    // No pass after the one under way.
    void finish() { finishing_.store(true); }
    // The last pass is sent, or the far end stopped taking it.
    bool done() const { return done_.load(); }
    bool stuck() const { return stuck_.load(); }
    // Bytes sent in all, and passes sent whole.
    std::size_t sent() const { return sent_.load(); }
    int passes() const { return passes_.load(); }

private:
    void run() {
        std::size_t inPass = 0;
        char buffer[65536];
        auto lastSent = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            const bool sending = !done_.load();
            pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
            ::poll(&p, 1, 100);
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    stuck_.store(!done_.load());
                    done_.store(true);
                    return;
                }
            }
            if (!sending) {
                continue;
            }
            if (p.revents & POLLOUT) {
                ssize_t n = ::send(fd_, flood_.data() + inPass, flood_.size() - inPass,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    stuck_.store(true);
                    done_.store(true);
                    continue;
                }
                if (n > 0) {
                    inPass += static_cast<std::size_t>(n);
                    sent_.fetch_add(static_cast<std::size_t>(n));
                    lastSent = std::chrono::steady_clock::now();
                }
                if (inPass == flood_.size()) {
                    inPass = 0;
                    passes_.fetch_add(1);
                    if (finishing_.load()) {
                        done_.store(true);
                    }
                }
            }
            if (std::chrono::steady_clock::now() - lastSent > std::chrono::milliseconds(stuckMs_)) {
                stuck_.store(true);
                done_.store(true);
            }
        }
    }

    int fd_;
    std::string flood_;
    int stuckMs_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> stuck_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<int> passes_{0};
    std::thread thread_;
};
