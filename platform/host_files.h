// Files on the host, beneath the DOS file operations and shared with the
// sysop's tool: DOS paths mapped onto host paths, with DOS's blindness to the
// case of letters, and the safe change of a file that several processes share.
// Paths here are host paths, and failures are given back, never ended on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The name under which `name` exists in the host folder `folder` (empty for
// the current folder): `name` itself when an entry of exactly that name
// exists, else the lowest in byte order among the entries that differ from it
// only in the case of ASCII letters. Nothing when neither exists, or when the
// folder cannot be read. DOS names have no case; the door and the tool both
// find a BBS's files through this one rule, so they always pick the same file.
std::optional<std::string> findNameIgnoringCase(const std::string& folder, std::string_view name);

// Where the DOS drives lead: the host folder of drive `drive` (an upper-case
// letter), empty when nothing maps it. A BBS maps a drive with the variable
// driveVariable names; the door reads it from the environment its machine is
// given, a tool from its own (environmentDriveFolder).
using DriveFolders = std::function<std::string(char drive)>;
// DOOR_DRIVE_<drive>.
std::string driveVariable(char drive);
// The drive's folder as this process's own environment maps it.
std::string environmentDriveFolder(char drive);

// A DOS path on the host: backslashes become separators, a drive letter goes
// through `drives` (there is no current folder per drive, so "C:X" is
// "C:\X"), and each name is found with findNameIgnoringCase while its
// folder exists; a name that is not found is kept as given, and so is every
// name after it.
struct MappedPath {
    std::string host;
    // DOOR_DRIVE_<letter> when the path starts with a drive letter that no
    // such variable maps, else empty. Such a path leads nowhere: nothing is
    // looked up, and `host` is the path as given, drive included, so that a
    // message shows what was asked for.
    std::string unmappedDrive;
};
MappedPath mapDosPath(std::string_view dosPath, const DriveFolders& drives);

// The folder a host path names its file in: "." for a bare name.
std::string parentFolder(const std::string& path);

// ---------------------------------------------------------------------------
// Opening files. No open here ever waits and no file but a plain one is kept
// open: each is opened with O_NONBLOCK (a FIFO would wait for its other end)
// and O_NOCTTY, anything fstat does not find a regular file is closed again
// and refused (a device such as /dev/zero would feed a read for ever), and a
// regular file has O_NONBLOCK taken off again.

// The errno of a refusal of a FIFO, a device or a socket where a file should
// be; a folder is refused with EISDIR.
constexpr int notAFileError = ENXIO;

// Opens the file at `path` for reading (O_RDONLY), the links on the way
// followed by the kernel under its own rules. -1 with errno when it cannot be
// opened or is no file.
int openFileToRead(const std::string& path);

// A name in an open folder: where a file is written. It is found from a path
// without going through a link at the path's end that anyone but this
// process's user or root could have made or changed: such a link is followed
// only when it is owned by this user or root and stands in a folder owned by
// this user or root that no one else may write (no group or other write
// bit), and then the name it gives is found in the same way, up to 40 links.
// Such a link leads nowhere its maker could not write himself. Any other link
// is refused with EACCES, as the kernel refuses a link in a sticky folder
// whose owner did not make it, and a file is opened under the folder's
// descriptor with O_NOFOLLOW, so that a link put at its name after it was
// found is refused too. The folders on the way to the last name are followed
// by the kernel.
class FolderEntry {
public:
    FolderEntry() = default;
    FolderEntry(const FolderEntry&) = delete;
    FolderEntry& operator=(const FolderEntry&) = delete;
    ~FolderEntry() { clear(); }

    // Finds the entry that `path` names, as above: 0, or the errno that
    // stopped it (EACCES for a link not followed, ELOOP past 40 links, that
    // of opening a folder on the way). A name that does not exist is found
    // too, in a folder that does.
    int find(const std::string& path);
    void clear();

    // Opens the entry with `flags` (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and
    // O_CLOEXEC added) and `mode` for a file it creates: a regular file's
    // descriptor, or -1 with errno (ELOOP for a link at the name).
    int open(int flags, mode_t mode = 0666) const;

    // The folder's descriptor (O_DIRECTORY) and the name in it.
    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    // The folder's path and the name, for messages and as the file's name.
    const std::string& path() const { return path_; }
    // After find has refused a link: a sentence that names it and says why.
    const std::string& refusal() const { return refusal_; }

private:
    int folder_ = -1;
    std::string name_;
    std::string path_;
    std::string refusal_;
};

// Opens the file at `path` for writing (`flags` O_WRONLY or O_RDWR, with
// O_CREAT, O_TRUNC or O_APPEND as wanted) at the entry FolderEntry finds:
// never through a link that is not trusted, never a FIFO, a device or a
// folder. -1 with errno.
int openFileToWrite(const std::string& path, int flags, mode_t mode = 0666);

// Writes all of `bytes`; false when the host takes fewer, with errno saying
// why (ENOSPC when a write took nothing).
bool writeAll(int fd, const char* bytes, std::size_t count);

// ---------------------------------------------------------------------------
// Waiting for a lock. Every lock here is the exclusive flock(2) of an open
// file, which every process of this door and its tools takes on the same
// files. One that another process holds is waited for in the kernel's own
// queue of the lock's waiters: the wait ends the moment the holder lets go,
// the waiters getting it in turn, and is bounded by a deadline.

// How long a lock that another process holds is waited for. A change takes
// milliseconds: a lock held for longer than this belongs to a process that
// is stuck.
constexpr unsigned lockWaitMs = 10000;
// How often a wait in a program with a caller looks for a hang-up and
// serves its host's screens meanwhile (Wiring); the lock itself is taken the
// moment it is let go, between looks as at one.
constexpr unsigned lockLookMs = 20;
// What a wait gives when a hang-up ended it.
constexpr int lockWaitHungUp = ECANCELED;

// What a wait for a lock needs of the program it runs in: its time and its
// hang-ups. The host's own (hostLockWaiting) knows of no hang-up; the door's
// is its machine's wiring, which looks for one and serves the host's edges
// while it waits, and a test's passes virtual time.
class LockWaiting {
public:
    virtual ~LockWaiting() = default;
    // Waits up to `milliseconds` for the exclusive flock of `fd` and ends as
    // soon as it is granted: 0 then; EWOULDBLOCK when the time has passed;
    // when `untilHangUp`, lockWaitHungUp as soon as a hang-up has come (one
    // that came before the wait ends it at once); else the errno of a lock
    // that cannot be had. `waitedMs` is set to the time the wait took.
    virtual int lockWithin(int fd, unsigned milliseconds, bool untilHangUp, unsigned& waitedMs) = 0;
};

// The kernel's blocking lock of `fd`, for at most `milliseconds`: a timer of
// the waiting thread's own interrupts it at its deadline, so no other thread
// is disturbed (its signal, SIGRTMIN+3, comes to that thread alone; the same
// signal sent from elsewhere is taken as it was before the first wait). 0,
// EWOULDBLOCK at the deadline (also when the host has no timer to give), or
// the errno of a lock that cannot be had.
int blockingLock(int fd, unsigned milliseconds);

// The host's waits: blockingLock, for a program without a caller (a tool).
LockWaiting& hostLockWaiting();

// Takes the exclusive flock of the open file `fd` for a moment's work, at
// once when it is free, else waiting for it through `waiting` up to
// `boundMs`, a hang-up meanwhile taken as `wait` says (a lock is never taken
// over here: that is as outlastsHangUp). 0, or EWOULDBLOCK when another
// process held it all that while, lockWaitHungUp when a hang-up ended the
// wait, or the errno of a lock that cannot be had. flock(fd, LOCK_UN) lets
// it go.
int lockOpenFile(int fd, LockWaiting& waiting, LockWait wait = LockWait::endsAtHangUp,
                 unsigned boundMs = lockWaitMs);

// ---------------------------------------------------------------------------
// Changing a shared file. Every change is a whole read-change-write under the
// file's advisory lock (FileLock), which every process that changes the file
// takes, and the new content takes the old one's place in one step
// (FileReplacer): readers see the old file or the new one, never a part of
// either, and a failure or a crash at any point leaves the old content whole.

// A step that failed, with a sentence for the sysop that names the file.
struct FileFailure {
    enum class Step : std::uint8_t {
        open,       // opening or locking the file
        temporary,  // creating the temporary file, in the file's folder
        lockWait,   // another process held the lock all through lockWaitMs
        hungUp,     // a hang-up ended the wait for the lock (LockWait)
        write,      // writing, flushing or renaming
    };
    Step step;
    int error;  // errno of the call that failed; 0 for lockWait and hungUp
    std::string text;
};

// The advisory lock of one shared file, held for one whole read-change-write.
//
// It is flock(2) on the file itself. Such a lock belongs to the open file and
// goes when the holder's descriptor closes, so a holder killed even with
// SIGKILL leaves nothing that could block the next one, and no lock file is
// left in the BBS's folders. A fcntl record lock would not do: it belongs to
// the process and goes when any descriptor of the file closes, so merely
// reading the file while holding the lock would drop it.
//
// A replacement puts a new file at the path, so the lock on the old one must
// not let anyone in: FileReplacer locks each new file before renaming it into
// place (the holder keeps the lock across the rename), and acquire, once it has
// locked a file, checks that the path still names that file and starts again
// if it does not (it waited on a file that has since been replaced).
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // Takes the lock of the file at `path`, first letting go of any lock held
    // here. While another process holds it, waits for it through `waiting`
    // up to lockWaitMs (see lockOpenFile). A file that does not exist (in a folder that does) has
    // no lock to take: acquire then succeeds holding none, and FileReplacer creates the file only
    // if it is still missing when it commits. The file is found as FolderEntry finds it: a link
    // that is not trusted is refused (EACCES, the text naming the link), and so is anything but a
    // file. A hang-up in the wait is taken as `wait` says; a lock taken over after one is held()
    // without its flock, on the file as it was found.
    std::optional<FileFailure> acquire(const std::string& path, LockWaiting& waiting,
                                       LockWait wait = LockWait::endsAtHangUp);
    // Opens the file at `path` as acquire does, but without its lock: for a
    // file system that grants no locks (acquire failing with ENOLCK), where
    // a file that one process alone writes must still be replaced. The
    // replacement is still whole or not at all; what is lost is only the
    // guard against another writer at the same time.
    std::optional<FileFailure> openWithoutLock(const std::string& path);
    void release();

    bool held() const { return held_; }
    // True when the file held holds exactly `bytes`, so that replacing it
    // would change nothing but its times: a record written back unchanged
    // then costs no write and no flush to the disk. False for a file that
    // was not there, or one that cannot be read.
    bool holdsExactly(std::string_view bytes) const;
    // Held through openWithoutLock: open, but not locked.
    bool lockless() const { return lockless_; }
    // The file held: `path` with the trusted links at its end followed (see
    // FolderEntry), the name that a replacement takes, so that every link to
    // the file stays a link.
    const std::string& path() const { return entry_.path(); }

private:
    friend class FileReplacer;
    // Finds and opens the file at `path` for its lock, its stat into
    // `opened`: the descriptor, or -1 with `failed` set, or -1 alone when no
    // file is there (in a folder that is).
    int openToLock(const std::string& path, struct stat& opened,
                   std::optional<FileFailure>& failed);
    int fd_ = -1;  // -1 while a file that did not exist is held
    bool held_ = false;
    bool lockless_ = false;
    FolderEntry entry_;
};

// Puts new content in place of locked files: stage writes each to a
// temporary file beside it, commit renames them over their files. A
// temporary file is named ".NAME.XXXXXXXX" (eight random hex digits), which
// no case-blind lookup of NAME ever takes. One that is not renamed is removed
// at the failure that stops it, or when the FileReplacer goes; only a crash
// in between leaves it behind, beside a file still whole, and the next
// replacement of that file removes it: its writer holds a lock on its
// temporary file while it is there, so one whose lock is free is a dead
// writer's, and one whose lock another process holds is left alone.
class FileReplacer {
public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;
    ~FileReplacer() { discard(); }

    // Removes the temporary files of the file that `lock` holds that no
    // process holds (when the lock is a real one, on a file that exists),
    // then writes `bytes` to a new temporary file in the folder of that
    // file, locked from its creation, gives it that file's mode and (where
    // the host permits) its owner, and flushes it to the disk. `lock` must be
    // held, and must stay alive until commit.
    std::optional<FileFailure> stage(FileLock& lock, std::string_view bytes);
    // Renames each staged file over its file, in the order staged, flushes
    // the folder, and moves each lock onto the new file, so that it stays
    // held. A file that did not exist is created, never over one that another
    // process has made in the meantime. On a failure the files already
    // replaced stay replaced, and the rest are left as they were.
    std::optional<FileFailure> commit();

private:
    struct Staged {
        FileLock* lock;
        std::string temporary;  // the name, in the lock's folder
        int fd;
    };
    // Removes every staged file not yet renamed.
    void discard();
    std::vector<Staged> staged_;
};
