// Files on the host: the case-blind name lookup that the door and the tool
// share, and the lock and the atomic replace of shared files.
#include "platform/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/posix_support.h"
#include "platform/platform.h"
#include "platform/wiring.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class HostFilesTest : public ::testing::Test {
protected:
    HostFilesTest() { machine.wiring.env["DOOR_DRIVE_C"] = dir.path().string(); }

    std::string path(std::string_view name) const { return (dir / name).string(); }

    // Locks the file at `path`, puts `bytes` in its place and keeps the lock.
    std::optional<FileFailure> replace(FileLock& lock, const std::string& path,
                                       std::string_view bytes) {
        std::optional<FileFailure> failure = lock.acquire(path, machine.wiring);
        FileReplacer replacer;
        if (!failure) {
            failure = replacer.stage(lock, bytes);
        }
        if (!failure) {
            failure = replacer.commit();
        }
        return failure;
    }

    TempDir dir;
    TestMachine machine;
};

std::string failureText(const std::optional<FileFailure>& failure) {
    return failure ? failure->text : "no failure";
}

TEST_F(HostFilesTest, ExactNameElseTheLowestCaseVariantInByteOrder) {
    // Created in an order unlike byte order; the folder lists them in its own.
    for (const char* name : {"coNFIG.3", "config.3", "Config.3", "CONFIG.33", "conf.3"}) {
        dir.write(std::string("BBS/") + name, name);
    }
    struct Case {
        const char* wanted;
        std::optional<std::string> found;
    } cases[] = {
        {"CONFIG.3", "Config.3"},   {"CoNfIg.3", "Config.3"}, {"config.3", "config.3"},
        {"coNFIG.3", "coNFIG.3"},   {"Config.3", "Config.3"}, {"config.33", "CONFIG.33"},
        {"CONFIG.4", std::nullopt}, {"CONFIG", std::nullopt},
    };
    std::string folder = (dir / "BBS").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(findNameIgnoringCase(folder, c.wanted), c.found);
        // The door's DOS paths take the same file.
        std::string expected = folder + "/" + c.found.value_or(c.wanted);
        EXPECT_EQ(hostPath(Text(std::string("C:\\bbs\\") + c.wanted)), expected);
    }
    EXPECT_EQ(findNameIgnoringCase((dir / "GONE").string(), "CONFIG.3"), std::nullopt);
    EXPECT_EQ(findNameIgnoringCase((dir / "BBS" / "conf.3").string(), "X"), std::nullopt)
        << "a file is no folder";
}

// --- The replacement ------------------------------------------------------------

TEST_F(HostFilesTest, ReplacementKeepsModeAndOwner) {
    bool root = ::geteuid() == 0;  // only root may give a file to someone else
    const uid_t otherUser = 4321;
    const gid_t otherGroup = 8765;
    struct Case {
        mode_t mode;
        bool otherOwner;
    } cases[] = {{0640, false}, {0444, false}, {0604, true}, {04750, true}, {02770, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.mode << (c.otherOwner ? " other" : ""));
        dir.write("NODE.DAT", "old");
        std::string file = path("NODE.DAT");
        struct stat before;
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        if (c.otherOwner && root) {
            ASSERT_EQ(::chown(file.c_str(), otherUser, otherGroup), 0);
        }
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);

        FileLock lock;
        EXPECT_EQ(failureText(replace(lock, file, "new content")), "no failure");
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(dir.read("NODE.DAT"), "new content");
        struct stat after;
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (root) {
            EXPECT_EQ(after.st_uid, c.otherOwner ? otherUser : before.st_uid);
            EXPECT_EQ(after.st_gid, c.otherOwner ? otherGroup : before.st_gid);
        }
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"NODE.DAT"});
    }

    // A file that did not exist gets the mode of any new file.
    mode_t umask = ::umask(027);
    FileLock lock;
    EXPECT_EQ(failureText(replace(lock, path("NEW.DAT"), "fresh")), "no failure");
    ::umask(umask);
    EXPECT_EQ(dir.read("NEW.DAT"), "fresh");
    EXPECT_EQ(fs::status(path("NEW.DAT")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The user that files and folders are given to where a test needs them to
// be another user's (only root may give them away).
constexpr uid_t nobody = 65534;

// A link at a file's name, for a write: followed where only this user or
// root could have made it (the link theirs, in a folder of theirs no one else
// may write), refused anywhere else, as it is at each hop of a chain. The
// replacement lands on the file the links lead to and leaves every link a
// link; a refused one changes nothing anywhere. A plain open for writing
// (an append, a create) goes the same way.
TEST_F(HostFilesTest, ALinkIsFollowedForAWriteOnlyWhereNoOneElseCouldHaveMadeIt) {
    const bool root = ::geteuid() == 0;
    struct Link {
        std::string name;    // under the test folder
        std::string target;  // "{dir}" for the test folder
        bool othersLink = false;
    };
    struct Folder {
        std::string name;
        mode_t mode;
        bool othersFolder = false;
    };
    struct Case {
        const char* what;
        std::vector<Folder> folders;  // every other folder 0755, this user's
        std::vector<Link> links;
        std::string file;  // where the content lands; "" when refused
        bool fileExists = true;
        int error = 0;          // the refusal's errno
        std::string says = "";  // in the refusal's text
        bool needsRoot = false;
    };
    const std::string distrust =
        ": no file is written through a link that anyone but this user or root could have made";
    const Case cases[] = {
        {"an absolute link", {}, {{"bbs/DROP", "{dir}/real/DROP"}}, "real/DROP"},
        {"a chain of relative links",
         {},
         {{"bbs/DROP", "HOP"}, {"bbs/HOP", "../real/sub/DROP"}},
         "real/sub/DROP"},
        {"a dangling link, to a file still to be made",
         {},
         {{"bbs/DROP", "../real/NEW"}},
         "real/NEW",
         false},
        {"a link in a folder this user alone may write, group and others reading",
         {{"bbs", 0755}},
         {{"bbs/DROP", "../real/DROP"}},
         "real/DROP"},
        {"a link of another user's",
         {},
         {{"bbs/DROP", "../real/DROP", true}},
         "",
         true,
         EACCES,
         "bbs/DROP is a symbolic link owned by another user (uid 65534)" + distrust,
         true},
        {"a link in a folder of another user's",
         {{"bbs", 0755, true}},
         {{"bbs/DROP", "../real/DROP"}},
         "",
         true,
         EACCES,
         "bbs/DROP is a symbolic link in {dir}/bbs, a folder of another user's (uid 65534)",
         true},
        {"a link in a folder anyone may write",
         {{"bbs", 0777}},
         {{"bbs/DROP", "../real/DROP"}},
         "",
         true,
         EACCES,
         "bbs/DROP is a symbolic link in {dir}/bbs, a folder that other users may write (mode "
         "0777)"},
        {"a link in a sticky folder anyone may write, as /tmp",
         {{"bbs", 01777}},
         {{"bbs/DROP", "../real/DROP"}},
         "",
         true,
         EACCES,
         "(mode 1777)"},
        {"a link in a folder its group may write",
         {{"bbs", 0775}},
         {{"bbs/DROP", "../real/DROP"}},
         "",
         true,
         EACCES,
         "(mode 0775)"},
        {"a dangling link in a folder anyone may write",
         {{"bbs", 0777}},
         {{"bbs/DROP", "../real/NEW"}},
         "",
         false,
         EACCES,
         "bbs/DROP is a symbolic link in"},
        {"a chain whose second link is in a folder anyone may write",
         {{"open", 0777}},
         {{"bbs/DROP", "../open/HOP"}, {"open/HOP", "../real/DROP"}},
         "",
         true,
         EACCES,
         "open/HOP is a symbolic link in"},
        {"a loop of links",
         {},
         {{"bbs/DROP", "HOP"}, {"bbs/HOP", "DROP"}},
         "",
         true,
         ELOOP,
         "Too many levels of symbolic links"},
        {"a link to a folder", {}, {{"bbs/DROP", "../real"}}, "", true, EISDIR, "is not a file"},
        {"a link to a device",
         {},
         {{"bbs/DROP", "/dev/null"}},
         "",
         true,
         notAFileError,
         "/dev/null is not a file"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;  // only root can give a link or a folder to another user
        }
        for (bool replacing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (replacing ? ", replaced" : ", opened to append"));
            TempDir scratch;
            const std::string top = scratch.path().string();
            auto expand = [&](std::string text) {
                if (std::size_t at = text.find("{dir}"); at != std::string::npos) {
                    text.replace(at, 5, top);
                }
                return text;
            };
            for (const char* folder : {"bbs", "open", "real/sub"}) {
                fs::create_directories(scratch / folder);
            }
            scratch.write("real/DROP", "old");
            scratch.write("real/sub/DROP", "old");
            for (const Link& link : c.links) {
                fs::create_symlink(expand(link.target), scratch / link.name);
                if (link.othersLink) {
                    ASSERT_EQ(::lchown((scratch / link.name).c_str(), nobody, nobody), 0);
                }
            }
            for (const Folder& folder : c.folders) {
                ASSERT_EQ(::chmod((scratch / folder.name).c_str(), folder.mode), 0);
                if (folder.othersFolder) {
                    ASSERT_EQ(::chown((scratch / folder.name).c_str(), nobody, nobody), 0);
                }
            }
            const std::string given = (scratch / "bbs/DROP").string();

            std::optional<FileFailure> failure;
            int error = 0;
            FileLock lock;
            if (replacing) {
                failure = replace(lock, given, "new");
            } else {
                int fd = openFileToWrite(given, O_WRONLY | O_APPEND | O_CREAT);
                error = fd < 0 ? errno : 0;
                if (fd >= 0) {
                    EXPECT_TRUE(writeAll(fd, "new", 3));
                    ::close(fd);
                }
            }
            if (!c.file.empty()) {
                EXPECT_EQ(failureText(failure), "no failure");
                EXPECT_EQ(error, 0) << errnoText(error);
                const std::string expected = replacing || !c.fileExists ? "new" : "oldnew";
                EXPECT_EQ(scratch.read(c.file), expected);
                if (replacing) {
                    EXPECT_TRUE(fs::equivalent(lock.path(), scratch / c.file)) << lock.path();
                }
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch / c.file)));
            } else if (replacing) {
                ASSERT_TRUE(failure);
                EXPECT_EQ(failure->error, c.error) << failure->text;
                EXPECT_NE(failure->text.find(expand(c.says)), std::string::npos) << failure->text;
            } else {
                EXPECT_EQ(error, c.error) << errnoText(error);
            }
            for (const Link& link : c.links) {
                EXPECT_TRUE(fs::is_symlink(scratch / link.name)) << link.name;
                EXPECT_EQ(fs::read_symlink(scratch / link.name), expand(link.target));
            }
            if (c.file.empty()) {
                EXPECT_EQ(scratch.read("real/DROP"), "old");
                EXPECT_EQ(scratch.read("real/sub/DROP"), "old");
                EXPECT_FALSE(fs::exists(scratch / "real/NEW"));
            }
            // No temporary file left anywhere, nothing made but the file.
            for (const char* folder : {"bbs", "open", "real", "real/sub"}) {
                for (const std::string& name : listing(scratch / folder)) {
                    EXPECT_NE(name.front(), '.') << folder << "/" << name;
                }
            }
            EXPECT_EQ(listing(scratch / "real"),
                      (c.file == "real/NEW" ? std::set<std::string>{"DROP", "NEW", "sub"}
                                            : std::set<std::string>{"DROP", "sub"}));
            lock.release();
            for (const Folder& folder : c.folders) {
                ::chmod((scratch / folder.name).c_str(), 0700);
            }
        }
    }
}

// A FIFO or a socket at a file's name is no file to lock, read or replace:
// refused at once, never waited on, left as it was.
TEST_F(HostFilesTest, AFifoIsNoFileAndNothingWaitsForIt) {
    ASSERT_EQ(::mkfifo(path("FIFO").c_str(), 0600), 0);
    FileLock lock;
    std::optional<FileFailure> failure = replace(lock, path("FIFO"), "new");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, notAFileError);
    EXPECT_EQ(failure->text, path("FIFO") + " is not a file");
    EXPECT_FALSE(lock.held());
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC}) {
        EXPECT_EQ(openFileToWrite(path("FIFO"), flags), -1);
        EXPECT_EQ(errno, notAFileError);
    }
    EXPECT_EQ(openFileToRead(path("FIFO")), -1);
    EXPECT_EQ(errno, notAFileError);
    EXPECT_EQ(openFileToRead(dir.path().string()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(fs::status(path("FIFO")).type(), fs::file_type::fifo);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"FIFO"});
}

// Runs in a child: file writes past `bytes` fail (with EFBIG, not a signal).
void limitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs in a child: no descriptor can be opened any more, until
// freeDescriptors.
void useUpDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    int next = ::dup(0);
    ::close(next);
    limit.rlim_cur = static_cast<rlim_t>(next);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void freeDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(HostFilesTest, AFailedReplacementLeavesTheFileAsItWas) {
    const std::string bbsRecord = "the BBS's record, as it wrote it";
    const std::string newRecord(1453, 'n');
    struct Case {
        const char* what;
        bool fileExists;
        std::function<void()> beforeStage;   // in the child, with the lock held
        std::function<void()> beforeCommit;  // in the child, once staged
        int error;
        std::string text;  // in the failure's sentence
        std::string left;  // what the file holds afterwards
    } cases[] = {
        {"writes stop at 1024 bytes", true, [] { limitFileSize(1024); }, [] {}, EFBIG,
         "cannot write", bbsRecord},
        {"no byte may be written", true, [] { limitFileSize(0); }, [] {}, EFBIG, "cannot write",
         bbsRecord},
        {"no descriptor for the temporary file", true, useUpDescriptors, [] {}, EMFILE,
         "cannot create a temporary file", bbsRecord},
        {"another process made the missing file meanwhile", false, [] {},
         [this] { dir.write("NODE.DAT", "theirs"); }, EEXIST, "cannot create", "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "NODE.DAT");
        if (c.fileExists) {
            dir.write("NODE.DAT", bbsRecord);
        }
        ChildProcess child([&](ChildReport& report) {
            FileLock lock;
            std::optional<FileFailure> failure = lock.acquire(path("NODE.DAT"), machine.wiring);
            FileReplacer replacer;
            if (!failure) {
                c.beforeStage();
                failure = replacer.stage(lock, newRecord);
            }
            if (!failure) {
                c.beforeCommit();
                failure = replacer.commit();
            }
            // What the folder holds right at the failure, with the
            // FileReplacer still there: the door ends the program at once.
            freeDescriptors();
            for (const std::string& name : listing(dir.path())) {
                report.say("[" + name + "]");
            }
            report.say(failureText(failure));
            return failure ? failure->error : 0;
        });
        EXPECT_EQ(child.wait(), c.error) << child.report();
        EXPECT_NE(child.report().find(c.text), std::string::npos) << child.report();
        EXPECT_EQ(child.report().rfind("[NODE.DAT]", 0), 0u) << child.report();
        EXPECT_EQ(child.report().find("]["), std::string::npos)
            << "no temporary file is left: " << child.report();
        EXPECT_EQ(dir.read("NODE.DAT"), c.left);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"NODE.DAT"});
    }
}

// --- The lock ------------------------------------------------------------------

TEST_F(HostFilesTest, AHeldLockIsWaitedForInSleepsThenGivenUp) {
    dir.write("WALL.DAT", "x");
    FileLock holder;
    ASSERT_FALSE(holder.acquire(path("WALL.DAT"), machine.wiring));
    std::vector<unsigned> waits;
    machine.wiring.onWait = [&](unsigned ms) { waits.push_back(ms); };

    FileLock waiter;
    std::optional<FileFailure> failure = waiter.acquire(path("WALL.DAT"), machine.wiring);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
    EXPECT_NE(failure->text.find(path("WALL.DAT") + " is still locked"), std::string::npos)
        << failure->text;
    EXPECT_FALSE(waiter.held());
    EXPECT_EQ(waits, std::vector<unsigned>(lockWaitMs / lockLookMs, lockLookMs));
    FileReplacer replacer;
    failure = replacer.stage(waiter, "changed without the lock");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, EBADF);
    EXPECT_EQ(dir.read("WALL.DAT"), "x");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"WALL.DAT"});

    // The holder lets go during the third wait: the next try takes the lock.
    waits.clear();
    machine.wiring.onWait = [&](unsigned ms) {
        waits.push_back(ms);
        if (waits.size() == 3) {
            holder.release();
        }
    };
    EXPECT_EQ(failureText(waiter.acquire(path("WALL.DAT"), machine.wiring)), "no failure");
    EXPECT_TRUE(waiter.held());
    EXPECT_EQ(waits.size(), 3u);
}

// --- The kernel's wait ---------------------------------------------------------

// A second open of a file in this process: its lock is another holder's.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~HeldLock() { letGo(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void letGo() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
    bool held_ = false;
};

// A process holds the lock and lets go a moment later: the host's wait has
// it then and not before, whatever the bound left.
TEST_F(HostFilesTest, TheHostsWaitHasTheLockWhenItsHolderLetsGo) {
    dir.write("WALL.DAT", "x");
    const std::string letGo = path("LET-GO");
    ChildProcess holder([&](ChildReport& report) {
        HeldLock lock(path("WALL.DAT"));
        if (!lock.held()) {
            return 1;
        }
        report.say("held");
        ::usleep(100000);
        const int mark = ::open(letGo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::close(mark);
        return 0;  // the lock goes as the process ends
    });
    ASSERT_TRUE(holder.waitForReport("held")) << holder.report();
    const int fd = ::open(path("WALL.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lockOpenFile(fd, hostLockWaiting(), LockWait::endsAtHangUp, lockWaitMs), 0);
    EXPECT_TRUE(fs::exists(letGo)) << "the lock was had while its holder held it";
    EXPECT_EQ(holder.wait(), 0) << holder.report();
    ::close(fd);
}

// A lock held all through the bound: the wait ends at the bound, not before
// it, with the lock still another's.
TEST_F(HostFilesTest, TheHostsWaitEndsAtItsBound) {
    dir.write("WALL.DAT", "x");
    HeldLock other(path("WALL.DAT"));
    ASSERT_TRUE(other.held());
    const int fd = ::open(path("WALL.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (unsigned boundMs : {0u, 1u, 50u}) {
        SCOPED_TRACE(boundMs);
        const std::int64_t start = monotonicMs();
        EXPECT_EQ(lockOpenFile(fd, hostLockWaiting(), LockWait::endsAtHangUp, boundMs),
                  EWOULDBLOCK);
        EXPECT_GE(monotonicMs() - start, boundMs);
        unsigned waited = 0;
        EXPECT_EQ(hostLockWaiting().lockWithin(fd, boundMs, true, waited), EWOULDBLOCK)
            << "the host knows of no hang-up";
        EXPECT_GE(waited, boundMs);
    }
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

int foreignSignals = 0;
void countForeignSignal(int) { ++foreignSignals; }

// The wait's timer is the waiting thread's own: a thread blocked in a read
// meanwhile is never interrupted, and another signal that interrupts the
// wait (one whose handler does not restart calls) does not end it.
TEST_F(HostFilesTest, TheHostsWaitDisturbsNoOtherThreadAndOutlastsOtherSignals) {
    dir.write("WALL.DAT", "x");
    HeldLock other(path("WALL.DAT"));
    ASSERT_TRUE(other.held());
    const int fd = ::open(path("WALL.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int line[2];
    ASSERT_EQ(::pipe2(line, O_CLOEXEC), 0);
    std::atomic<int> interruptedReads{0};
    std::thread reader([&] {
        char c = 0;
        while (::read(line[0], &c, 1) < 0 && errno == EINTR) {
            ++interruptedReads;
        }
    });
    struct sigaction foreign {};
    foreign.sa_handler = countForeignSignal;
    sigemptyset(&foreign.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &foreign, &before), 0);
    foreignSignals = 0;

    // Timed out, again and again, its timer firing on past its bound.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(blockingLock(fd, 5), EWOULDBLOCK);
    }
    // Interrupted by another signal, then let go: the wait has the lock.
    std::atomic<bool> letGo{false};
    const pthread_t waiter = ::pthread_self();
    std::thread holder([&] {
        ::usleep(30000);
        ::pthread_kill(waiter, SIGUSR2);
        ::usleep(30000);
        letGo = true;
        other.letGo();
    });
    EXPECT_EQ(blockingLock(fd, lockWaitMs), 0);
    EXPECT_TRUE(letGo);
    holder.join();
    EXPECT_EQ(foreignSignals, 1);
    ::sigaction(SIGUSR2, &before, nullptr);

    ASSERT_EQ(::write(line[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(interruptedReads, 0);
    ::close(line[0]);
    ::close(line[1]);
    ::close(fd);
}

// The door's wait (Wiring's own lockWithin): the kernel's lock between looks
// at the host's edges. A look that finds a hang-up ends a wait that is to
// end at one; a wait that outlasts a hang-up never asks, and ends at its
// bound; a lock let go between looks is had at once.
TEST_F(HostFilesTest, TheDoorsWaitLooksForAHangUpBetweenTheKernelsWaits) {
    struct LookingWiring : TestWiring {
        int looks = 0;
        int hangUpAtLook = 0;
        bool askedForHangUp = false;
        void wait(unsigned) override { ++looks; }
        bool waitUnlessHungUp(unsigned) override {
            askedForHangUp = true;
            return ++looks == hangUpAtLook || (hangUpAtLook > 0 && looks > hangUpAtLook);
        }
        int lockWithin(int fd, unsigned ms, bool untilHangUp, unsigned& waitedMs) override {
            // The host's wait that every wiring has, not the test wiring's.
            // NOLINTNEXTLINE(bugprone-parent-virtual-call)
            return Wiring::lockWithin(fd, ms, untilHangUp, waitedMs);
        }
    };
    dir.write("WALL.DAT", "x");
    auto other = std::make_unique<HeldLock>(path("WALL.DAT"));
    ASSERT_TRUE(other->held());
    const int fd = ::open(path("WALL.DAT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    LookingWiring hangsUp;
    hangsUp.hangUpAtLook = 3;
    unsigned waited = 0;
    EXPECT_EQ(hangsUp.lockWithin(fd, lockWaitMs, true, waited), lockWaitHungUp);
    EXPECT_EQ(hangsUp.looks, 3);
    EXPECT_GE(waited, 2 * lockLookMs);

    LookingWiring outlasts;
    outlasts.hangUpAtLook = 1;
    EXPECT_EQ(outlasts.lockWithin(fd, 5 * lockLookMs, false, waited), EWOULDBLOCK);
    EXPECT_FALSE(outlasts.askedForHangUp);
    EXPECT_GE(outlasts.looks, 5);
    EXPECT_EQ(waited, 5 * lockLookMs);

    LookingWiring lets;
    std::thread holder([&] {
        ::usleep(50000);
        other.reset();
    });
    EXPECT_EQ(lets.lockWithin(fd, lockWaitMs, true, waited), 0);
    holder.join();
    EXPECT_LT(waited, lockWaitMs);
    ::close(fd);
}

TEST_F(HostFilesTest, TheLockStaysWithTheFileAcrossItsReplacement) {
    dir.write("WALL.DAT", "first");
    std::string wall = path("WALL.DAT");
    FileLock holder;
    ASSERT_FALSE(holder.acquire(wall, machine.wiring));

    // A second process waits for the lock on the file it opened; meanwhile
    // the holder puts a new file in its place. The old file's lock is free
    // then, but the lock to be had is the new file's, and the holder has it.
    bool replaced = false;
    machine.wiring.onWait = [&](unsigned) {
        if (!replaced) {
            replaced = true;
            FileReplacer replacer;
            EXPECT_FALSE(replacer.stage(holder, "second"));
            EXPECT_FALSE(replacer.commit());
        }
    };
    FileLock waiter;
    std::optional<FileFailure> failure = waiter.acquire(wall, machine.wiring);
    EXPECT_TRUE(replaced);
    ASSERT_TRUE(failure.has_value()) << "the waiter got in beside the holder";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
    EXPECT_EQ(dir.read("WALL.DAT"), "second");

    // So does a process that opens the new file only now.
    machine.wiring.onWait = nullptr;
    FileLock late;
    failure = late.acquire(wall, machine.wiring);
    ASSERT_TRUE(failure.has_value()) << "a newcomer got in beside the holder";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);

    std::int64_t clock = machine.wiring.clockMs;
    holder.release();
    EXPECT_EQ(failureText(late.acquire(wall, machine.wiring)), "no failure");
    EXPECT_EQ(machine.wiring.clockMs, clock) << "a free lock is taken without a wait";
}

TEST_F(HostFilesTest, AHolderKilledWithSigkillLeavesNoLockAndTheFileWhole) {
    dir.write("WALL.DAT", "kept");
    std::string wall = path("WALL.DAT");
    // Killed between writing its new content and renaming it into place.
    ChildProcess holder([&](ChildReport& report) {
        FileLock lock;
        FileReplacer replacer;
        if (lock.acquire(wall, machine.wiring) || replacer.stage(lock, "half-done change")) {
            return 1;
        }
        report.say("staged");
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.waitForReport("staged")) << holder.report();
    FileLock next;
    std::optional<FileFailure> failure = next.acquire(wall, machine.wiring);
    ASSERT_TRUE(failure.has_value()) << "the child holds the lock";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);

    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    std::int64_t clock = machine.wiring.clockMs;
    EXPECT_EQ(failureText(next.acquire(wall, machine.wiring)), "no failure");
    EXPECT_EQ(machine.wiring.clockMs, clock) << "a free lock is taken without a wait";
    EXPECT_EQ(dir.read("WALL.DAT"), "kept");

    // The dead holder's temporary file stays, under a name that no lookup of
    // the file takes for it.
    std::set<std::string> names = listing(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names.begin()->rfind(".WALL.DAT.", 0), 0u) << *names.begin();
    EXPECT_EQ(findNameIgnoringCase(dir.path().string(), "wall.dat"), "WALL.DAT");
    EXPECT_EQ(hostPath("C:\\Wall.Dat"), wall);
}

// The temporary files that writers killed in the middle of a replacement
// left beside WALL.DAT go at its next replacement; one another process is
// writing (it holds its lock) stays, and so does every other name in the
// folder: another file's temporary files, names near the pattern, a link
// and a FIFO of the pattern's name, and the files themselves.
TEST_F(HostFilesTest, TheNextReplacementRemovesOnlyTheFilesOwnDeadTemporaries) {
    dir.write("WALL.DAT", "old wall");
    dir.write("NODE.DAT", "node");
    const std::vector<std::string> dead = {".WALL.DAT.0123abcd", ".WALL.DAT.ffffffff"};
    for (const std::string& name : dead) {
        dir.write(name, "a killed writer's wall");
    }
    const std::string held = ".WALL.DAT.89abcdef";
    const std::set<std::string> others = {
        "NODE.DAT",
        ".NODE.DAT.0123abcd",   // another file's
        ".wall.dat.0123abcd",   // another file's, on a host that tells case
        ".WALL.DAT.0123abc",    // seven digits
        ".WALL.DAT.0123abcde",  // nine
        ".WALL.DAT.0123ABCD",   // digits the writer never gives
        "WALL.DAT.0123abcd",    // no dot in front
        ".WALL.DAT.0123abcd~",  // a backup of one
        ".WALL.DAT.deadbeef",   // a link of the pattern's name
        ".WALL.DAT.feedface",   // a FIFO of it
    };
    for (const std::string& name : others) {
        if (name == ".WALL.DAT.deadbeef") {
            fs::create_symlink("NODE.DAT", dir / name);
        } else if (name == ".WALL.DAT.feedface") {
            ASSERT_EQ(::mkfifo(path(name).c_str(), 0666), 0);
        } else if (name != "NODE.DAT") {
            dir.write(name, "not a dead writer's");
        }
    }
    // Another process in the middle of writing its temporary file.
    dir.write(held, "another node's wall");
    ChildProcess writer([&](ChildReport& report) {
        int fd = ::open(path(held).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return 1;
        }
        report.say("writing");
        ::pause();
        return 0;
    });
    ASSERT_TRUE(writer.waitForReport("writing")) << writer.report();

    FileLock lock;
    EXPECT_EQ(failureText(replace(lock, path("WALL.DAT"), "new wall")), "no failure");
    EXPECT_EQ(dir.read("WALL.DAT"), "new wall");
    std::set<std::string> expected = others;
    expected.insert({"WALL.DAT", held});
    EXPECT_EQ(listing(dir.path()), expected);
    EXPECT_EQ(dir.read(held), "another node's wall");
    EXPECT_EQ(dir.read("NODE.DAT"), "node");
    EXPECT_EQ(fs::symlink_status(dir / ".WALL.DAT.feedface").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(dir / ".WALL.DAT.deadbeef"));

    // Its writer gone, the next replacement takes it too.
    writer.kill(SIGKILL);
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    FileReplacer replacer;
    EXPECT_EQ(failureText(replacer.stage(lock, "newer wall")), "no failure");
    EXPECT_EQ(failureText(replacer.commit()), "no failure");
    expected.erase(held);
    EXPECT_EQ(listing(dir.path()), expected);
    EXPECT_EQ(dir.read("WALL.DAT"), "newer wall");
}

// A lock the file system refuses (ENOLCK, as NFS without its lock service
// gives) fails acquire with that error; openWithoutLock then lets the file
// be replaced all the same, its mode kept, and sweeps nothing: with no lock
// to tell, a temporary file may be another writer's.
TEST_F(HostFilesTest, AFileOpenedWithoutItsLockIsReplacedWholeAndSweepsNothing) {
    dir.write("SXDOOR.1", "the BBS's record");
    ::chmod(path("SXDOOR.1").c_str(), 0640);
    dir.write(".SXDOOR.1.0123abcd", "a killed writer's record");
    FileLock lock;
    EXPECT_EQ(failureText(lock.openWithoutLock(path("SXDOOR.1"))), "no failure");
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(lock.lockless());
    FileReplacer replacer;
    EXPECT_EQ(failureText(replacer.stage(lock, "the door's record")), "no failure");
    EXPECT_EQ(failureText(replacer.commit()), "no failure");
    EXPECT_EQ(dir.read("SXDOOR.1"), "the door's record");
    EXPECT_EQ(fs::status(dir / "SXDOOR.1").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"SXDOOR.1", ".SXDOOR.1.0123abcd"}));

    lock.release();
    EXPECT_FALSE(lock.lockless());
    fs::remove(dir / "SXDOOR.1");
    EXPECT_EQ(failureText(lock.openWithoutLock(path("SXDOOR.1"))), "no failure");
    EXPECT_EQ(failureText(replacer.stage(lock, "made anew")), "no failure");
    EXPECT_EQ(failureText(replacer.commit()), "no failure");
    EXPECT_EQ(dir.read("SXDOOR.1"), "made anew");

    fs::remove(dir / "SXDOOR.1");
    fs::create_directory(dir / "SXDOOR.1");
    std::optional<FileFailure> failure = lock.openWithoutLock(path("SXDOOR.1"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, EISDIR);
    EXPECT_FALSE(lock.held());
}

}  // namespace
