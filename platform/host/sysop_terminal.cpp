#include "platform/host/sysop_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/key_decoder.h"
#include "platform/host/posix_support.h"
#include "platform/host/screen_renderer.h"
#include "platform/host/tty_modes.h"

namespace {

// Where the cursor goes when the terminal is put back, as of the last frame
// drawn. The farewell reads it in a signal handler too, so it holds only
// lock-free atomics.
struct RestoreSlot {
    std::atomic<bool> claimed{false};
    std::atomic<int> leaveRow{-1};
    std::atomic<int> terminalRows{0};
    // The door's last message, written once the terminal is reset: the
    // bytes are in place before their count is published.
    static constexpr std::size_t lastWordMax = 2048;
    char lastWord[lastWordMax]{};
    std::atomic<std::size_t> lastWordSize{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

constexpr int slotCount = 4;
// Global, as the signal handler that reads it reaches nothing else.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
RestoreSlot restoreSlots[slotCount];

RestoreSlot* claimSlot() {
    for (RestoreSlot& slot : restoreSlots) {
        bool expected = false;
        if (slot.claimed.compare_exchange_strong(expected, true)) {
            return &slot;
        }
    }
    return nullptr;
}

// Only async-signal-safe calls from here to the end of writeResetBytes.

// Writes what it can: EINTR is retried, a full output queue waited for a
// little, any other failure gives up.
void writeSignalSafe(int fd, const char* data, std::size_t size) {
    int waits = 0;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 5) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// Colours, cursor and what the terminal showed as they were found, then the
// door's last message, before the terminal's modes go back (RawTerminal's
// farewell).
void writeResetBytes(int fd, void* context) {
    auto& slot = *static_cast<RestoreSlot*>(context);
    char bytes[ScreenRenderer::resetBytesMax];
    std::size_t size =
        ScreenRenderer::writeReset(bytes, slot.leaveRow.load(), slot.terminalRows.load());
    writeSignalSafe(fd, bytes, size);
    writeSignalSafe(fd, slot.lastWord, slot.lastWordSize.exchange(0));
}

// End of the async-signal-safe part.

// What a terminal of another size than the screen is told; "" for one of
// the same size or of a size not known.
std::string sizeNotice(const winsize& size, int screenRows) {
    if (size.ws_row == 0 || size.ws_col == 0 ||
        (size.ws_row == screenRows && size.ws_col == screenColumns)) {
        return {};
    }
    return "This terminal is " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
           "; the node's screen is " + std::to_string(screenColumns) + "x" +
           std::to_string(screenRows) + ", shown at its top left.";
}

class TtyTerminal final : public SysopTerminal {
public:
    TtyTerminal(int fd, RawTerminal modes, RestoreSlot& slot, Options options)
        : fd_(fd), modes_(std::move(modes)), slot_(slot), options_(options) {}
    ~TtyTerminal() override {
        restore();
        ::close(fd_);
    }

    void draw(const VideoMemory& video, unsigned bells) override;
    void takeKeys(std::vector<PcKey>& keys) override;
    int keyDescriptor() const override { return restored_ || inputClosed_ ? -1 : fd_; }
    bool escapePending() const override { return decoder_.pending(); }
    void keepLastWord(std::string_view text) override;
    void restore() override;

private:
    // How long a frame waits for a terminal that takes no output before it
    // is given up, so a stuck terminal does not stall the door.
    static constexpr int writeStallMs = 250;
    static constexpr unsigned maxBells = 3;

    bool writeAll(std::string_view bytes);
    // True when the terminal's size changed since the last look: it has
    // reflowed what it showed, so the next frame draws everything.
    bool resized();

    int fd_;
    RawTerminal modes_;
    RestoreSlot& slot_;
    const Options options_;
    bool restored_ = false;
    bool outputBroken_ = false;
    bool stalled_ = false;
    bool inputClosed_ = false;
    winsize size_{};
    ScreenRenderer renderer_;
    KeyDecoder decoder_;
};

bool TtyTerminal::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int ready = ::poll(&p, 1, writeStallMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                stalled_ = true;
                return false;
            }
            if (ready > 0 && (p.revents & POLLOUT)) {
                continue;
            }
        }
        // The terminal is gone (hung up, or an error).
        outputBroken_ = true;
        return false;
    }
    return true;
}

bool TtyTerminal::resized() {
    // Asked at every frame rather than on SIGWINCH, which only the
    // controlling terminal sends, and DOOR_CONSOLE may name another.
    winsize now{};
    if (::ioctl(fd_, TIOCGWINSZ, &now) != 0) {
        return false;
    }
    bool changed = now.ws_row != size_.ws_row || now.ws_col != size_.ws_col;
    size_ = now;
    return changed;
}

void TtyTerminal::draw(const VideoMemory& video, unsigned bells) {
    if (restored_ || outputBroken_) {
        return;
    }
    if (resized()) {
        renderer_.invalidate();
        renderer_.setTerminalSize(size_.ws_row, size_.ws_col);
    }
    if (options_.sizeNotice) {
        renderer_.setNotice(sizeNotice(size_, video.rows()));
    }
    std::string bytes;
    if (stalled_) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
            return;
        }
        // The last frame was cut off, perhaps inside an escape sequence: CAN
        // ends that, and the whole screen is drawn again.
        stalled_ = false;
        bytes.push_back('\x18');
    }
    bytes += renderer_.frame(video);
    bytes.append(std::min(bells, maxBells), '\a');
    slot_.leaveRow.store(ScreenRenderer::rowAfterOutput(video));
    slot_.terminalRows.store(size_.ws_row > 0 ? size_.ws_row : video.rows());
    if (!bytes.empty() && !writeAll(bytes)) {
        renderer_.invalidate();
    }
}

void TtyTerminal::takeKeys(std::vector<PcKey>& keys) {
    if (restored_ || inputClosed_) {
        return;
    }
    // A bounded number of reads, so a flood of input cannot hold the door
    // here.
    char buffer[512];
    for (int reads = 0; reads < 8; ++reads) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), monotonicMs(),
                          keys);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The terminal hung up or went away.
            inputClosed_ = true;
        }
        break;
    }
    decoder_.expire(monotonicMs(), keys);
}

void TtyTerminal::keepLastWord(std::string_view text) {
    // Written while the terminal is still raw: a line ends in CR LF.
    slot_.lastWordSize.store(0);
    std::size_t size = 0;
    for (char c : text) {
        const std::size_t room = c == '\n' ? 2 : 1;
        if (size + room > RestoreSlot::lastWordMax) {
            break;
        }
        if (c == '\n') {
            slot_.lastWord[size++] = '\r';
        }
        slot_.lastWord[size++] = c;
    }
    slot_.lastWordSize.store(size);
}

void TtyTerminal::restore() {
    if (restored_) {
        return;
    }
    restored_ = true;
    modes_.restore(!outputBroken_);
    slot_.claimed.store(false);
}

}  // namespace

std::unique_ptr<SysopTerminal> SysopTerminal::open(const std::string& device, std::string& error,
                                                   Options options) {
    // Non-blocking, so opening a serial line does not wait for carrier and a
    // terminal that takes no output does not stall the door.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText(errno);
        return nullptr;
    }
    auto fail = [&](std::string reason) {
        ::close(fd);
        error = std::move(reason);
        return nullptr;
    };
    if (!::isatty(fd)) {
        return fail("not a terminal");
    }
    RestoreSlot* slot = claimSlot();
    if (!slot) {
        return fail("too many sysop terminals open");
    }
    slot->leaveRow.store(-1);
    slot->terminalRows.store(0);
    slot->lastWordSize.store(0);
    // Raw: no echo, no line editing, no signals from keys (Ctrl-C is the
    // sysop's key for the door), 8-bit bytes unchanged both ways.
    RawTerminal::Options raw;
    raw.farewell = writeResetBytes;
    raw.farewellContext = slot;
    RawTerminal modes;
    std::string reason;
    if (!RawTerminal::enter(fd, modes, reason, raw)) {
        slot->claimed.store(false);
        return fail(reason);
    }
    const std::string_view enter = ScreenRenderer::enterAlternateScreen;
    writeSignalSafe(fd, enter.data(), enter.size());
    return std::make_unique<TtyTerminal>(fd, std::move(modes), *slot, options);
}
