// Preloaded into the door by a test: once the file named by
// KZD_TEST_CLOCK_STEP_FILE exists, the wall clock reads
// KZD_TEST_CLOCK_STEP_SECONDS off (as when the sysop or NTP sets the clock
// during a visit), and the monotonic clock KZD_TEST_MONOTONIC_STEP_SECONDS
// on (as when that much time has passed).
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long stepOf(const char* variable) {
    const char* flag = std::getenv("KZD_TEST_CLOCK_STEP_FILE");
    const char* step = std::getenv(variable);
    return flag && step && ::access(flag, F_OK) == 0 ? std::atol(step) : 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
    using ClockGettime = int (*)(clockid_t, timespec*);
    static ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        now->tv_sec += stepOf("KZD_TEST_CLOCK_STEP_SECONDS");
    } else if (result == 0 && clock == CLOCK_MONOTONIC) {
        now->tv_sec += stepOf("KZD_TEST_MONOTONIC_STEP_SECONDS");
    }
    return result;
}
