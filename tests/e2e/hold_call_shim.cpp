// Preloaded into the door by a test, to stop it in the middle of replacing a
// file: the call named by KZD_TEST_HOLD_CALL ("rename", renameat's too, or
// "fsync") on a file whose path holds KZD_TEST_HOLD_NAME makes the file
// KZD_TEST_HOLD_CUE, so
// that the test knows the door is there, and waits for the test to kill the
// door. After KZD_TEST_HOLD_MS (10 seconds unless set) it goes on.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool heldCall(const char* call, const char* path) {
    const char* which = std::getenv("KZD_TEST_HOLD_CALL");
    const char* name = std::getenv("KZD_TEST_HOLD_NAME");
    return which && name && path && std::strcmp(which, call) == 0 &&
           std::strstr(path, name) != nullptr;
}

void hold() {
    const int saved = errno;
    if (const char* cue = std::getenv("KZD_TEST_HOLD_CUE")) {
        int fd = ::open(cue, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const char* ms = std::getenv("KZD_TEST_HOLD_MS");
    const long total = ms ? std::atol(ms) : 10000;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // A signal the door handles cuts a sleep short; the hold goes on to its end.
    for (long left = total; left > 0;) {
        timespec nap{left / 1000, (left % 1000) * 1000000};
        ::nanosleep(&nap, nullptr);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        left =
            total - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    }
    errno = saved;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (heldCall("rename", from)) {
        hold();
    }
    return real(from, to);
}

// The path of the open descriptor `fd` into `path`; false when it has none.
bool pathOf(int fd, char (&path)[4096]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return n > 0;
}

// The same hold for a rename made under a folder's descriptor, the name
// taken as its path.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static Renameat real = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
    char path[4096];
    if (from && from[0] != '/' && pathOf(fromFolder, path)) {
        std::strncat(path, "/", sizeof path - std::strlen(path) - 1);
        std::strncat(path, from, sizeof path - std::strlen(path) - 1);
        if (heldCall("rename", path)) {
            hold();
        }
    } else if (heldCall("rename", from)) {
        hold();
    }
    return real(fromFolder, from, toFolder, to);
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    char path[4096];
    if (pathOf(fd, path) && heldCall("fsync", path)) {
        hold();
    }
    return real(fd);
}
