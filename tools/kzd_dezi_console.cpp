// kzd-dezi-console PATH: attaches the terminal it runs in to the console
// socket of a running door (DOOR_CONSOLE=socket:PATH). It shows the node's
// whole screen, status rows included, and then what changes; the keys typed
// here are the sysop's keys on the node's local keyboard. Ctrl-] detaches
// and leaves the door running.
//
// It attaches only to a door run by its own user or by root (root's console
// attaches to any), asked of the socket before a key is sent, and it prints
// nothing of the door's but the cells it draws and the door's last word as
// printable characters.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/console_protocol.h"
#include "platform/host/console_server.h"
#include "platform/host/host_signals.h"
#include "platform/host/key_decoder.h"
#include "platform/host/posix_support.h"
#include "platform/host/sysop_terminal.h"
#include "tools/command_line.h"

namespace {

// Ctrl-]: the door has no use for it, as telnet clients take it for theirs.
constexpr std::uint8_t detachKey = 0x1D;
// Keys typed while the door does not read them are kept up to this much.
constexpr std::size_t keysBacklogLimit = 64 * 1024;
// Every wait ends after this at the latest, to look again.
constexpr int waitBoundMs = 1000;

constexpr const char* consoleName = "kzd-dezi-console";

// The console's command line: the socket's path, given to `path`.
CommandLineTool consoleCommandLine(std::string& path) {
    CommandLineTool tool;
    tool.name = consoleName;
    tool.about =
        "Attaches this terminal to the console socket PATH of a running door\n"
        "(DOOR_CONSOLE=socket:PATH): it shows the node's screen and sends the keys\n"
        "typed here as the sysop's keys. Ctrl-] detaches; the door goes on.\n";
    tool.details =
        "Exit status: 0 when detached or the door ended; 64 for a wrong command line;\n"
        "1 when no door serves PATH, or the door turned this console away.\n";
    tool.commands = {toolCommand(
        "", "PATH", {{"PATH", "give the path of the door's console socket: kzd-dezi-console PATH"}},
        [&path](const std::vector<std::string>& operands, std::vector<std::string>&) {
            if (!operands.empty()) {
                path = operands[0];
            }
        })};
    return tool;
}

int fail(const std::string& text) {
    std::cerr << consoleName << ": " << text << "\n";
    return 1;
}

// A connected socket, or -1 with `error` saying why in words for the sysop.
int connectTo(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (!consoleSocketAddress(path, address, error)) {
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int reason = errno;
        ::close(fd);
        struct stat st {};
        if (reason == ENOENT) {
            error = "no such socket; is the door running with DOOR_CONSOLE=socket:" + path + "?";
        } else if (::stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
            error = "not a socket";
        } else if (reason == ECONNREFUSED) {
            error = "no door serves it any more";
        } else {
            error = errnoText(reason);
        }
        return -1;
    }
    return fd;
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

// Whether the process that listens at the other end of `socket` may be
// sent this console's keys: one of this user's, or root's. Root's console
// attaches to a door of any user, as root may. Says why not in `error`.
bool listenerTrusted(int socket, std::string& error) {
    ucred listener{};
    socklen_t size = sizeof listener;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0 ||
        size != sizeof listener) {
        error = "who serves it cannot be told: " + errnoText(errno);
        return false;
    }
    const uid_t self = ::geteuid();
    if (listener.uid == self || listener.uid == 0 || self == 0) {
        return true;
    }
    error = "it is served by " + userName(listener.uid) +
            ", neither this user nor root; no key is sent to it";
    return false;
}

// How the console ended: what to tell the sysop, and the exit code.
struct ConsoleEnd {
    std::string text;
    int exitCode = 0;
};

class Console {
public:
    Console(int socket, std::unique_ptr<SysopTerminal> terminal)
        : socket_(socket), terminal_(std::move(terminal)) {}

    // Runs until the door ends or turns this console away, the sysop
    // detaches or a signal comes.
    ConsoleEnd run();

private:
    std::optional<ConsoleEnd> readDoor();
    std::optional<ConsoleEnd> takeKeys();
    void sendKeys();

    int socket_;
    std::unique_ptr<SysopTerminal> terminal_;
    ConsoleFrameReader reader_;
    ConsoleScreen screen_;
    std::string out_;  // keys framed for the door, not yet sent
};

std::optional<ConsoleEnd> Console::readDoor() {
    char buffer[16384];
    bool closed = false;
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // What came before the door closed the stream is taken first: its last
    // frame is the goodbye or the refusal that says why.
    while (std::optional<ConsoleFrame> frame = reader_.next()) {
        std::string error;
        if (!screen_.apply(*frame, error)) {
            return ConsoleEnd{"the door sent what this console cannot show: " + error, 1};
        }
    }
    if (const VideoMemory* video = screen_.video()) {
        terminal_->draw(*video, screen_.takeBells());
    }
    if (screen_.turnedAway()) {
        return ConsoleEnd{"the door turned this console away: " + screen_.goodbyeText(), 1};
    }
    if (screen_.ended()) {
        return ConsoleEnd{
            screen_.goodbyeText().empty() ? "The door has ended." : screen_.goodbyeText(), 0};
    }
    if (closed) {
        if (!screen_.video()) {
            return ConsoleEnd{"the door closed the connection before it showed its screen", 1};
        }
        return ConsoleEnd{"The door has ended.", 0};
    }
    return std::nullopt;
}

std::optional<ConsoleEnd> Console::takeKeys() {
    std::vector<PcKey> keys;
    terminal_->takeKeys(keys);
    const auto detach = std::find_if(keys.begin(), keys.end(),
                                     [](const PcKey& key) { return key.character == detachKey; });
    const bool detaching = detach != keys.end();
    keys.erase(detach, keys.end());
    if (!keys.empty() && out_.size() < keysBacklogLimit) {
        out_ += encodeKeys(keys);
    }
    sendKeys();
    if (detaching) {
        return ConsoleEnd{"Detached; the door goes on."};
    }
    if (terminal_->keyDescriptor() < 0) {
        return ConsoleEnd{"This terminal has gone."};
    }
    return std::nullopt;
}

void Console::sendKeys() {
    while (!out_.empty()) {
        ssize_t n = ::send(socket_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // full for now, or gone: reading tells which
        }
    }
}

ConsoleEnd Console::run() {
    for (;;) {
        if (hangUpSignalCount() > 0) {
            return {"Ended by a signal; the door goes on."};
        }
        int timeout = waitBoundMs;
        if (terminal_->escapePending()) {
            timeout = static_cast<int>(KeyDecoder::escapeWaitMs);
        }
        pollfd fds[3] = {
            {hangUpWakeDescriptor(), POLLIN, 0},
            {socket_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
            {terminal_->keyDescriptor(), POLLIN, 0},
        };
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            return {"waiting failed: " + errnoText(errno), 1};
        }
        if (std::optional<ConsoleEnd> end = readDoor()) {
            return *end;
        }
        if (std::optional<ConsoleEnd> end = takeKeys()) {
            return *end;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    const CommandLineTool tool = consoleCommandLine(path);
    const CommandLineReading reading =
        readCommandLine(tool, std::vector<std::string>(argv + 1, argv + argc));
    switch (reading.outcome) {
        case CommandLineReading::Outcome::help: std::cout << helpText(tool); return 0;
        case CommandLineReading::Outcome::version: std::cout << versionText(consoleName); return 0;
        case CommandLineReading::Outcome::run: break;
    }
    if (!reading.faults.empty()) {
        std::cerr << faultReport(consoleName, reading.faults);
        return wrongCommandLineExit;
    }
    // SIGHUP, SIGTERM, SIGINT and SIGQUIT end the attach in order; the
    // terminal is put back at every end.
    installSignalHandlers();
    std::string error;
    int socket = connectTo(path, error);
    if (socket < 0) {
        return fail(path + ": " + error);
    }
    if (!listenerTrusted(socket, error)) {
        ::close(socket);
        return fail(path + ": " + error);
    }
    auto terminal = SysopTerminal::open("/dev/tty", error, {.sizeNotice = true});
    if (!terminal) {
        ::close(socket);
        return fail("/dev/tty: " + error + "; the console needs a terminal to run in");
    }
    ConsoleEnd end;
    {
        // The terminal is put back when the console goes, before the last word.
        Console console(socket, std::move(terminal));
        end = console.run();
    }
    ::close(socket);
    if (end.exitCode != 0) {
        return fail(path + ": " + end.text);
    }
    std::cerr << consoleName << ": " << end.text << "\n";
    return 0;
}
