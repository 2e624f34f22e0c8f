#include "net/net_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "platform/host/bounded_read.h"
#include "platform/host/posix_support.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "platform/wiring.h"

namespace {

// Temporary files of the network's writes start with this; a tosser takes
// only names ending in .pkt or a bundle's extension, never these.
constexpr std::string_view temporaryPrefix = ".kzd-dezi-";
constexpr std::string_view temporarySuffix = ".tmp";
// Names tried past the first before a drop gives up: as many packets as
// nobody drops into one folder within that many seconds.
constexpr int dropNameTries = 4096;
constexpr int moveNameTries = 1000;

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + errnoText(error);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string randomHex() {
    static std::mt19937 generator(std::random_device{}());
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
    return text;
}

// Removes the temporary files in `folder` that no writer holds: a writer
// holds the flock of its temporary file while it is there, so one whose lock
// is free is left by a writer that died.
void removeDeadTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix)) {
            continue;
        }
        const std::string path = joinPath(folder, std::string(name));
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// A temporary file in `folder` holding `bytes`, flushed, locked while open.
struct Temporary {
    std::string path;
    int fd = -1;
    ~Temporary() {
        if (fd >= 0) {
            ::unlink(path.c_str());
            ::close(fd);
        }
    }
    // Empty, or what failed.
    std::string write(const std::string& folder, std::string_view bytes, mode_t mode) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            path = joinPath(
                folder, std::string(temporaryPrefix) + randomHex() + std::string(temporarySuffix));
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST) {
                return failure("cannot write in", folder, errno);
            }
        }
        if (fd < 0) {
            return "cannot find a free temporary name in " + folder;
        }
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
            return failure("cannot write", path, errno);
        }
        return {};
    }
    // The file is in place under another name: this one goes.
    void done() {
        ::unlink(path.c_str());
        ::close(fd);
        fd = -1;
    }
};

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || (!name.empty() && name[0] == '/')) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

FileRead readSmallFile(const std::string& path, std::size_t limit) {
    FileRead read;
    const int fd = openFileToRead(path);
    if (fd < 0) {
        read.error = errno;
        read.problem = failure("cannot read", path, read.error);
        return read;
    }
    read.error = readUpTo(fd, limit, read.bytes);
    if (read.error != 0) {
        read.problem = failure("cannot read", path, read.error);
    } else if (read.bytes.size() > limit) {
        read.error = EFBIG;
        read.problem = path + " is larger than " + std::to_string(limit) + " bytes";
    }
    ::close(fd);
    return read;
}

std::string replaceFile(const std::string& path, std::string_view bytes) {
    // The door's own replacement: under the file's lock, a flushed temporary
    // file beside it that takes its mode and owner (the tosser's flow file
    // stays as readable to the mailer as it was), renamed over it.
    FileLock lock;
    std::optional<FileFailure> failed = lock.acquire(path, wiring(), LockWait::outlastsHangUp);
    if (!failed) {
        FileReplacer replacer;
        failed = replacer.stage(lock, bytes);
        if (!failed) {
            failed = replacer.commit();
        }
    }
    return failed ? failed->text : std::string();
}

PacketDrop dropPacket(const std::string& folder, std::string_view bytes) {
    PacketDrop drop;
    struct stat st {};
    const int folderError = ::stat(folder.c_str(), &st) != 0 ? errno
                            : S_ISDIR(st.st_mode)            ? 0
                                                             : ENOTDIR;
    if (folderError != 0) {
        drop.problem = failure("cannot use the outbound folder", folder, folderError);
        return drop;
    }
    removeDeadTemporaries(folder);
    Temporary temporary;
    if (std::string problem = temporary.write(folder, bytes, 0666); !problem.empty()) {
        drop.problem = problem;
        return drop;
    }
    auto name = static_cast<std::uint32_t>(std::time(nullptr));
    for (int attempt = 0; attempt < dropNameTries; ++attempt, ++name) {
        const std::string path = joinPath(folder, hex8(name) + ".pkt");
        if (::link(temporary.path.c_str(), path.c_str()) == 0) {
            temporary.done();
            syncFolder(folder);
            drop.path = path;
            return drop;
        }
        if (errno != EEXIST) {
            drop.problem = failure("cannot drop a packet as", path, errno);
            return drop;
        }
    }
    drop.problem =
        "no free packet name in " + folder + " after " + std::to_string(dropNameTries) + " tries";
    return drop;
}

std::string moveAside(const std::string& path, const std::string& bad, std::string& problem) {
    if (::mkdir(bad.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = failure("cannot make the folder", bad, errno);
        return {};
    }
    const std::string name = baseName(path);
    for (int attempt = 0; attempt < moveNameTries; ++attempt) {
        std::string target =
            joinPath(bad, attempt == 0 ? name : name + "." + std::to_string(attempt));
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            syncFolder(bad);
            return target;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EXDEV && errno != EPERM) {
            problem = failure("cannot move " + path + " to", target, errno);
            return {};
        }
        // Another file system: copied beside, then linked into place.
        FileRead read = readSmallFile(path, packetFileLimit * 4);
        if (read.error != 0) {
            problem = read.problem;
            return {};
        }
        Temporary temporary;
        if (std::string failed = temporary.write(bad, read.bytes, 0666); !failed.empty()) {
            problem = failed;
            return {};
        }
        for (; attempt < moveNameTries; ++attempt) {
            std::string copy =
                joinPath(bad, attempt == 0 ? name : name + "." + std::to_string(attempt));
            if (::link(temporary.path.c_str(), copy.c_str()) == 0) {
                temporary.done();
                ::unlink(path.c_str());
                syncFolder(bad);
                return copy;
            }
            if (errno != EEXIST) {
                problem = failure("cannot move " + path + " to", copy, errno);
                return {};
            }
        }
        break;
    }
    problem = "no free name for " + name + " in " + bad;
    return {};
}

SerialLock::~SerialLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string SerialLock::take(const std::string& path) {
    path_ = path;
    fd_ = openFileToWrite(path, O_RDWR | O_CREAT, 0666);
    if (fd_ < 0) {
        return failure("cannot open", path, errno);
    }
    if (int error = lockOpenFile(fd_, wiring(), LockWait::outlastsHangUp); error != 0) {
        ::close(fd_);
        fd_ = -1;
        return error == EWOULDBLOCK ? path + " is still locked by another node after " +
                                          std::to_string(lockWaitMs / 1000) + " seconds"
                                    : failure("cannot lock", path, error);
    }
    return {};
}

std::uint32_t SerialLock::next(std::string& problem) {
    char text[16] = {};
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    std::uint32_t last = 0;
    bool known = false;
    if (n >= 8) {
        known = true;
        for (int i = 0; i < 8; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                known = false;
                break;
            }
            last = last << 4 | static_cast<std::uint32_t>(digit);
        }
    }
    if (!known) {
        last = static_cast<std::uint32_t>(std::time(nullptr));
    }
    const std::uint32_t serial = last + 1;
    const std::string written = hex8(serial) + "\n";
    if (::pwrite(fd_, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()) ||
        ::ftruncate(fd_, static_cast<off_t>(written.size())) != 0 || ::fsync(fd_) != 0) {
        problem = failure("cannot write", path_, errno);
    }
    return serial;
}

void appendLogRecord(const std::string& record) {
    TextFile file;
    textFileAppend(file, "kzd-dezi.log");
    textFileWrite(file, record);
    textFileClose(file);
}
