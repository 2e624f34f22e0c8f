// Files on the host: the case-blind name lookup that the door and the tool
// share.
#include "platform/host_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

class HostFilesTest : public ::testing::Test {
protected:
    HostFilesTest() { machine.wiring.env["DOOR_DRIVE_C"] = dir.path().string(); }

    TempDir dir;
    TestMachine machine;
};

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

}  // namespace
