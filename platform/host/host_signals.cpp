#include "platform/host/host_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <type_traits>

#include "platform/host/posix_support.h"

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

constexpr int maxEndingActions = 4;

// What the signal handlers read and write. A handler reaches nothing but
// globals; these are lock-free atomics, or set before the handlers are.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<std::uint64_t> hangUps{0};
std::atomic<int> wakeFd{-1};
std::atomic<void (*)()> hangUpAction{nullptr};
std::array<std::atomic<void (*)()>, maxEndingActions> endingActions{};
struct sigaction previousActions[NSIG];
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

constexpr std::array hangUpSignals = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr std::array ignoredSignals = {SIGPIPE, SIGXFSZ};
// Raised by a fault in the program itself: a handler of someone else's
// (a sanitizer's) may already be there and is chained after ours.
constexpr std::array faultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// The rest of the signals whose default action ends the program.
constexpr std::array otherEndingSignals = {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                                           SIGIO,   SIGSTKFLT, SIGPWR,  SIGXCPU};

bool hasHandler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

bool isIgnored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Only async-signal-safe calls from here to the end of onEndingSignal.

void onHangUpSignal(int) {
    int savedErrno = errno;
    hangUps.fetch_add(1);
    if (int fd = wakeFd.load(); fd >= 0) {
        std::uint64_t one = 1;
        // A full counter wakes as well as a written one.
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    if (void (*action)() = hangUpAction.load()) {
        action();
    }
    errno = savedErrno;
}

void onEndingSignal(int signal, siginfo_t* info, void* context) {
    for (auto& slot : endingActions) {
        if (void (*action)() = slot.load()) {
            action();
        }
    }
    const struct sigaction& previous = previousActions[signal];
    if (hasHandler(previous)) {
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
        } else {
            previous.sa_handler(signal);
        }
    }
    raiseWithDefaultAction(signal);
}

// End of the async-signal-safe part.

// Installs `handler` for `signal` unless the signal is ignored or, when
// `overHandler` is false, already has a handler of the program's own.
template <typename Handler>
void install(int signal, Handler handler, int flags, bool overHandler) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (isIgnored(current) || (hasHandler(current) && !overHandler)) {
        return;
    }
    previousActions[signal] = current;
    struct sigaction ours {};
    if constexpr (std::is_same_v<Handler, void (*)(int, siginfo_t*, void*)>) {
        ours.sa_sigaction = handler;
        flags |= SA_SIGINFO;
    } else {
        ours.sa_handler = handler;
    }
    ours.sa_flags = flags;
    sigfillset(&ours.sa_mask);
    ::sigaction(signal, &ours, nullptr);
}

}  // namespace

void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : ignoredSignals) {
            ::signal(signal, SIG_IGN);
        }
        wakeFd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        // Restarted calls: the program carries on after a hang-up signal and
        // notices it in its next wait.
        for (int signal : hangUpSignals) {
            install(signal, onHangUpSignal, SA_RESTART, false);
        }
        for (int signal : faultSignals) {
            install(signal, onEndingSignal, 0, true);
        }
        for (int signal : otherEndingSignals) {
            install(signal, onEndingSignal, 0, false);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            install(signal, onEndingSignal, 0, false);
        }
    });
}

std::uint64_t hangUpSignalCount() { return hangUps.load(); }

int hangUpWakeDescriptor() { return wakeFd.load(); }

void drainHangUpWake() {
    std::uint64_t count = 0;
    if (int fd = wakeFd.load(); fd >= 0) {
        while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

void setHangUpAction(void (*action)()) { hangUpAction.store(action); }

void addEndingAction(void (*action)()) {
    for (auto& slot : endingActions) {
        void (*expected)() = nullptr;
        if (slot.load() == action || slot.compare_exchange_strong(expected, action)) {
            return;
        }
    }
}
