// Every tool refuses a wrong command line the same way: exit status 64
// (EX_USAGE), nothing on stdout, each fault on stderr led by the tool's name
// and then the line that points to --help. A run-time failure of the same
// tool ends with another status, so a script tells the two apart; and each
// tool's --help, made from its table, fits a terminal's 80 columns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int wrongCommandLine = 64;

struct ToolRun {
    std::string tool;
    std::vector<std::string> arguments;
    std::string fault;  // the first line on stderr, after "TOOL: "
};

TEST(WrongCommandLine, EveryToolExitsWith64AndSaysWhyInOneForm) {
    const ToolRun runs[] = {
        {"kzd-dezi-node", {"write", "/bbs", "1", "--bogus=1"}, "unknown option --bogus"},
        {"kzd-dezi-node", {"show", "/bbs", "300"}, "node \"300\" is not a number from 1 to 255"},
        {"kzd-dezi-node", {}, "no command given: write or show"},
        {"kzd-dezi-wall", {"--bogus"}, "unknown option \"--bogus\""},
        {"kzd-dezi-wall", {"delete", "12", "Sysop"}, "line \"12\" is not a number from 1 to 11"},
        {"kzd-dezi-wall",
         {"--door-dir"},
         "--door-dir needs a value: --door-dir=FOLDER or --door-dir FOLDER"},
        {"kzd-dezi-bridge", {"--bogus", "door32.sys", "4"}, "unknown option \"--bogus\""},
        {"kzd-dezi-bridge",
         {"door32.sys"},
         "give the drop file and the node number: DROPFILE NODE"},
        {"kzd-dezi-bridge", {"door32.sys", "0"}, "node \"0\" is not a number from 1 to 255"},
        {"kzd-dezi-console",
         {},
         "give the path of the door's console socket: kzd-dezi-console PATH"},
        {"kzd-dezi-console", {"a", "b"}, "unexpected argument \"b\""},
        {"kzd-dezi-console", {"--Help"}, "unknown option \"--Help\" (did you mean --help?)"},
    };
    TempDir scratch;
    for (const ToolRun& run : runs) {
        SCOPED_TRACE(run.tool + " " + testing::PrintToString(run.arguments));
        const ProgramResult result =
            runProgram(toolProgram(run.tool), run.arguments, scratch.path(),
                       {.leftOut = {"SYSTEM", "DOOR_"}, .folder = scratch.path()});
        EXPECT_EQ(result.exitCode, wrongCommandLine);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with(run.tool + ": " + run.fault + "\n")) << result.err;
        EXPECT_TRUE(result.err.ends_with("\nTry '" + run.tool + " --help'.\n")) << result.err;
    }
}

TEST(WrongCommandLine, ARunTimeFailureEndsWithAnotherStatus) {
    const struct {
        ToolRun run;
        int exitCode;
    } runs[] = {
        // The door's run-time error 2, File not found, for the wall file.
        {{"kzd-dezi-wall", {"show"}, "Runtime error 2: File not found: kzd-dezi.dat"}, 2},
        {{"kzd-dezi-node", {"show", ".", "1", "--drop-dir=."}, "./CONFIG.1 does not exist"}, 1},
        {{"kzd-dezi-bridge", {"door32.sys", "4"}, "cannot read door32.sys"}, 1},
        {{"kzd-dezi-console", {"no-socket"}, "no-socket: no such socket"}, 1},
    };
    TempDir scratch;
    for (const auto& [run, exitCode] : runs) {
        SCOPED_TRACE(run.tool);
        const ProgramResult result =
            runProgram(toolProgram(run.tool), run.arguments, scratch.path(),
                       {.leftOut = {"SYSTEM", "DOOR_"}, .folder = scratch.path()});
        EXPECT_EQ(result.exitCode, exitCode);
        EXPECT_NE(result.exitCode, wrongCommandLine);
        EXPECT_TRUE(result.err.starts_with(run.tool + ": " + run.fault)) << result.err;
        EXPECT_EQ(result.err.find("Try '"), std::string::npos) << result.err;
    }
}

TEST(WrongCommandLine, EveryToolsHelpFitsEightyColumns) {
    TempDir scratch;
    for (const std::string tool :
         {"kzd-dezi-node", "kzd-dezi-wall", "kzd-dezi-bridge", "kzd-dezi-console"}) {
        SCOPED_TRACE(tool);
        const ProgramResult help =
            runProgram(toolProgram(tool), {"--help"}, scratch.path(), {.folder = scratch.path()});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.starts_with("Usage:\n  " + tool + " ")) << help.out;
        EXPECT_NE(help.out.find("  " + tool + " --help | --version\n"), std::string::npos);
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}

}  // namespace
