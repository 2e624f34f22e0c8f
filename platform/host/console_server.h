// The door's console socket: a Unix-domain socket (mode 0600) to which
// kzd-dezi-console attaches from any terminal, to watch the node's screen and
// drive it with the sysop's keys. The door's own user and root may attach;
// anyone else is refused. Several consoles may be attached at once; each is
// sent the whole screen, then only what changes.
#pragma once

#include <poll.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/video_memory.h"

class ConsoleServer {
public:
    // Consoles attached at once at most; one more is sent a refusal and let
    // go.
    static constexpr std::size_t maxConsoles = 8;
    // Output kept for a console that does not read it; beyond this it is
    // sent nothing more until it has caught up, and then the whole screen.
    static constexpr std::size_t backlogLimit = 256 * 1024;

    // Serves the console at `path`. A socket left there by a door that is
    // gone is replaced; one a running door serves, or a file that is no
    // socket, is left alone and makes this fail with nullptr and `error`.
    static std::unique_ptr<ConsoleServer> open(const std::string& path, std::string& error);
    virtual ~ConsoleServer() = default;

    // Sends each attached console what changed on the screen.
    virtual void draw(const VideoMemory& video, unsigned bells) = 0;
    // Attaches consoles that have come, sends what waits to be sent, and
    // appends the keys the consoles sent; never waits.
    virtual void service(std::vector<PcKey>& keys) = 0;
    // The descriptors to wait on for the next service.
    virtual void addWaitDescriptors(std::vector<pollfd>& fds) const = 0;
    virtual std::size_t attached() const = 0;
    // Says goodbye to every console, waiting at most `flushMs` for what they
    // are still to be sent, and removes the socket. Nothing more is served.
    virtual void close(const std::string& goodbye, unsigned flushMs) = 0;
};

// The address of the Unix-domain socket at `path`, for the door that serves
// it and the console that attaches to it; false with `error` saying why
// when the path cannot be one (empty, or too long for an address).
bool consoleSocketAddress(const std::string& path, sockaddr_un& address, std::string& error);
