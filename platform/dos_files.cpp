// DOS files on the host: text files read by line or integer or written
// through a buffer, and block files, at the host paths mapDosPath gives. Only
// regular files are opened, none through a link that is not trusted when it
// may be written (see host_files.h). Every failure ends the program through
// runtimeError with the DOS error number and the file's DOS name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/host/posix_support.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/wiring.h"

namespace {

// The drives as the machine's environment maps them.
std::string machineDriveFolder(char drive) { return environmentValue(driveVariable(drive)); }

constexpr std::size_t textChunk = 4096;
constexpr char endOfFileByte = 0x1A;
// How far back from the end textFileAppend looks for a 1Ah byte.
constexpr std::size_t appendTailBytes = 128;

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS error for a failed open of `host`, from its errno.
int openError(int error, const std::string& host) {
    switch (error) {
        case ENOENT: return isFolder(parentFolder(host)) ? errorFileNotFound : errorPathNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return errorPathNotFound;
        case EMFILE:
        case ENFILE: return errorTooManyOpenFiles;
        // EACCES (a link that is not followed too, see FolderEntry), EPERM,
        // EROFS, ETXTBSY, EISDIR (DOS opens no folder) and notAFileError (a
        // FIFO or a device, which a DOS file never was).
        default: return errorAccessDenied;
    }
}

// How a DOS file is opened on the host.
enum class Use : std::uint8_t {
    read,   // links followed by the kernel
    write,  // never through a link that is not trusted (see FolderEntry)
};

// Opens `path` or ends the program with the DOS error for why it cannot be.
// Only a regular file is ever opened, and no open waits (see openFileToRead).
int openOrFail(const Text& path, Use use, int flags = 0) {
    MappedPath mapped = mapDosPath(path.view(), machineDriveFolder);
    if (!mapped.unmappedDrive.empty()) {
        runtimeError(errorPathNotFound, path.view());
    }
    int fd = use == Use::read ? openFileToRead(mapped.host) : openFileToWrite(mapped.host, flags);
    if (fd < 0) {
        runtimeError(openError(errno, mapped.host), path.view());
    }
    return fd;
}

// After a hang-up ended a wait for a lock: the program's end that was
// installed for it (the door's end of a visit on a lost carrier). Returns
// only when there is none, or it did not end the program.
void endAtLockWaitHangUp() {
    if (LockWaitHangUpEnding ending = lockWaitHangUpEnding()) {
        ending();
    }
}

// lockOpenFile, a hang-up taken as `wait` says; where the program goes on
// after one, the wait goes on too, bounded as ever.
int lockOpenFileAt(int fd, LockWait wait) {
    int error = lockOpenFile(fd, wiring(), wait);
    if (error == lockWaitHungUp) {
        endAtLockWaitHangUp();
        error = lockOpenFile(fd, wiring(), LockWait::outlastsHangUp);
    }
    return error;
}

// Closes a descriptor; false when the host reports a failure. Linux frees
// the descriptor even when close is interrupted, so EINTR is no failure.
bool closeDescriptor(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// What a run-time error names when the file system refuses a file's lock
// (ENOLCK: a network file system with no lock service): the lock, not the
// file, which may be read and written.
std::string refusedLock(std::string_view name) {
    return "lock on " + std::string(name) + ": no locks available";
}

// A host folder as an absolute path, for a report: the sysop reads it
// without knowing the door's working folder.
std::string absoluteFolder(const std::string& folder) {
    if (!folder.empty() && folder.front() == '/') {
        return folder;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return folder;
    }
    std::string path = cwd;
    if (folder != ".") {
        path += (path.back() == '/' ? "" : "/") + folder;
    }
    return path;
}

}  // namespace

// --- The machine's lock waits ------------------------------------------------

// Every lock of a DOS file is waited for through the installed wiring; this
// is the wait of every wiring on the host (see wiring.h).
int Wiring::lockWithin(int fd, unsigned milliseconds, bool untilHangUp, unsigned& waitedMs) {
    const std::int64_t start = monotonicMs();
    for (;;) {
        const bool hungUp = untilHangUp ? waitUnlessHungUp(0) : (wait(0), false);
        const std::int64_t waited = monotonicMs() - start;
        waitedMs = static_cast<unsigned>(std::min<std::int64_t>(waited, milliseconds));
        if (hungUp) {
            return lockWaitHungUp;
        }
        if (waited >= milliseconds) {
            return EWOULDBLOCK;
        }
        const auto left = static_cast<unsigned>(milliseconds - waited);
        if (int result = blockingLock(fd, std::min(left, lockLookMs)); result != EWOULDBLOCK) {
            waitedMs =
                static_cast<unsigned>(std::min<std::int64_t>(monotonicMs() - start, milliseconds));
            return result;
        }
    }
}

bool fileExists(const Text& path) {
    MappedPath mapped = mapDosPath(path.view(), machineDriveFolder);
    struct stat st;
    return mapped.unmappedDrive.empty() && ::stat(mapped.host.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::string hostPath(const Text& path) { return mapDosPath(path.view(), machineDriveFolder).host; }

// --- Text files ----------------------------------------------------------------

struct TextFileAccess {
    static void requireOpen(TextFile& f) {
        if (!f.isOpen()) {
            runtimeError(errorFileNotOpen, f.name_);
        }
    }

    static void requireReading(TextFile& f) {
        requireOpen(f);
        if (f.writing_) {
            runtimeError(errorNotOpenForInput, f.name_);
        }
    }

    static void requireWriting(TextFile& f) {
        requireOpen(f);
        if (!f.writing_) {
            runtimeError(errorNotOpenForOutput, f.name_);
        }
    }

    static void start(TextFile& f, const Text& path, int fd, bool writing, bool appending = false) {
        f.fd_ = fd;
        f.writing_ = writing;
        f.appending_ = appending;
        f.atEnd_ = false;
        f.buffer_.clear();
        f.position_ = 0;
        f.name_ = path.str();
    }

    // A file still open when it is opened again is closed first, quietly.
    static void reset(TextFile& f, const Text& path) {
        if (f.isOpen()) {
            closeQuietly(f);
        }
        f.name_ = path.str();
    }

    // The next byte without taking it, or -1 at the end of the data or at a
    // 1Ah byte; nothing past either is ever read.
    static int peek(TextFile& f) {
        if (f.atEnd_) {
            return -1;
        }
        if (f.position_ == f.buffer_.size()) {
            f.buffer_.resize(textChunk);
            ssize_t n;
            do {
                n = ::read(f.fd_, f.buffer_.data(), textChunk);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                f.buffer_.clear();
                f.position_ = 0;
                runtimeError(errorDiskRead, f.name_);
            }
            f.buffer_.resize(static_cast<std::size_t>(n));
            f.position_ = 0;
            if (n == 0) {
                f.atEnd_ = true;
                return -1;
            }
        }
        char c = f.buffer_[f.position_];
        if (c == endOfFileByte) {
            f.atEnd_ = true;
            return -1;
        }
        return static_cast<unsigned char>(c);
    }

    static void take(TextFile& f) { ++f.position_; }

    [[noreturn]] static void invalidNumber(TextFile& f) {
        runtimeError(errorInvalidNumber, f.name_);
    }

    // Reads the rest of the line into `line` (its first 255 bytes when
    // `line` is given) and takes the line end: CR, or CR LF. A lone LF is an
    // ordinary character, as DOS text files have always read.
    static void consumeLine(TextFile& f, Text* line) {
        int c;
        while ((c = peek(f)) >= 0) {
            take(f);
            if (c == '\r') {
                if (peek(f) == '\n') {
                    take(f);
                }
                return;
            }
            if (line != nullptr && line->size() < Text::capacity) {
                *line += static_cast<char>(c);
            }
        }
    }

    // Writes the pending bytes: 0, or the DOS error for why they are not all
    // written. A file being appended to is locked for the write (flock, which
    // every node's append takes), so that its end found before the write is
    // still its end if the write fails, and a write the disk takes only part
    // of (a full disk) is cut back to it: a record appended in one write is
    // there whole or not at all, and no other writer's record is touched.
    // `lockRefused`, when given, is set when the failure is a lock that the
    // file system refuses.
    static int writePending(TextFile& f, LockWait wait = LockWait::endsAtHangUp,
                            bool* lockRefused = nullptr) {
        if (f.buffer_.empty()) {
            return 0;
        }
        if (!f.appending_) {
            return writeAll(f.fd_, f.buffer_.data(), f.buffer_.size()) ? 0 : errorDiskWrite;
        }
        if (int error = lockOpenFileAt(f.fd_, wait)) {
            if (lockRefused != nullptr) {
                *lockRefused = error == ENOLCK;
            }
            return error == EWOULDBLOCK ? errorLockViolation : errorAccessDenied;
        }
        const off_t end = ::lseek(f.fd_, 0, SEEK_END);
        const bool written = writeAll(f.fd_, f.buffer_.data(), f.buffer_.size());
        if (!written && end >= 0) {
            while (::ftruncate(f.fd_, end) != 0 && errno == EINTR) {
            }
        }
        ::flock(f.fd_, LOCK_UN);
        return written ? 0 : errorDiskWrite;
    }

    // Writes the pending bytes; a failure ends the program.
    static void flush(TextFile& f) {
        bool lockRefused = false;
        int error = writePending(f, LockWait::endsAtHangUp, &lockRefused);
        f.buffer_.clear();
        if (error != 0) {
            runtimeError(error, lockRefused ? refusedLock(f.name_) : f.name_);
        }
    }

    static void write(TextFile& f, std::string_view bytes) {
        f.buffer_ += bytes;
        if (f.buffer_.size() >= textChunk) {
            flush(f);
        }
    }

    static void close(TextFile& f) {
        requireOpen(f);
        bool lockRefused = false;
        int error = f.writing_ ? writePending(f, LockWait::endsAtHangUp, &lockRefused) : 0;
        if (!closeDescriptor(f.fd_) && f.writing_ && error == 0) {
            error = errorDiskWrite;
        }
        forget(f);
        if (error != 0) {
            runtimeError(error, lockRefused ? refusedLock(f.name_) : f.name_);
        }
    }

    // Pending bytes are still written, but nothing is reported, and nothing
    // here ends the program: a hang-up does not end the wait for the lock.
    static void closeQuietly(TextFile& f) {
        if (f.writing_) {
            writePending(f, LockWait::outlastsHangUp);
        }
        closeDescriptor(f.fd_);
        forget(f);
    }

    // Back to not open; the name stays for reports on later use.
    static void forget(TextFile& f) {
        f.fd_ = -1;
        f.writing_ = false;
        f.appending_ = false;
        f.atEnd_ = false;
        f.buffer_.clear();
        f.buffer_.shrink_to_fit();
        f.position_ = 0;
    }
};

TextFile::~TextFile() {
    if (isOpen()) {
        TextFileAccess::closeQuietly(*this);
    }
}

void textFileOpen(TextFile& file, const Text& path) {
    TextFileAccess::reset(file, path);
    int fd = openOrFail(path, Use::read);
    TextFileAccess::start(file, path, fd, false);
}

void textFileCreate(TextFile& file, const Text& path) {
    TextFileAccess::reset(file, path);
    int fd = openOrFail(path, Use::write, O_WRONLY | O_CREAT | O_TRUNC);
    TextFileAccess::start(file, path, fd, true);
}

void textFileAppend(TextFile& file, const Text& path) {
    TextFileAccess::reset(file, path);
    // Read access too, to look at the tail; O_APPEND keeps every write at the
    // end even while another node appends to the same file.
    int fd = openOrFail(path, Use::write, O_RDWR | O_APPEND);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        closeDescriptor(fd);
        runtimeError(errorDiskRead, path.view());
    }
    std::size_t size = static_cast<std::size_t>(st.st_size);
    std::size_t tail = std::min(size, appendTailBytes);
    if (tail > 0) {
        char bytes[appendTailBytes];
        off_t from = static_cast<off_t>(size - tail);
        ssize_t n;
        do {
            n = ::pread(fd, bytes, tail, from);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            closeDescriptor(fd);
            runtimeError(errorDiskRead, path.view());
        }
        const char* begin = bytes;
        const char* end = begin + n;
        const char* mark = std::find(begin, end, endOfFileByte);
        if (mark != end && ::ftruncate(fd, from + (mark - bytes)) != 0) {
            closeDescriptor(fd);
            runtimeError(errorDiskWrite, path.view());
        }
    }
    TextFileAccess::start(file, path, fd, true, true);
}

bool textFileTakeBack(const Text& path, std::string_view record) {
    MappedPath mapped = mapDosPath(path.view(), machineDriveFolder);
    if (!mapped.unmappedDrive.empty() || record.empty()) {
        return false;
    }
    // Opened as the append that wrote the record opened it: never through a
    // link another user could have made, never anything but a file.
    const int fd = openFileToWrite(mapped.host, O_RDWR);
    if (fd < 0) {
        return false;
    }
    bool takenBack = false;
    struct stat st;
    // A hang-up does not end the wait for the lock: a record left behind
    // would tell of a change the file it records does not hold.
    if (lockOpenFile(fd, wiring(), LockWait::outlastsHangUp) == 0) {
        // The size again under the lock: another writer may have appended.
        if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= record.size()) {
            const off_t from = st.st_size - static_cast<off_t>(record.size());
            std::string tail(record.size(), '\0');
            std::size_t got = 0;
            while (got < tail.size()) {
                ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                                    from + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            if (got == tail.size() && tail == record) {
                int result;
                while ((result = ::ftruncate(fd, from)) != 0 && errno == EINTR) {
                }
                takenBack = result == 0;
            }
        }
        ::flock(fd, LOCK_UN);
    }
    closeDescriptor(fd);
    return takenBack;
}

bool textFileAtEnd(TextFile& file) {
    TextFileAccess::requireReading(file);
    return TextFileAccess::peek(file) < 0;
}

Text textFileReadLine(TextFile& file) {
    TextFileAccess::requireReading(file);
    Text line;
    TextFileAccess::consumeLine(file, &line);
    return line;
}

std::int32_t textFileReadInteger(TextFile& file) {
    TextFileAccess::requireReading(file);
    int c;
    while ((c = TextFileAccess::peek(file)) >= 0 && c <= ' ') {
        TextFileAccess::take(file);
    }
    if (c < 0) {
        return 0;
    }
    // The number runs to the next blank or line end, which stays unread.
    std::string token;
    while ((c = TextFileAccess::peek(file)) > ' ') {
        if (token.size() <= Text::capacity) {
            token += static_cast<char>(c);
        }
        TextFileAccess::take(file);
    }
    bool fits = token.size() <= Text::capacity;
    std::int32_t value = fits ? parseNumber(Text(token)) : 0;
    if (value == 0) {
        // parseNumber gives 0 for anything that is not a number, so a 0 must
        // be spelt as one: a sign, "$", then zeros only.
        std::size_t digits = token.find_first_not_of("+-");
        bool zero = fits && digits <= 1;
        if (zero && token[digits] == '$') {
            ++digits;
        }
        zero = zero && digits < token.size() &&
               token.find_first_not_of('0', digits) == std::string::npos;
        if (!zero) {
            TextFileAccess::invalidNumber(file);
        }
    }
    return value;
}

void textFileSkipLine(TextFile& file) {
    TextFileAccess::requireReading(file);
    TextFileAccess::consumeLine(file, nullptr);
}

void textFileWrite(TextFile& file, std::string_view bytes) {
    TextFileAccess::requireWriting(file);
    TextFileAccess::write(file, bytes);
}

void textFileWriteLine(TextFile& file, std::string_view bytes) {
    TextFileAccess::requireWriting(file);
    TextFileAccess::write(file, bytes);
    TextFileAccess::write(file, "\r\n");
}

void textFileClose(TextFile& file) { TextFileAccess::close(file); }

// --- Block files ---------------------------------------------------------------

struct BlockFileAccess {
    static void requireOpen(BlockFile& f) {
        if (!f.isOpen()) {
            runtimeError(errorFileNotOpen, f.name_);
        }
    }

    static void open(BlockFile& f, const Text& path, int flags) {
        if (f.isOpen()) {
            closeDescriptor(f.fd_);
            f.fd_ = -1;
        }
        f.name_ = path.str();
        f.fd_ = openOrFail(path, Use::write, flags);
    }

    static void read(BlockFile& f, void* data, std::size_t bytes) {
        requireOpen(f);
        char* out = static_cast<char*>(data);
        while (bytes > 0) {
            ssize_t n = ::read(f.fd_, out, bytes);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                runtimeError(errorDiskRead, f.name_);
            }
            out += n;
            bytes -= static_cast<std::size_t>(n);
        }
    }

    static void write(BlockFile& f, const void* data, std::size_t bytes) {
        requireOpen(f);
        if (!writeAll(f.fd_, static_cast<const char*>(data), bytes)) {
            runtimeError(errorDiskWrite, f.name_);
        }
    }

    static void close(BlockFile& f) {
        requireOpen(f);
        bool ok = closeDescriptor(f.fd_);
        f.fd_ = -1;
        if (!ok) {
            runtimeError(errorDiskWrite, f.name_);
        }
    }

    static void closeQuietly(BlockFile& f) {
        closeDescriptor(f.fd_);
        f.fd_ = -1;
    }
};

BlockFile::~BlockFile() {
    if (isOpen()) {
        BlockFileAccess::closeQuietly(*this);
    }
}

void blockFileOpen(BlockFile& file, const Text& path, FileSharing sharing) {
    // DOS sharing modes have no Linux equivalent: there is no mandatory
    // locking to deny other openers, and the other nodes must still be able to
    // read the file while this one holds it. Both modes therefore simply open;
    // nodes that change a shared file coordinate through advisory locks.
    (void)sharing;
    BlockFileAccess::open(file, path, O_RDWR);
}

void blockFileCreate(BlockFile& file, const Text& path) {
    BlockFileAccess::open(file, path, O_RDWR | O_CREAT | O_TRUNC);
}

void blockFileRead(BlockFile& file, void* data, std::size_t bytes) {
    BlockFileAccess::read(file, data, bytes);
}

void blockFileWrite(BlockFile& file, const void* data, std::size_t bytes) {
    BlockFileAccess::write(file, data, bytes);
}

void blockFileClose(BlockFile& file) { BlockFileAccess::close(file); }

// --- Shared files ----------------------------------------------------------------

struct SharedFileAccess {
    // The DOS error for a failed step on the file at `host`.
    static int errorNumber(const FileFailure& failure, const std::string& host) {
        switch (failure.step) {
            case FileFailure::Step::open:
            case FileFailure::Step::temporary: return openError(failure.error, host);
            case FileFailure::Step::lockWait:
            case FileFailure::Step::hungUp: return errorLockViolation;
            case FileFailure::Step::write: return errorDiskWrite;
        }
        return errorDiskWrite;
    }

    // What the run-time error for a failed step on the file `name` (its DOS
    // name), at `host`, names: the file, but the folder where the temporary
    // file that replaces it may not be made (the file itself may well be
    // writable: a replacement needs the folder), and the lock where the file
    // system refuses locks.
    static std::string named(const FileFailure& failure, const std::string& name,
                             const std::string& host) {
        if (failure.error == ENOLCK) {
            return refusedLock(name);
        }
        const int error = failure.error;
        if (failure.step == FileFailure::Step::temporary &&
            (error == EACCES || error == EROFS || error == EPERM)) {
            return "folder " + absoluteFolder(parentFolder(host)) + ", where " + name +
                   " is replaced";
        }
        return name;
    }

    [[noreturn]] static void fail(const FileFailure& failure, const std::string& name,
                                  const std::string& host) {
        runtimeError(errorNumber(failure, host), named(failure, name, host));
    }

    // Takes the file's lock, as `wait` says at a hang-up. A record that must
    // be written even after the caller has gone (LockWait::
    // takesOverAfterHangUp: one writer, a whole new content) is opened
    // without the lock where the file system refuses locks, saying so off
    // the screen; every other file is refused then.
    static void lock(SharedFile& f, const Text& path, LockWait wait) {
        f.name_ = path.str();
        MappedPath mapped = mapDosPath(path.view(), machineDriveFolder);
        if (!mapped.unmappedDrive.empty()) {
            runtimeError(errorPathNotFound, path.view());
        }
        std::optional<FileFailure> failure = f.lock_->acquire(mapped.host, wiring(), wait);
        if (failure && failure->step == FileFailure::Step::hungUp) {
            endAtLockWaitHangUp();
            failure = f.lock_->acquire(mapped.host, wiring(), LockWait::outlastsHangUp);
        }
        if (failure && failure->error == ENOLCK && wait == LockWait::takesOverAfterHangUp) {
            reportOffScreen("The file system refuses the lock on " + f.name_ +
                            " (no locks available): it is written without the lock");
            failure = f.lock_->openWithoutLock(mapped.host);
        }
        if (failure) {
            fail(*failure, f.name_, mapped.host);
        }
    }

    static void requireLocked(SharedFile& f) {
        if (!f.isLocked()) {
            runtimeError(errorFileNotOpen, f.name_);
        }
    }

    static void replace(SharedFile& f, std::string_view bytes) {
        requireLocked(f);
        if (f.lock_->holdsExactly(bytes)) {
            return;
        }
        FileReplacer replacer;
        std::optional<FileFailure> failure = replacer.stage(*f.lock_, bytes);
        if (!failure) {
            failure = replacer.commit();
        }
        if (failure) {
            fail(*failure, f.name_, f.lock_->path());
        }
    }

    static void unlock(SharedFile& f) {
        requireLocked(f);
        f.lock_->release();
    }
};

SharedFile::SharedFile() : lock_(std::make_unique<FileLock>()) {}
SharedFile::~SharedFile() = default;
bool SharedFile::isLocked() const { return lock_->held(); }

void sharedFileLock(SharedFile& file, const Text& path, LockWait wait) {
    SharedFileAccess::lock(file, path, wait);
}

void sharedFileReplace(SharedFile& file, std::string_view bytes) {
    SharedFileAccess::replace(file, bytes);
}

void sharedFileUnlock(SharedFile& file) { SharedFileAccess::unlock(file); }

// A whole new content, unlike a read-change-write, loses nothing that the
// lock could have kept when it is written without it: it is written whole or
// not at all all the same, and such a file (the drop file a node writes back)
// has one writer. So where the file system refuses locks, it is written
// without, rather than the record lost.
void fileReplace(const Text& path, std::string_view bytes) {
    SharedFile file;
    SharedFileAccess::lock(file, path, LockWait::takesOverAfterHangUp);
    sharedFileReplace(file, bytes);
    sharedFileUnlock(file);
}
