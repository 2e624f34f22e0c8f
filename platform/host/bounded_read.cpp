#include "platform/host/bounded_read.h"

#include <unistd.h>

#include <cerrno>

int readUpTo(int fd, std::size_t limit, std::string& bytes) {
    char buffer[4096];
    while (bytes.size() <= limit) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}
