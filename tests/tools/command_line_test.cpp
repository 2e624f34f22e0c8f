// The tools' command-line kit on a small tool of its own: how values,
// operands, commands and faults are read from the table, the one decimal
// parser and the door's node numbers.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "doorkit/node_number.h"

namespace {

// What the test tool's table stores.
struct Given {
    std::string command;
    std::string doorDir;
    bool who = false;
    std::string charset = "cp437";
    int line = 0;
    std::string handle;

    std::string summary() const {
        return command + " dir=" + doorDir + " who=" + (who ? "1" : "0") + " charset=" + charset +
               " line=" + std::to_string(line) + " handle=" + handle;
    }
};

// A tool like the wall tool: show by default, delete LINE HANDLE, and a
// command added as one more entry.
CommandLineTool testTool(Given& given) {
    CommandLineTool tool;
    tool.name = "kzd-test";
    tool.defaultCommand = "show";
    tool.about = "Tests the kit.\n";
    tool.details = "Exit status: 0, or 64.\n";
    tool.options = {
        valueOption(
            "--door-dir", "FOLDER",
            [&given](std::string_view value) {
                given.doorDir = std::string(value);
                return std::string();
            },
            "the door folder"),
        flagOption(
            "--who", [&given] { given.who = true; }, "who wrote each line,\nand when"),
        attachedOption(
            "--utf8", "auto",
            [&given](std::optional<std::string_view> value) {
                if (value && *value != "auto") {
                    return "--utf8 takes auto, not " + std::string(*value);
                }
                given.charset = value ? "auto" : "utf8";
                return std::string();
            },
            "UTF-8"),
    };
    tool.options.back().heading = "Character sets:";
    ToolCommand erase = toolCommand(
        "delete", "LINE HANDLE",
        {{"LINE", "delete needs LINE and HANDLE"}, {"HANDLE", "delete needs HANDLE"}},
        [&given](const std::vector<std::string>& operands, std::vector<std::string>& faults) {
            given.command = "delete";
            if (!operands.empty()) {
                given.line = takeDecimal("line", operands[0], 1, 11, faults).value_or(0);
            }
            if (operands.size() == 2) {
                given.handle = operands[1];
            }
        });
    erase.extraHint = " (quote a handle with blanks)";
    auto named = [&given](const std::string& name) {
        return [&given, name](const std::vector<std::string>&, std::vector<std::string>&) {
            given.command = name;
        };
    };
    tool.commands = {
        toolCommand("show", "[--who]", {}, named("show")),
        std::move(erase),
        toolCommand("sync", "[--door-dir=FOLDER]", {}, named("sync")),
    };
    return tool;
}

struct ReadCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> faults;
    std::string given = {};  // Given::summary(), when there are no faults
};

TEST(CommandLineKit, ReadsValuesOperandsAndCommandsAndSaysEachFault) {
    const std::string plain = " who=0 charset=cp437 line=0 handle=";
    auto deleted = [](const std::string& dir, int line, const std::string& handle) {
        return "delete dir=" + dir + " who=0 charset=cp437 line=" + std::to_string(line) +
               " handle=" + handle;
    };
    const ReadCase cases[] = {
        {"nothing: the default command", {}, {}, "show dir=" + plain},
        {"a value after =", {"--door-dir=/d"}, {}, "show dir=/d" + plain},
        {"a value as the next argument", {"--door-dir", "/d"}, {}, "show dir=/d" + plain},
        {"an empty value after =", {"--door-dir="}, {}, "show dir=" + plain},
        {"a next argument that looks like an option is the value",
         {"--door-dir", "--who"},
         {},
         "show dir=--who" + plain},
        {"the value missing at the end",
         {"--door-dir"},
         {"--door-dir needs a value: --door-dir=FOLDER or --door-dir FOLDER"}},
        {"an unknown option the same but for case",
         {"--Door-Dir=/d"},
         {"unknown option \"--Door-Dir\" (did you mean --door-dir?)"}},
        {"an unknown option, its value not quoted",
         {"--colour=red"},
         {"unknown option \"--colour\""}},
        {"--help in the wrong case",
         {"--HELP"},
         {"unknown option \"--HELP\" (did you mean --help?)"}},
        {"a flag with a value", {"--who=yes"}, {"--who takes no value"}},
        {"--help or --version with a value",
         {"--help=all", "--version=1"},
         {"--help takes no value", "--version takes no value"}},
        {"a flag", {"--who"}, {}, "show dir= who=1 charset=cp437 line=0 handle="},
        {"an attached value left out",
         {"--utf8"},
         {},
         "show dir= who=0 charset=utf8 line=0 handle="},
        {"an attached value", {"--utf8=auto"}, {}, "show dir= who=0 charset=auto line=0 handle="},
        {"an attached value is never the next argument",
         {"--utf8", "auto"},
         {"unknown command \"auto\": show, delete or sync"}},
        {"the option's own fault", {"--utf8=yes"}, {"--utf8 takes auto, not yes"}},
        {"an option twice", {"--who", "--who"}, {"--who is given more than once"}},
        {"an option twice with values",
         {"--door-dir=/a", "--door-dir", "/b"},
         {"--door-dir is given more than once"}},
        {"operands", {"delete", "3", "Sysop"}, {}, deleted("", 3, "Sysop")},
        {"options among the operands",
         {"delete", "--door-dir=/d", "3", "Sysop"},
         {},
         deleted("/d", 3, "Sysop")},
        {"-- ends the options", {"delete", "3", "--", "--help"}, {}, deleted("", 3, "--help")},
        {"a single dash starts an operand",
         {"delete", "3", "-Sysop"},
         {},
         deleted("", 3, "-Sysop")},
        {"a command added as a table entry", {"sync", "--door-dir=/d"}, {}, "sync dir=/d" + plain},
        {"no operands", {"delete"}, {"delete needs LINE and HANDLE"}},
        {"one operand short", {"delete", "3"}, {"delete needs HANDLE"}},
        {"an operand too many",
         {"delete", "3", "Sys", "op"},
         {"unexpected argument \"op\" (quote a handle with blanks)"}},
        {"an operand for a command that takes none", {"show", "x"}, {"unexpected argument \"x\""}},
        {"a number out of range",
         {"delete", "12", "a"},
         {"line \"12\" is not a number from 1 to 11"}},
        {"a number with a sign",
         {"delete", "+3", "a"},
         {"line \"+3\" is not a number from 1 to 11"}},
        {"a leading zero within the highest's digits",
         {"delete", "03", "a"},
         {},
         deleted("", 3, "a")},
        {"more digits than the highest has",
         {"delete", "003", "a"},
         {"line \"003\" is not a number from 1 to 11"}},
        {"an unknown command, said first",
         {"--colour", "erase"},
         {"unknown command \"erase\": show, delete or sync", "unknown option \"--colour\""}},
        {"every fault, options first and the operands last",
         {"--who=1", "--colour", "delete", "x"},
         {"--who takes no value", "unknown option \"--colour\"",
          "line \"x\" is not a number from 1 to 11", "delete needs HANDLE"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Given given;
        const CommandLineTool tool = testTool(given);
        const CommandLineReading reading = readCommandLine(tool, c.arguments);
        EXPECT_EQ(reading.outcome, CommandLineReading::Outcome::run);
        EXPECT_EQ(reading.faults, c.faults);
        if (c.faults.empty()) {
            EXPECT_EQ(given.summary(), c.given);
            ASSERT_NE(reading.command, nullptr);
            EXPECT_EQ(reading.command->name, given.command);
        }
    }
}

TEST(CommandLineKit, HelpAndVersionWhereverTheyComeAndWhateverCameBefore) {
    using Outcome = CommandLineReading::Outcome;
    const std::pair<std::vector<std::string>, Outcome> rows[] = {
        {{"--help"}, Outcome::help},
        {{"-h"}, Outcome::help},
        {{"help"}, Outcome::help},
        {{"delete", "3", "--help"}, Outcome::help},
        {{"--colour", "--who=1", "--help"}, Outcome::help},
        {{"--version"}, Outcome::version},
        {{"--colour", "--version", "--help"}, Outcome::version},
        {{"delete", "3", "--", "--help"}, Outcome::run},
        {{"--door-dir", "--help"}, Outcome::run},
    };
    for (const auto& [arguments, outcome] : rows) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        Given given;
        const CommandLineTool tool = testTool(given);
        const CommandLineReading reading = readCommandLine(tool, arguments);
        EXPECT_EQ(reading.outcome, outcome);
        if (outcome != Outcome::run) {
            EXPECT_TRUE(reading.faults.empty());
        }
    }
}

TEST(CommandLineKit, AToolWithoutADefaultCommandOrWithoutCommands) {
    Given given;
    CommandLineTool tool = testTool(given);
    tool.defaultCommand.clear();
    tool.quotesUnknownOptions = false;
    EXPECT_EQ(readCommandLine(tool, {"--Who"}).faults,
              (std::vector<std::string>{"no command given: show, delete or sync",
                                        "unknown option --Who (did you mean --who?)"}));

    std::string path;
    CommandLineTool single;
    single.name = "kzd-single";
    single.commands = {
        toolCommand("", "PATH", {{"PATH", "give PATH"}},
                    [&path](const std::vector<std::string>& operands, std::vector<std::string>&) {
                        path = operands.empty() ? "" : operands[0];
                    })};
    EXPECT_EQ(readCommandLine(single, {}).faults, std::vector<std::string>{"give PATH"});
    const CommandLineReading help = readCommandLine(single, {"help"});
    EXPECT_EQ(help.outcome, CommandLineReading::Outcome::run) << "help is a path here";
    EXPECT_EQ(path, "help");
    EXPECT_EQ(readCommandLine(single, {"a", "b"}).faults,
              std::vector<std::string>{"unexpected argument \"b\""});
}

TEST(CommandLineKit, TheFaultsReportHelpAndVersionText) {
    EXPECT_EQ(faultReport("kzd-test", {"one", "two"}),
              "kzd-test: one\nkzd-test: two\nTry 'kzd-test --help'.\n");
    EXPECT_EQ(versionText("kzd-test"), "kzd-test " + std::string(kzdVersion) + "\n");

    Given given;
    EXPECT_EQ(helpText(testTool(given)),
              "Usage:\n"
              "  kzd-test [show] [--who]\n"
              "  kzd-test delete LINE HANDLE\n"
              "  kzd-test sync [--door-dir=FOLDER]\n"
              "  kzd-test --help | --version\n"
              "\n"
              "Tests the kit.\n"
              "\n"
              "Options:\n"
              "  --door-dir=FOLDER  the door folder\n"
              "  --who              who wrote each line,\n"
              "                     and when\n"
              "\n"
              "Character sets:\n"
              "  --utf8[=auto]      UTF-8\n"
              "\n"
              "Exit status: 0, or 64.\n");
}

TEST(CommandLineKit, TheDecimalParserAndItsRange) {
    struct Row {
        std::string text;
        int lowest;
        int highest;
        std::optional<int> number;
    };
    const Row rows[] = {
        {"1", 1, 255, 1},
        {"255", 1, 255, 255},
        {"256", 1, 255, std::nullopt},
        {"0", 1, 255, std::nullopt},
        {"001", 1, 255, 1},
        {"0001", 1, 255, std::nullopt},
        {"+1", 1, 255, std::nullopt},
        {"-1", 1, 255, std::nullopt},
        {" 1", 1, 255, std::nullopt},
        {"1 ", 1, 255, std::nullopt},
        {"", 1, 255, std::nullopt},
        {"1x", 1, 255, std::nullopt},
        {"99999999999", 1, 255, std::nullopt},
        {"01", 1, 11, 1},
        {"11", 1, 11, 11},
        {"12", 1, 11, std::nullopt},
        {"0", 0, 9, 0},
        {"10", 0, 9, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parseDecimal(row.text, row.lowest, row.highest), row.number)
            << "\"" << row.text << "\" in " << row.lowest << "-" << row.highest;
    }
}

TEST(CommandLineKit, NodeNumbersAreTheDoorKitsAndSaySoWhenWrong) {
    std::vector<std::string> faults;
    EXPECT_EQ(takeNodeNumber("7", faults), 7);
    EXPECT_EQ(takeNodeNumber("255", faults), 255);
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(takeNodeNumber("256", faults), std::nullopt);
    EXPECT_EQ(takeNodeNumber("0", faults), std::nullopt);
    EXPECT_EQ(faults, (std::vector<std::string>{"node \"256\" is not a number from 1 to 255",
                                                "node \"0\" is not a number from 1 to 255"}));
    for (int node : {lowestNode - 1, lowestNode, highestNode, highestNode + 1}) {
        EXPECT_EQ(isNodeNumber(node), node >= 1 && node <= 255) << node;
        faults.clear();
        EXPECT_EQ(takeNodeNumber(std::to_string(node), faults).has_value(), isNodeNumber(node));
    }
    EXPECT_EQ(nodeConfigFileName(7), "CONFIG.7");
    EXPECT_EQ(nodeDropFileName(255), "SXDOOR.255");
}

TEST(CommandLineKit, TheMeantNameDiffersOnlyInCase) {
    const std::vector<std::string> names = {"--handle", "--securityLevel"};
    EXPECT_EQ(meantName("--securitylevel", names), "--securityLevel");
    EXPECT_EQ(meantName("--HANDLE", names), "--handle");
    EXPECT_EQ(meantName("--handel", names), std::nullopt);
    EXPECT_EQ(meantName("--hand", names), std::nullopt);
}

}  // namespace
