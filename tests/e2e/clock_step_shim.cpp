// Preloaded into the door by a test: once the file named by
// KZD_TEST_CLOCK_STEP_FILE exists, the wall clock reads
// KZD_TEST_CLOCK_STEP_SECONDS off, as when the sysop or NTP sets the clock
// during a visit. The monotonic clock is left alone.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int clock_gettime(clockid_t clock, timespec* now) {
    using ClockGettime = int (*)(clockid_t, timespec*);
    static ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        const char* flag = std::getenv("KZD_TEST_CLOCK_STEP_FILE");
        const char* step = std::getenv("KZD_TEST_CLOCK_STEP_SECONDS");
        if (flag && step && ::access(flag, F_OK) == 0) {
            now->tv_sec += std::atol(step);
        }
    }
    return result;
}
