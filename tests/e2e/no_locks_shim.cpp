// Preloaded into the door by a test, to stand for a file system that grants
// no locks (NFS without its lock service): flock(2) on a file whose path
// starts with KZD_TEST_NO_LOCKS_UNDER fails with ENOLCK, as the kernel's does
// there. Letting a lock go still works; files elsewhere lock as ever.
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(int fd) {
    const char* under = std::getenv("KZD_TEST_NO_LOCKS_UNDER");
    if (under == nullptr || *under == '\0') {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) {
        return false;
    }
    path[n] = '\0';
    return std::strncmp(path, under, std::strlen(under)) == 0;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    if ((operation & LOCK_UN) == 0) {
        const int saved = errno;
        if (refused(fd)) {
            errno = ENOLCK;
            return -1;
        }
        errno = saved;
    }
    return real(fd, operation);
}
