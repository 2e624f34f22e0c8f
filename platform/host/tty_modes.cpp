#include "platform/host/tty_modes.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/host/host_signals.h"
#include "platform/host/posix_support.h"

namespace {

// A terminal to put back at any end of the program. Signal handlers read
// these, so they hold only plain data and lock-free atomics: the saved modes
// and the farewell are written before `fd` is published.
struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<int> fd{-1};
    termios saved{};
    RawTerminal::Farewell farewell = nullptr;
    void* farewellContext = nullptr;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The sysop's terminal, the caller's stdin and stdout, a few more lines.
constexpr int slotCount = 12;
// Global, as the signal handlers and the atexit procedure that read it reach
// nothing else.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Slot slots[slotCount];

int claimSlot() {
    for (int i = 0; i < slotCount; ++i) {
        bool expected = false;
        if (slots[i].claimed.compare_exchange_strong(expected, true)) {
            return i;
        }
    }
    return -1;
}

// Only async-signal-safe calls from here to the end of restoreAll.

void restoreSlot(Slot& slot, bool farewell) {
    int fd = slot.fd.exchange(-1);
    if (fd < 0) {
        return;
    }
    int savedErrno = errno;
    if (farewell && slot.farewell) {
        slot.farewell(fd, slot.farewellContext);
    }
    // TCSANOW: output the far end does not take must not hold the end of the
    // program.
    while (::tcsetattr(fd, TCSANOW, &slot.saved) != 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

// The later slots first, as they are mostly the later taken. One terminal is
// held once: stdin and stdout on the same tty are made raw through one.
void restoreAll() {
    for (int i = slotCount - 1; i >= 0; --i) {
        restoreSlot(slots[i], true);
    }
}

// End of the async-signal-safe part.

void installRestoreActions() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(restoreAll);
        addEndingAction(restoreAll);
    });
}

// No signal may come between taking a terminal out of its slot and putting it
// back; the handler would find nothing to restore.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

}  // namespace

void makeRawModes(termios& modes) {
    modes.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    modes.c_oflag &= ~OPOST;
    modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag &= ~(CSIZE | PARENB);
    modes.c_cflag |= CS8 | CREAD;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

RawTerminal& RawTerminal::operator=(RawTerminal&& other) noexcept {
    if (this != &other) {
        restore(true);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

bool RawTerminal::enter(int fd, RawTerminal& out, std::string& error, const Options& options) {
    termios found{};
    if (!::isatty(fd) || ::tcgetattr(fd, &found) != 0) {
        error = "not a terminal";
        return false;
    }
    int index = claimSlot();
    if (index < 0) {
        error = "too many terminals in raw mode";
        return false;
    }
    installRestoreActions();
    Slot& slot = slots[index];
    slot.saved = found;
    slot.farewell = options.farewell;
    slot.farewellContext = options.farewellContext;
    slot.fd.store(fd);

    termios raw = found;
    makeRawModes(raw);
    if (options.adjust) {
        options.adjust(raw);
    }
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        int reason = errno;
        {
            SignalsHeld held;
            slot.fd.store(-1);
            slot.claimed.store(false);
        }
        error = errnoText(reason);
        return false;
    }
    out = RawTerminal();
    out.slot_ = index;
    return true;
}

const termios& RawTerminal::saved() const { return slots[slot_].saved; }

void RawTerminal::restore(bool farewell) {
    if (slot_ < 0) {
        return;
    }
    SignalsHeld held;
    restoreSlot(slots[slot_], farewell);
    slots[slot_].claimed.store(false);
    slot_ = -1;
}
