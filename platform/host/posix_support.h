// Small helpers over POSIX that the host's edges share.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <system_error>

// The text of an errno value, for a message.
inline std::string errnoText(int error) { return std::system_category().message(error); }

// Milliseconds of a clock that never jumps.
inline std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Ends the program as `signal` does by default: the action put back to the
// default and the signal raised again, then unblocked (it is blocked while
// its handler runs), so that it is delivered now. Async-signal-safe, for a
// handler that has done its own part.
inline void raiseWithDefaultAction(int signal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
}
