// Wires on plain host descriptors: an inherited socket or tty (fd:N), the
// caller on stdin/stdout (stdio), and the sockets the door opens itself
// (listen, tcp). DCD, DSR and CTS are on while the connection is open. A
// caller's line that is a terminal (a pseudo-terminal the BBS or telnetd runs
// the door on) is made raw while the wire is open, so the caller's keys come
// as typed and nothing is echoed, and is put back as it was found at every
// end (tty_modes.h).
#pragma once

#include <memory>
#include <string>

#include "platform/host/tty_modes.h"
#include "platform/host/wire.h"

// Whether descriptor `fd` can be a caller's line: open for `accessMode`
// (O_RDONLY, O_WRONLY or O_RDWR), and a connected stream socket, a tty, a
// pipe or another device; not a file nor a listening socket. On failure says
// why in `error`.
bool callerDescriptorUsable(int fd, int accessMode, std::string& error);

// A descriptor read or written without ever blocking. A socket is used as it
// is, every call saying MSG_DONTWAIT, so the flags it shares with the BBS stay
// as they were; a pipe or tty is opened again through /proc as a description
// of its own that can be non-blocking.
class HostDescriptor {
public:
    HostDescriptor() = default;
    HostDescriptor(HostDescriptor&& other) noexcept;
    HostDescriptor& operator=(HostDescriptor&& other) noexcept;
    ~HostDescriptor();

    // Takes descriptor `fd` for reading (O_RDONLY), writing (O_WRONLY) or
    // both (O_RDWR). `owned`: it is the door's, closed with this object.
    static bool adopt(int fd, int accessMode, bool owned, HostDescriptor& out, std::string& error);

    int fd() const { return fd_; }
    bool isSocket() const { return socket_; }
    // As Wire::read and Wire::write; `Wire::gone` on end of file or error.
    long read(std::uint8_t* into, std::size_t max);
    long write(const std::uint8_t* bytes, std::size_t count);

private:
    void release();

    int fd_ = -1;
    bool socket_ = false;
    bool close_ = false;     // opened (or owned) here
    int restoreFlags_ = -1;  // file flags to put back, when they had to change
};

class DescriptorWire final : public Wire {
public:
    // One descriptor both ways (a socket or tty), or stdin and stdout.
    // `ownsLine`: the door opened the connection itself, so dropping DTR
    // ends it. The raw terminals, when given, are put back as the wire
    // closes, before its descriptors.
    DescriptorWire(HostDescriptor both, bool ownsLine, RawTerminal modes = {});
    DescriptorWire(HostDescriptor input, HostDescriptor output, RawTerminal inputModes,
                   RawTerminal outputModes);

    int inputDescriptor() const override { return in_.fd(); }
    int outputDescriptor() const override { return split_ ? out_.fd() : in_.fd(); }
    long read(std::uint8_t* into, std::size_t max) override;
    long write(const std::uint8_t* bytes, std::size_t count) override;
    bool hangsUpOnDtrDrop() const override { return ownsLine_; }
    void hangUp() override;

protected:
    UartModemInputs lineInputs() override;

private:
    HostDescriptor in_;
    HostDescriptor out_;
    // Destroyed before the descriptors above.
    RawTerminal inModes_;
    RawTerminal outModes_;
    bool split_ = false;
    bool ownsLine_ = false;
};

// fd:N: an inherited, connected stream socket or tty, read and written.
std::unique_ptr<Wire> openDescriptorWire(int fd, std::string& error);
// stdio: the caller on stdin and stdout.
std::unique_ptr<Wire> openStdioWire(std::string& error);
