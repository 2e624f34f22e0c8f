// Every program, asked for its version, gives the project's
// one release number and nothing else.
#include "common/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Version, EveryProgramPrintsTheProjectsRelease) {
    const std::string buildDir = std::getenv("KZD_BUILD_DIR") ? std::getenv("KZD_BUILD_DIR") : "";
    ASSERT_FALSE(buildDir.empty()) << "KZD_BUILD_DIR is not set";
    const struct {
        std::string name;
        std::string program;
    } programs[] = {
        {"kzd-dezi", buildDir + "/app/kzd-dezi"},
        {"kzd-dezi-node", toolProgram("kzd-dezi-node")},
        {"kzd-dezi-wall", toolProgram("kzd-dezi-wall")},
        {"kzd-dezi-console", toolProgram("kzd-dezi-console")},
        {"kzd-dezi-bridge", toolProgram("kzd-dezi-bridge")},
    };
    TempDir scratch;
    for (const auto& [name, program] : programs) {
        SCOPED_TRACE(name);
        // No BBS, no door folder, no terminal: the version needs none.
        const ProgramResult shown = runProgram(program, {"--version"}, scratch.path(),
                                               {.leftOut = {"SYSTEM", "DOOR_"}, .folder = "/"});
        EXPECT_EQ(shown.exitCode, 0);
        EXPECT_EQ(shown.out, name + " " + std::string(kzdVersion) + "\n");
        EXPECT_EQ(shown.err, "");
    }
}

}  // namespace
