// Small helpers over POSIX that the host's edges share.
#pragma once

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
