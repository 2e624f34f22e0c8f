// Files on the host: the DOS path mapping and its case-blind name lookup, and
// the lock and the atomic replace of shared files.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/host/posix_support.h"
#include "platform/platform.h"

namespace {

// `name` in `folder` as one host path.
std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The kernel follows at most this many symlinks on one path.
constexpr int maxLinkHops = 40;
// Tries of FileLock::acquire: one at once, then one after each wait.
constexpr unsigned lockTries = lockWaitMs / lockRetryMs + 1;
// How much of a file's name its temporary file's name keeps, so that the
// dot and suffix added still fit in a name of 255 bytes.
constexpr std::size_t temporaryStemBytes = 200;
// Names tried for a temporary file before giving up on the folder.
constexpr int temporaryNameTries = 100;

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileFailure failure(FileFailure::Step step, int error, std::string text) {
    if (error != 0) {
        text += ": " + errnoText(error);
    }
    return {step, error, std::move(text)};
}

// `path` with the symlinks at its end followed, into `file`: the name under
// which the file itself stands in its folder (or will, when the last link
// leads nowhere). Gives 0, or the errno that stopped it (ELOOP for a loop of
// links).
int followLinks(const std::string& path, std::string& file) {
    file = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return 0;  // a file, or nothing: opening it tells which
        }
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(file, ec);
        if (ec) {
            return ec.value();
        }
        file = target.is_absolute() ? target.string() : joined(parentFolder(file), target.string());
    }
    return ELOOP;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Flushes a folder, so that a rename in it reaches the disk too. A folder
// that cannot be flushed (one this process may not read, or a file system
// without the call) loses nothing but that: the new content is on the disk
// already, so after a crash the path holds the old file or the new one,
// whole either way.
void flushFolder(const std::string& folder) {
    int fd = openRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new, empty file beside `target`, created by this call alone (O_EXCL), with
// the mode a newly created file gets; -1 with errno when none can be made.
int createTemporary(const std::string& target, std::string& temporary) {
    std::string folder = parentFolder(target);
    std::string stem = target.substr(target.rfind('/') + 1).substr(0, temporaryStemBytes);
    std::random_device randomBits;
    for (int attempt = 0; attempt < temporaryNameTries; ++attempt) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(randomBits()));
        temporary = joined(folder, "." + stem + "." + suffix);
        int fd = openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;  // errno is EEXIST
}

}  // namespace

std::optional<std::string> findNameIgnoringCase(const std::string& folder, std::string_view name) {
    struct stat st;
    if (::lstat(joined(folder, name).c_str(), &st) == 0) {
        return std::string(name);
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> lowest;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view candidate = entry->d_name;
        if (sameIgnoringCase(candidate, name) && (!lowest || candidate < *lowest)) {
            lowest = std::string(candidate);
        }
    }
    ::closedir(dir);
    return lowest;
}

MappedPath mapDosPath(std::string_view dosPath) {
    std::string s(dosPath);
    std::replace(s.begin(), s.end(), '\\', '/');

    MappedPath mapped;
    std::string rest = s;
    std::string root;
    bool hasDrive = s.size() >= 2 && s[1] == ':' &&
                    ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    if (hasDrive) {
        std::string variable = "DOOR_DRIVE_";
        variable += static_cast<char>(s[0] & ~0x20);
        std::string folder = environmentValue(variable);
        if (folder.empty()) {
            mapped.host = s;
            mapped.unmappedDrive = variable;
            return mapped;
        }
        while (!folder.empty() && folder.back() == '/') {
            folder.pop_back();
        }
        rest = s.substr(2);
        root = folder + "/";
        std::size_t skip = rest.find_first_not_of('/');
        rest.erase(0, skip == std::string::npos ? rest.size() : skip);
    }

    // Each name keeps its separators; once one is not found, the names after
    // it are not looked for.
    std::string out = root;
    bool found = true;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        std::size_t end = slash == std::string::npos ? rest.size() : slash;
        std::string name = rest.substr(start, end - start);
        if (!name.empty()) {
            std::optional<std::string> existing;
            if (found) {
                existing = findNameIgnoringCase(out, name);
            }
            found = existing.has_value();
            out += existing.value_or(name);
        }
        if (slash == std::string::npos) {
            break;
        }
        out += '/';
        start = slash + 1;
    }
    mapped.host = out;
    return mapped;
}

std::string parentFolder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// --- The lock ------------------------------------------------------------------

int lockOpenFile(int fd) {
    for (unsigned tries = 1;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK || tries >= lockTries) {
            return error;
        }
        waitMs(lockRetryMs);
    }
}

std::optional<FileFailure> FileLock::acquire(const std::string& path) {
    using Step = FileFailure::Step;
    release();
    std::string file;
    int fd = -1;
    struct stat locked;
    for (unsigned tries = 1;; ++tries) {
        if (fd < 0) {
            if (int error = followLinks(path, file)) {
                return failure(Step::open, error, "cannot open " + path);
            }
            // For writing where that is allowed: a network file system that
            // keeps the lock as a POSIX lock (NFS) grants an exclusive one
            // only on a file open for writing. O_NONBLOCK: opening a FIFO
            // would wait for its other end.
            fd = openRetrying(file, O_RDWR | O_NONBLOCK | O_NOCTTY);
            if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM ||
                           errno == ETXTBSY || errno == EISDIR)) {
                fd = openRetrying(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            }
            if (fd < 0) {
                int error = errno;
                if (error == ENOENT && isFolder(parentFolder(file))) {
                    held_ = true;
                    path_ = file;
                    return std::nullopt;
                }
                return failure(Step::open, error, "cannot open " + file);
            }
            if (::fstat(fd, &locked) != 0) {
                int error = errno;
                ::close(fd);
                return failure(Step::open, error, "cannot open " + file);
            }
            if (!S_ISREG(locked.st_mode)) {
                ::close(fd);
                return FileFailure{Step::open, S_ISDIR(locked.st_mode) ? EISDIR : EINVAL,
                                   file + " is not a file"};
            }
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named;
            if (::stat(file.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
                named.st_ino == locked.st_ino) {
                fd_ = fd;
                held_ = true;
                path_ = file;
                return std::nullopt;
            }
            // Replaced while this waited: the lock to take is the new file's.
            ::close(fd);
            fd = -1;
            continue;
        }
        int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            return failure(Step::open, error, "cannot lock " + file);
        }
        if (tries >= lockTries) {
            ::close(fd);
            return failure(Step::lockWait, 0,
                           file + " is still locked by another process after " +
                               std::to_string(lockWaitMs / 1000) + " seconds");
        }
        waitMs(lockRetryMs);
    }
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    held_ = false;
    path_.clear();
}

// --- The replacement ------------------------------------------------------------

std::optional<FileFailure> FileReplacer::stage(FileLock& lock, std::string_view bytes) {
    using Step = FileFailure::Step;
    const std::string& target = lock.path();
    if (!lock.held()) {
        return failure(Step::open, EBADF, "a file must be locked before it is replaced");
    }
    std::string temporary;
    int fd = createTemporary(target, temporary);
    if (fd < 0) {
        int error = errno;
        return failure(Step::open, error,
                       "cannot create a temporary file in " + parentFolder(target));
    }
    staged_.push_back({&lock, temporary, fd});

    std::optional<FileFailure> failed;
    struct stat original;
    if (lock.fd_ >= 0) {
        if (::fstat(lock.fd_, &original) != 0) {
            int error = errno;
            failed = failure(Step::open, error, "cannot read the mode of " + target);
        } else {
            // The owner first: a change of owner may clear set-id bits that
            // the mode then gives back. Whoever may not give a file away keeps
            // it, with the group where that is allowed.
            if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
                (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
            }
            if (::fchmod(fd, original.st_mode & 07777) != 0) {
                int error = errno;
                failed = failure(Step::write, error, "cannot set the mode of " + temporary);
            }
        }
    }
    if (!failed && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        failed = failure(Step::open, error, "cannot lock " + temporary);
    }
    if (!failed && !writeAll(fd, bytes.data(), bytes.size())) {
        int error = errno;
        failed = failure(Step::write, error, "cannot write " + temporary);
    }
    if (!failed && ::fsync(fd) != 0) {
        int error = errno;
        failed = failure(Step::write, error, "cannot flush " + temporary);
    }
    if (failed) {
        discard();
    }
    return failed;
}

std::optional<FileFailure> FileReplacer::commit() {
    using Step = FileFailure::Step;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        Staged& staged = staged_[i];
        FileLock& lock = *staged.lock;
        const std::string& target = lock.path();
        std::optional<FileFailure> failed;
        if (lock.fd_ >= 0) {
            if (::rename(staged.temporary.c_str(), target.c_str()) != 0) {
                int error = errno;
                failed = failure(Step::write, error, "cannot replace " + target);
            }
        } else if (::link(staged.temporary.c_str(), target.c_str()) == 0) {
            // link, unlike rename, fails when the name exists.
            ::unlink(staged.temporary.c_str());
        } else {
            int error = errno;
            failed = failure(Step::write, error, "cannot create " + target);
        }
        if (failed) {
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return failed;
        }
        flushFolder(parentFolder(target));
        if (lock.fd_ >= 0) {
            ::close(lock.fd_);
        }
        lock.fd_ = staged.fd;
    }
    staged_.clear();
    return std::nullopt;
}

void FileReplacer::discard() {
    for (const Staged& staged : staged_) {
        ::close(staged.fd);
        ::unlink(staged.temporary.c_str());
    }
    staged_.clear();
}
