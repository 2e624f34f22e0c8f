// Files on the host: the DOS path mapping and its case-blind name lookup, and
// the lock and the atomic replace of shared files.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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
// How much of a file's name its temporary file's name keeps, so that the
// dot and suffix added still fit in a name of 255 bytes.
constexpr std::size_t temporaryStemBytes = 200;
// Names tried for a temporary file before giving up on the folder.
constexpr int temporaryNameTries = 100;

// A file found replaced this many times while its lock was waited for is
// given up on: someone replaces it faster than a lock can be had.
constexpr unsigned replacementTries = 500;

// The signal of the lock waits' timers, sent to the waiting thread alone.
int lockTimerSignal() { return SIGRTMIN + 3; }
// What the signal did before the lock waits took it, read by the signal
// handler (which reaches nothing but globals).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
struct sigaction lockTimerSignalBefore;

// Only async-signal-safe calls in here. The timer's signal has done its
// work by arriving: the flock it interrupts ends with EINTR. The same
// signal from anywhere else is taken as it was before.
void onLockTimerSignal(int signal, siginfo_t* info, void* context) {
    if (info->si_code == SI_TIMER) {
        return;
    }
    const struct sigaction& before = lockTimerSignalBefore;
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        if (before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal, info, context);
        }
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
    } else if (before.sa_handler == SIG_DFL) {
        raiseWithDefaultAction(signal);
    }
}

// Once per process: the timer's signal interrupts a call (no SA_RESTART).
void installLockTimerHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ours {};
        ours.sa_sigaction = onLockTimerSignal;
        ours.sa_flags = SA_SIGINFO;
        sigfillset(&ours.sa_mask);
        ::sigaction(lockTimerSignal(), &ours, &lockTimerSignalBefore);
    });
}

timespec timespecOfMs(std::int64_t ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// After its deadline the timer fires again every millisecond until the wait
// has seen it: one that comes just before the flock starts is not lost.
constexpr std::int64_t timerRepeatMs = 1;

class HostLockWaiting final : public LockWaiting {
public:
    int lockWithin(int fd, unsigned milliseconds, bool, unsigned& waitedMs) override {
        const std::int64_t start = monotonicMs();
        const int result = blockingLock(fd, milliseconds);
        waitedMs = static_cast<unsigned>(std::min<std::int64_t>(monotonicMs() - start, UINT_MAX));
        return result;
    }
};

// The one wait for a lock that another process holds, for every lock here:
// the time left of its bound, and a hang-up taken as `wait` says.
class LockWaiter {
public:
    LockWaiter(LockWaiting& waiting, LockWait wait, unsigned boundMs)
        : waiting_(waiting), wait_(wait), leftMs_(boundMs) {}

    enum class End : std::uint8_t { granted, timedOut, hungUp, takeOver, failed };

    // After a try that found the lock of `fd` held: waits for it, in the
    // time left. `error` is set when it ends as failed.
    End waitFor(int fd, int& error) {
        for (;;) {
            // Once a hang-up has come, a wait that outlasts it no longer
            // looks for one.
            const bool untilHangUp = wait_ == LockWait::endsAtHangUp ||
                                     (wait_ == LockWait::takesOverAfterHangUp && !hungUp_);
            unsigned waited = 0;
            const int result = waiting_.lockWithin(fd, leftMs_, untilHangUp, waited);
            leftMs_ -= std::min(waited, leftMs_);
            if (result == 0) {
                return End::granted;
            }
            if (result == EWOULDBLOCK) {
                return hungUp_ ? End::takeOver : End::timedOut;
            }
            if (result != lockWaitHungUp) {
                error = result;
                return End::failed;
            }
            if (wait_ == LockWait::endsAtHangUp) {
                return End::hungUp;
            }
            hungUp_ = true;
            leftMs_ = std::min(leftMs_, lockWaitAfterHangUpMs);
        }
    }

private:
    LockWaiting& waiting_;
    LockWait wait_;
    unsigned leftMs_;
    bool hungUp_ = false;  // only ever set for takesOverAfterHangUp
};

FileFailure failure(FileFailure::Step step, int error, std::string text) {
    if (error != 0) {
        text += ": " + errnoText(error);
    }
    return {step, error, std::move(text)};
}

// Why FolderEntry::find gave `error` for `path`: the link it refused, or the
// path that cannot be opened.
FileFailure findFailure(const FolderEntry& entry, int error, const std::string& path) {
    if (!entry.refusal().empty()) {
        return FileFailure{FileFailure::Step::open, error, entry.refusal()};
    }
    return failure(FileFailure::Step::open, error, "cannot open " + path);
}

// Why the file found at `file` cannot be opened: a folder, a FIFO or a
// device is no file, anything else the host's own reason.
FileFailure openFailure(int error, const std::string& file) {
    if (error == EISDIR || error == notAFileError) {
        return FileFailure{FileFailure::Step::open, error, file + " is not a file"};
    }
    return failure(FileFailure::Step::open, error, "cannot open " + file);
}

int openAtRetrying(int folder, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The errno that refuses a file of this type: 0 for a regular file.
int refusalOf(mode_t type) {
    if (S_ISREG(type)) {
        return 0;
    }
    return S_ISDIR(type) ? EISDIR : notAFileError;
}

// `fd` when it is a regular file, with O_NONBLOCK taken off again; else -1
// with errno, the descriptor closed.
int keepRegularFile(int fd) {
    struct stat st;
    int error = ::fstat(fd, &st) == 0 ? refusalOf(st.st_mode) : errno;
    if (error == 0) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The folder at `path` (taken from `from`, AT_FDCWD or a folder's
// descriptor), open for reading where that is allowed, else for finding
// names in it alone (O_PATH: no flush, but every *at call).
int openFolder(int from, const std::string& path) {
    const std::string name = path.empty() ? "." : path;
    int fd = openAtRetrying(from, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == EACCES) {
        fd = openAtRetrying(from, name, O_PATH | O_DIRECTORY);
    }
    return fd;
}

// The last name of a path, after its last slash.
std::string lastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ownedByUserOrRoot(uid_t owner) { return owner == ::geteuid() || owner == 0; }

constexpr mode_t othersWrite = S_IWGRP | S_IWOTH;

// Why the link `link`, in the folder `folder`, is not one to follow for a
// write (see FolderEntry); empty when it is.
std::string linkDistrust(const std::string& link, const struct stat& linkStat,
                         const std::string& folder, const struct stat& folderStat) {
    std::string why;
    if (!ownedByUserOrRoot(linkStat.st_uid)) {
        why = "owned by another user (uid " + std::to_string(linkStat.st_uid) + ")";
    } else if (!ownedByUserOrRoot(folderStat.st_uid)) {
        why = "in " + folder + ", a folder of another user's (uid " +
              std::to_string(folderStat.st_uid) + ")";
    } else if ((folderStat.st_mode & othersWrite) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(folderStat.st_mode & 07777));
        why = "in " + folder + ", a folder that other users may write (mode " + mode + ")";
    } else {
        return {};
    }
    return link + " is a symbolic link " + why +
           ": no file is written through a link that anyone but this user or root could have "
           "made";
}

// Tries of openFileToWrite when a link takes the file's place between
// finding it and opening it.
constexpr int findTries = 3;

// Flushes a folder, so that a rename in it reaches the disk too. A folder
// that cannot be flushed (one open for finding names alone, or a file system
// without the call) loses nothing but that: the new content is on the disk
// already, so after a crash the path holds the old file or the new one,
// whole either way.
void flushFolder(int folder) { ::fsync(folder); }

// What the names of the temporary files of the entry's file start with:
// ".NAME.", NAME cut to temporaryStemBytes. Eight hex digits follow.
std::string temporaryPrefix(const FolderEntry& entry) {
    return "." + entry.name().substr(0, temporaryStemBytes) + ".";
}
constexpr std::size_t temporarySuffixDigits = 8;

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + temporarySuffixDigits ||
        name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files of the entry's file that a writer killed in
// the middle of a replacement left behind. A writer holds the lock of its
// temporary file from the moment it creates it until the file is renamed or
// removed, so one whose lock is free has no writer: each is locked without
// waiting, and one that another process holds stays. Only regular files with
// names of the entry's own pattern are touched, never a link, never another
// file's. Called with the file's own lock held, so no writer of this file
// is between creating a temporary file and locking it. A folder that cannot
// be listed is left as it is.
void sweepStrayTemporaries(const FolderEntry& entry) {
    int listing = openAtRetrying(entry.folder(), ".", O_RDONLY | O_DIRECTORY);
    if (listing < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    const std::string prefix = temporaryPrefix(entry);
    std::vector<std::string> strays;
    while (const dirent* found = ::readdir(dir)) {
        if (isTemporaryName(found->d_name, prefix)) {
            strays.emplace_back(found->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : strays) {
        struct stat named;
        if (::fstatat(entry.folder(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        // For writing where that is allowed, as FileLock::acquire opens a
        // file: NFS grants an exclusive lock only on a file open for writing.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = openAtRetrying(entry.folder(), name, O_RDWR | flags);
        if (fd < 0 && errno == EACCES) {
            fd = openAtRetrying(entry.folder(), name, O_RDONLY | flags);
        }
        if (fd < 0) {
            continue;
        }
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(entry.folder(), name.c_str(), 0);
        }
        ::close(fd);
    }
}

// A new, empty file beside the entry's, created by this call alone (O_EXCL),
// with the mode a newly created file gets; its name into `temporary`. -1 with
// errno when none can be made.
int createTemporary(const FolderEntry& entry, std::string& temporary) {
    const std::string prefix = temporaryPrefix(entry);
    std::random_device randomBits;
    for (int attempt = 0; attempt < temporaryNameTries; ++attempt) {
        char suffix[temporarySuffixDigits + 1];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(randomBits()));
        temporary = prefix + suffix;
        int fd = openAtRetrying(entry.folder(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                0666);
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

std::string driveVariable(char drive) { return std::string("DOOR_DRIVE_") + drive; }

std::string environmentDriveFolder(char drive) {
    const char* folder = std::getenv(driveVariable(drive).c_str());
    return folder != nullptr ? folder : "";
}

MappedPath mapDosPath(std::string_view dosPath, const DriveFolders& drives) {
    std::string s(dosPath);
    std::replace(s.begin(), s.end(), '\\', '/');

    MappedPath mapped;
    std::string rest = s;
    std::string root;
    bool hasDrive = s.size() >= 2 && s[1] == ':' &&
                    ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    if (hasDrive) {
        const char drive = static_cast<char>(s[0] & ~0x20);
        std::string folder = drives(drive);
        if (folder.empty()) {
            mapped.host = s;
            mapped.unmappedDrive = driveVariable(drive);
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

// --- Opening files ---------------------------------------------------------------

int openFileToRead(const std::string& path) {
    // A look first, so that a device is not even opened; the look at the
    // open file then tells for one that took the file's place meanwhile.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (int error = refusalOf(st.st_mode)) {
            errno = error;
            return -1;
        }
    }
    int fd = openAtRetrying(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? -1 : keepRegularFile(fd);
}

int FolderEntry::find(const std::string& path) {
    clear();
    std::string folderPath = parentFolder(path);
    std::string name = lastName(path);
    int folder = openFolder(AT_FDCWD, folderPath);
    if (folder < 0) {
        return errno;
    }
    bool followedLink = false;
    for (int hop = 0;; ++hop) {
        struct stat linkStat;
        if (::fstatat(folder, name.c_str(), &linkStat, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(linkStat.st_mode)) {
            break;  // a file, or nothing: opening it tells which
        }
        followedLink = true;
        const std::string link = joined(folderPath, name);
        struct stat folderStat;
        int error = 0;
        if (hop == maxLinkHops) {
            error = ELOOP;
        } else if (::fstat(folder, &folderStat) != 0) {
            error = errno;
        } else if (std::string why = linkDistrust(link, linkStat, folderPath, folderStat);
                   !why.empty()) {
            refusal_ = std::move(why);
            error = EACCES;
        }
        std::string target;
        if (error == 0) {
            std::vector<char> bytes(PATH_MAX);
            ssize_t n = ::readlinkat(folder, name.c_str(), bytes.data(), bytes.size());
            if (n < 0) {
                error = errno;
            } else if (n == 0 || static_cast<std::size_t>(n) == bytes.size()) {
                error = n == 0 ? ENOENT : ENAMETOOLONG;
            } else {
                target.assign(bytes.data(), static_cast<std::size_t>(n));
            }
        }
        if (error == 0 && target.find('/') != std::string::npos) {
            // The link's folder is where a relative target starts.
            const bool absolute = target.front() == '/';
            int next = openFolder(absolute ? AT_FDCWD : folder, parentFolder(target));
            if (next < 0) {
                error = errno;
            } else {
                ::close(folder);
                folder = next;
                folderPath =
                    absolute ? parentFolder(target) : joined(folderPath, parentFolder(target));
            }
        }
        if (error != 0) {
            ::close(folder);
            return error;
        }
        name = lastName(target);
    }
    folder_ = folder;
    name_ = name;
    // A path that led through no link names the file as it is.
    path_ = followedLink ? joined(folderPath, name) : path;
    return 0;
}

void FolderEntry::clear() {
    if (folder_ >= 0) {
        ::close(folder_);
    }
    folder_ = -1;
    name_.clear();
    path_.clear();
    refusal_.clear();
}

int FolderEntry::open(int flags, mode_t mode) const {
    struct stat st;
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
        if (int error = refusalOf(st.st_mode)) {
            errno = error;
            return -1;
        }
    }
    int fd = openAtRetrying(folder_, name_, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    return fd < 0 ? -1 : keepRegularFile(fd);
}

int openFileToWrite(const std::string& path, int flags, mode_t mode) {
    FolderEntry entry;
    for (int attempt = 1;; ++attempt) {
        if (int error = entry.find(path)) {
            errno = error;
            return -1;
        }
        int fd = entry.open(flags, mode);
        if (fd >= 0 || errno != ELOOP || attempt == findTries) {
            return fd;
        }
        // A link took the file's place since it was found: found anew.
    }
}

// --- The lock ------------------------------------------------------------------

int blockingLock(int fd, unsigned milliseconds) {
    installLockTimerHandler();
    const int signal = lockTimerSignal();
    sigset_t timerSignal;
    sigemptyset(&timerSignal);
    sigaddset(&timerSignal, signal);
    sigset_t maskBefore;
    ::pthread_sigmask(SIG_UNBLOCK, &timerSignal, &maskBefore);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid();
    timer_t timer{};
    int result = 0;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        // No timer to be had (the host's limit on them): no wait without a
        // bound, so the lock is as one still held.
        result = errno;
    } else {
        const std::int64_t deadline = monotonicMs() + milliseconds;
        itimerspec alarm{};
        alarm.it_value = timespecOfMs(std::max<std::int64_t>(milliseconds, 1));
        alarm.it_interval = timespecOfMs(timerRepeatMs);
        ::timer_settime(timer, 0, &alarm, nullptr);
        for (;;) {
            if (::flock(fd, LOCK_EX) == 0) {
                result = 0;
                break;
            }
            // Interrupted by another signal before the deadline: on.
            if (errno != EINTR || monotonicMs() >= deadline) {
                result = errno == EINTR ? EWOULDBLOCK : errno;
                break;
            }
        }
        ::timer_delete(timer);
    }
    ::pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
    return result;
}

LockWaiting& hostLockWaiting() {
    static HostLockWaiting waiting;
    return waiting;
}

int lockOpenFile(int fd, LockWaiting& waiting, LockWait wait, unsigned boundMs) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            break;
        }
    }
    if (errno != EWOULDBLOCK) {
        return errno;
    }
    LockWaiter waiter(waiting, wait == LockWait::endsAtHangUp ? wait : LockWait::outlastsHangUp,
                      boundMs);
    int error = 0;
    switch (waiter.waitFor(fd, error)) {
        case LockWaiter::End::granted: return 0;
        case LockWaiter::End::hungUp: return lockWaitHungUp;
        case LockWaiter::End::failed: return error;
        case LockWaiter::End::timedOut:
        case LockWaiter::End::takeOver: break;
    }
    return EWOULDBLOCK;
}

int FileLock::openToLock(const std::string& path, struct stat& opened,
                         std::optional<FileFailure>& failed) {
    for (int attempt = 1;; ++attempt) {
        if (int error = entry_.find(path)) {
            failed = findFailure(entry_, error, path);
            return -1;
        }
        const std::string file = entry_.path();
        // For writing where that is allowed: a network file system that
        // keeps the lock as a POSIX lock (NFS) grants an exclusive one only
        // on a file open for writing.
        int fd = entry_.open(O_RDWR);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
            fd = entry_.open(O_RDONLY);
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT) {
                return -1;
            }
            if (error == ELOOP && attempt < findTries) {
                continue;  // a link took the file's place: found anew
            }
            entry_.clear();
            failed = openFailure(error, file);
            return -1;
        }
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            failed = failure(FileFailure::Step::open, error, "cannot open " + entry_.path());
            return -1;
        }
        return fd;
    }
}

std::optional<FileFailure> FileLock::acquire(const std::string& path, LockWaiting& waiting,
                                             LockWait wait) {
    using Step = FileFailure::Step;
    release();
    LockWaiter waiter(waiting, wait, lockWaitMs);
    int fd = -1;
    unsigned replacements = 0;
    struct stat locked;
    for (;;) {
        if (fd < 0) {
            std::optional<FileFailure> failed;
            fd = openToLock(path, locked, failed);
            if (fd < 0) {
                held_ = !failed;  // no file, in a folder that exists: it is open
                return failed;
            }
        }
        LockWaiter::End end = LockWaiter::End::granted;
        int error = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (error == EINTR) {
                continue;
            }
            end = error == EWOULDBLOCK ? waiter.waitFor(fd, error) : LockWaiter::End::failed;
        }
        switch (end) {
            case LockWaiter::End::granted: break;
            case LockWaiter::End::failed:
                ::close(fd);
                return failure(Step::open, error, "cannot lock " + entry_.path());
            case LockWaiter::End::hungUp:
                ::close(fd);
                return failure(Step::hungUp, 0,
                               "the wait for the lock of " + entry_.path() + " ended at a hang-up");
            case LockWaiter::End::takeOver:
                // The caller has gone and the holder has kept the lock all
                // this while: the replacement goes ahead without its leave.
                fd_ = fd;
                held_ = true;
                return std::nullopt;
            case LockWaiter::End::timedOut:
                ::close(fd);
                return failure(Step::lockWait, 0,
                               entry_.path() + " is still locked by another process after " +
                                   std::to_string(lockWaitMs / 1000) + " seconds");
        }
        struct stat named;
        if (::fstatat(entry_.folder(), entry_.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            fd_ = fd;
            held_ = true;
            return std::nullopt;
        }
        // Replaced while this waited: the lock to take is the new file's.
        ::close(fd);
        fd = -1;
        if (++replacements == replacementTries) {
            return failure(Step::lockWait, 0,
                           entry_.path() + " was replaced again and again while this waited");
        }
    }
}

std::optional<FileFailure> FileLock::openWithoutLock(const std::string& path) {
    release();
    if (int error = entry_.find(path)) {
        return findFailure(entry_, error, path);
    }
    // Open only to read its mode and owner, for the file that replaces it.
    int fd = entry_.open(O_RDONLY);
    if (fd < 0 && errno == EACCES) {
        fd = entry_.open(O_WRONLY);
    }
    if (fd < 0 && errno != ENOENT) {
        const int error = errno;
        const std::string file = entry_.path();
        entry_.clear();
        return openFailure(error, file);
    }
    fd_ = fd;
    held_ = true;
    lockless_ = true;
    return std::nullopt;
}

bool FileLock::holdsExactly(std::string_view bytes) const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    std::string held(bytes.size(), '\0');
    std::size_t got = 0;
    while (got < held.size()) {
        const ssize_t n =
            ::pread(fd_, held.data() + got, held.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return held == bytes;
}

void FileLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    held_ = false;
    lockless_ = false;
    entry_.clear();
}

// --- The replacement ------------------------------------------------------------

std::optional<FileFailure> FileReplacer::stage(FileLock& lock, std::string_view bytes) {
    using Step = FileFailure::Step;
    if (!lock.held()) {
        return failure(Step::open, EBADF, "a file must be locked before it is replaced");
    }
    const std::string& target = lock.path();
    const std::string folder = parentFolder(target);
    if (lock.fd_ >= 0 && !lock.lockless_) {
        sweepStrayTemporaries(lock.entry_);
    }
    std::string name;
    int fd = createTemporary(lock.entry_, name);
    if (fd < 0) {
        int error = errno;
        return failure(Step::temporary, error, "cannot create a temporary file in " + folder);
    }
    staged_.push_back({&lock, name, fd});
    const std::string temporary = joined(folder, name);

    // Locked before anything else is done with it, so that the sweep of
    // another writer of this file, later, leaves it alone while it is here
    // (see sweepStrayTemporaries). Where the file system grants no locks and
    // the file is replaced without its own, this one goes without too.
    std::optional<FileFailure> failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && !(lock.lockless_ && errno == ENOLCK)) {
        int error = errno;
        failed = failure(Step::open, error, "cannot lock " + temporary);
    }
    struct stat original;
    if (!failed && lock.fd_ >= 0) {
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
        const int folder = lock.entry_.folder();
        const char* name = lock.entry_.name().c_str();
        const std::string& target = lock.path();
        std::optional<FileFailure> failed;
        if (lock.fd_ >= 0) {
            if (::renameat(folder, staged.temporary.c_str(), folder, name) != 0) {
                int error = errno;
                failed = failure(Step::write, error, "cannot replace " + target);
            }
        } else if (::linkat(folder, staged.temporary.c_str(), folder, name, 0) == 0) {
            // link, unlike rename, fails when the name exists.
            ::unlinkat(folder, staged.temporary.c_str(), 0);
        } else {
            int error = errno;
            failed = failure(Step::write, error, "cannot create " + target);
        }
        if (failed) {
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return failed;
        }
        flushFolder(folder);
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
        ::unlinkat(staged.lock->entry_.folder(), staged.temporary.c_str(), 0);
    }
    staged_.clear();
}
