// The connections the door makes itself: listen (wait for one caller) and
// tcp (connect out). Both give a DescriptorWire that owns its line, so the
// door dropping DTR hangs up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/host/wire.h"

// A socket bound and listening for one caller. Its port is known before the
// caller comes, which is what port 0 (any free port) needs.
class CallerListener {
public:
    // An empty host is the loopback address.
    static std::unique_ptr<CallerListener> open(const std::string& host, std::uint16_t port,
                                                std::string& error);
    ~CallerListener();

    std::uint16_t port() const { return port_; }
    std::string address() const;
    int descriptor() const { return fd_; }
    // Waits for the caller and stops listening. The wait ends without one
    // when `cancelFd` (unless -1) becomes readable.
    std::unique_ptr<Wire> accept(std::string& error, int cancelFd = -1);

private:
    CallerListener(int fd, std::uint16_t port, std::string host)
        : fd_(fd), port_(port), host_(std::move(host)) {}

    int fd_;
    std::uint16_t port_;
    std::string host_;
};

// How long a connection may take to be made: a peer whose queue of
// connections is full never answers.
constexpr int connectTimeoutMs = 5000;

// Connects to host:port (loopback when the host is empty), giving up after
// connectTimeoutMs or when `cancelFd` (unless -1) becomes readable.
std::unique_ptr<Wire> connectToCaller(const std::string& host, std::uint16_t port,
                                      std::string& error, int cancelFd = -1);
