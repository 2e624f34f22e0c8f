// Files on the host: the case-blind name lookup that the door and the tool
// share, and the lock and the atomic replace of shared files.
#include "platform/host_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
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
    static std::optional<FileFailure> replace(FileLock& lock, const std::string& path,
                                              std::string_view bytes) {
        std::optional<FileFailure> failure = lock.acquire(path);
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

TEST_F(HostFilesTest, ReplacementGoesThroughSymlinksAndLeavesThemLinks) {
    struct Case {
        const char* what;
        // name -> link target, made in this order under the test folder
        std::vector<std::pair<std::string, std::string>> links;
        std::string file;  // where the content lands
        bool fileExists;
    } cases[] = {
        {"absolute link", {{"bbs/DROP", "{dir}/real/DROP"}}, "real/DROP", true},
        {"chain of relative links",
         {{"bbs/DROP", "HOP"}, {"bbs/HOP", "../real/sub/DROP"}},
         "real/sub/DROP",
         true},
        {"link to a file still to be made", {{"bbs/DROP", "../real/NEW"}}, "real/NEW", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        fs::create_directories(scratch / "bbs");
        fs::create_directories((scratch / c.file).parent_path());
        if (c.fileExists) {
            scratch.write(c.file, "old");
        }
        std::set<std::string> fileFolderBefore = listing((scratch / c.file).parent_path());
        for (auto [name, target] : c.links) {
            if (target.rfind("{dir}", 0) == 0) {
                target = scratch.path().string() + target.substr(5);
            }
            fs::create_symlink(target, scratch / name);
        }

        FileLock lock;
        EXPECT_EQ(failureText(replace(lock, (scratch / "bbs/DROP").string(), "new")), "no failure");
        EXPECT_TRUE(fs::equivalent(lock.path(), scratch / c.file)) << lock.path();
        EXPECT_EQ(scratch.read(c.file), "new");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scratch / c.file)));
        for (const auto& [name, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(scratch / name)) << name;
        }
        fileFolderBefore.insert((scratch / c.file).filename().string());
        EXPECT_EQ(listing((scratch / c.file).parent_path()), fileFolderBefore);
    }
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
            std::optional<FileFailure> failure = lock.acquire(path("NODE.DAT"));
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
    ASSERT_FALSE(holder.acquire(path("WALL.DAT")));
    std::vector<unsigned> waits;
    machine.wiring.onWait = [&](unsigned ms) { waits.push_back(ms); };

    FileLock waiter;
    std::optional<FileFailure> failure = waiter.acquire(path("WALL.DAT"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
    EXPECT_NE(failure->text.find(path("WALL.DAT") + " is still locked"), std::string::npos)
        << failure->text;
    EXPECT_FALSE(waiter.held());
    EXPECT_EQ(waits, std::vector<unsigned>(lockWaitMs / lockRetryMs, lockRetryMs));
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
    EXPECT_EQ(failureText(waiter.acquire(path("WALL.DAT"))), "no failure");
    EXPECT_TRUE(waiter.held());
    EXPECT_EQ(waits.size(), 3u);
}

TEST_F(HostFilesTest, TheLockStaysWithTheFileAcrossItsReplacement) {
    dir.write("WALL.DAT", "first");
    std::string wall = path("WALL.DAT");
    FileLock holder;
    ASSERT_FALSE(holder.acquire(wall));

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
    std::optional<FileFailure> failure = waiter.acquire(wall);
    EXPECT_TRUE(replaced);
    ASSERT_TRUE(failure.has_value()) << "the waiter got in beside the holder";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
    EXPECT_EQ(dir.read("WALL.DAT"), "second");

    // So does a process that opens the new file only now.
    machine.wiring.onWait = nullptr;
    FileLock late;
    failure = late.acquire(wall);
    ASSERT_TRUE(failure.has_value()) << "a newcomer got in beside the holder";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);

    std::int64_t clock = machine.wiring.clockMs;
    holder.release();
    EXPECT_EQ(failureText(late.acquire(wall)), "no failure");
    EXPECT_EQ(machine.wiring.clockMs, clock) << "a free lock is taken without a wait";
}

TEST_F(HostFilesTest, AHolderKilledWithSigkillLeavesNoLockAndTheFileWhole) {
    dir.write("WALL.DAT", "kept");
    std::string wall = path("WALL.DAT");
    // Killed between writing its new content and renaming it into place.
    ChildProcess holder([&](ChildReport& report) {
        FileLock lock;
        FileReplacer replacer;
        if (lock.acquire(wall) || replacer.stage(lock, "half-done change")) {
            return 1;
        }
        report.say("staged");
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.waitForReport("staged")) << holder.report();
    FileLock next;
    std::optional<FileFailure> failure = next.acquire(wall);
    ASSERT_TRUE(failure.has_value()) << "the child holds the lock";
    EXPECT_EQ(failure->step, FileFailure::Step::lockWait);

    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    std::int64_t clock = machine.wiring.clockMs;
    EXPECT_EQ(failureText(next.acquire(wall)), "no failure");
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

}  // namespace
