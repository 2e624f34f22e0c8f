// The one writing of a node's CONFIG and SXDOOR files, which the node tool
// and the bridge both use: both files under their locks, both staged before
// either is renamed into place, each keeping what followed its record.
#include "tools/node_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

template <class Record>
std::string bytesOf(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class NodeRecordsWrite : public testing::Test {
protected:
    NodeRecordsWrite() {
        records.config.comPort = 2;
        records.config.captureDir.set("C:\\CAP");
        records.drop.handle.set("Ann");
        records.drop.securityLevel = 40;
        files.config.path = (dir / "CONFIG.3").string();
        files.drop.path = (dir / "SXDOOR.3").string();
    }

    // The lock's waits pass on the bench's virtual clock.
    TestMachine machine;
    TempDir dir;
    NodeRecords records{};
    NodeRecordFiles files;
};

TEST_F(NodeRecordsWrite, CreatesBothFilesOrReplacesThemKeepingTheirTailsAndModes) {
    ASSERT_EQ(writeNodeRecords(files, records, machine.wiring), "");
    EXPECT_EQ(dir.read("CONFIG.3"), bytesOf(records.config));
    EXPECT_EQ(dir.read("SXDOOR.3"), bytesOf(records.drop));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"CONFIG.3", "SXDOOR.3"}));

    // The first write's locks stay held until its caller lets them go.
    files.config.lock.release();
    files.drop.lock.release();
    ::chmod((dir / "SXDOOR.3").c_str(), 0640);
    NodeRecordFiles again;
    again.config.path = files.config.path;
    again.drop.path = files.drop.path;
    again.config.tail = "config's own tail";
    again.drop.tail = std::string("\0\x1A", 2);
    records.drop.securityLevel = 99;
    ASSERT_EQ(writeNodeRecords(again, records, machine.wiring), "");
    EXPECT_EQ(dir.read("CONFIG.3"), bytesOf(records.config) + "config's own tail");
    EXPECT_EQ(dir.read("SXDOOR.3"), bytesOf(records.drop) + std::string("\0\x1A", 2));
    EXPECT_EQ(fs::status(dir / "SXDOOR.3").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"CONFIG.3", "SXDOOR.3"}))
        << "no temporary file is left";
}

// A lock the caller took before reading a file is the one the write keeps,
// and it is still held, on the new file, once the write is done: another
// writer waits until it is let go.
TEST_F(NodeRecordsWrite, TakesTheLocksNotYetHeldAndHoldsThemOnTheNewFiles) {
    dir.write("CONFIG.3", "old config");
    ASSERT_EQ(lockNodeRecordFile(files.config, machine.wiring), "");
    ASSERT_TRUE(files.config.lock.held());
    ASSERT_FALSE(files.drop.lock.held());
    ASSERT_EQ(writeNodeRecords(files, records, machine.wiring), "");
    EXPECT_TRUE(files.config.lock.held());
    EXPECT_TRUE(files.drop.lock.held());

    for (const fs::path& path : {dir / "CONFIG.3", dir / "SXDOOR.3"}) {
        SCOPED_TRACE(path.string());
        FileLock other;
        std::optional<FileFailure> failure = other.acquire(path.string(), machine.wiring);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
    }
    files.config.lock.release();
    files.drop.lock.release();
    FileLock other;
    EXPECT_FALSE(other.acquire((dir / "SXDOOR.3").string(), machine.wiring).has_value());
}

// Anything that stops the write before the renames leaves both files as they
// were: neither is replaced when the other cannot be.
TEST_F(NodeRecordsWrite, AFailureOnEitherFileLeavesBothAsTheyWere) {
    struct Case {
        const char* what;
        std::function<void(NodeRecordFiles&)> setUp;
        std::string message;
    };
    FileLock holder;
    const Case cases[] = {
        {"the drop file locked by another writer all through the wait",
         [this, &holder](NodeRecordFiles& written) {
             ASSERT_FALSE(holder.acquire(written.drop.path, machine.wiring).has_value());
         },
         "SXDOOR.3"},
        {"the drop file's folder missing",
         [this](NodeRecordFiles& written) {
             written.drop.path = (dir / "gone" / "SXDOOR.3").string();
         },
         "gone"},
        {"the drop file a folder",
         [this](NodeRecordFiles& written) {
             fs::create_directory(dir / "folder");
             written.drop.path = (dir / "folder").string();
         },
         "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("CONFIG.3", "old config");
        dir.write("SXDOOR.3", "old drop");
        NodeRecordFiles target;
        target.config.path = (dir / "CONFIG.3").string();
        target.drop.path = (dir / "SXDOOR.3").string();
        c.setUp(target);
        const std::set<std::string> before = listing(dir.path());

        const std::string error = writeNodeRecords(target, records, machine.wiring);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(dir.read("CONFIG.3"), "old config");
        EXPECT_EQ(dir.read("SXDOOR.3"), "old drop");
        EXPECT_EQ(listing(dir.path()), before);
        holder.release();
        fs::remove_all(dir / "folder");
    }
}

}  // namespace
