// The sysop tools' command lines, each read from one table: the tool's
// options, its commands and each command's operands. The table also gives the
// tool's --help, and its name the --version, so that what a tool accepts and
// what its help says are written once.
//
// An argument that starts with "--" is an option, up to a "--" of its own
// that ends the options; "-h" is --help. Every other argument is an operand:
// with commands, the first names the command. An option that takes a value
// has it after "=" (--door-dir=FOLDER) or as the argument after it
// (--door-dir FOLDER), as getopt_long reads long options. Every fault is
// found and said, one line each; --help and --version, wherever they come,
// are done instead of anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The exit status of every tool for a command line it refuses: EX_USAGE of
// <sysexits.h>, which no run-time error number of the door's (2 to 106) nor
// any other exit status of a tool's equals.
constexpr int wrongCommandLineExit = 64;

enum class OptionValue : std::uint8_t {
    none,      // a flag: --stdio; a value after "=" is refused
    required,  // --door-dir=FOLDER or --door-dir FOLDER
    // Only after "=", so that the next argument stays an operand: --utf8 or
    // --utf8=auto.
    attached,
};

struct CommandLineOption {
    std::string name;  // with its dashes: "--door-dir"
    OptionValue value = OptionValue::none;
    // The value's form, in the messages and the help: "FOLDER".
    std::string placeholder;
    // Stores what the option gives and says what is wrong with it, or gives
    // empty. The value is nothing for a flag, and for an attached value
    // when the option comes without "=".
    std::function<std::string(std::optional<std::string_view> value)> take;
    // The option in the help; lines after the first line up beneath it.
    // Empty: not listed.
    std::string help;
    // Where the help lists this option and those after it under a heading
    // of their own ("SXDOOR.NODE fields:").
    std::string heading;
};

struct CommandOperand {
    std::string name;     // "LINE"
    std::string missing;  // the fault when it is not given
};

struct ToolCommand {
    std::string name;  // "delete"; empty for a tool that has no commands
    // What follows the command's name in the help's usage lines.
    std::string synopsis;
    std::vector<CommandOperand> operands;
    // Said after "unexpected argument "X"" for an operand too many.
    std::string extraHint;
    // Takes the operands given, at most operands.size() of them and fewer
    // when some are missing (the kit says which), and adds a fault for each
    // thing wrong: with them, or with the options given for this command.
    std::function<void(const std::vector<std::string>& operands, std::vector<std::string>& faults)>
        take;
};

struct CommandLineTool {
    std::string name;  // "kzd-dezi-wall"
    std::vector<CommandLineOption> options;
    // A tool without commands has one, without a name. One with commands
    // also takes "help" as --help.
    std::vector<ToolCommand> commands;
    // The command run when none is named; empty where one must be.
    std::string defaultCommand;
    // An unknown option is named in quotes, each byte visible; the node
    // tool, whose options are its fields' names, names one as typed.
    bool quotesUnknownOptions = true;
    // The help: the usage lines, then `about`, the options, and `details`.
    std::string about;
    std::string details;
};

// Entries as a tool's table writes them.
// A flag: `set` is called when the option is given.
CommandLineOption flagOption(std::string name, std::function<void()> set, std::string help);
// An option with a value after "=" or as the next argument.
CommandLineOption valueOption(std::string name, std::string placeholder,
                              std::function<std::string(std::string_view value)> take,
                              std::string help);
// An option whose value, if any, comes only after "=".
CommandLineOption attachedOption(
    std::string name, std::string placeholder,
    std::function<std::string(std::optional<std::string_view> value)> take, std::string help);
ToolCommand toolCommand(
    std::string name, std::string synopsis, std::vector<CommandOperand> operands,
    std::function<void(const std::vector<std::string>& operands, std::vector<std::string>& faults)>
        take);

struct CommandLineReading {
    enum class Outcome : std::uint8_t { run, help, version };

    Outcome outcome = Outcome::run;
    const ToolCommand* command = nullptr;  // set for run when a command was found
    std::vector<std::string> faults;       // one sentence each, in the order found
};

// Reads the arguments after the program's name through the tool's table,
// each option's and each command's take storing what it gives. The options
// come first, in order; then a missing or unknown command is said first of
// all, and the command's own faults and its missing or extra operands last.
CommandLineReading readCommandLine(const CommandLineTool& tool,
                                   const std::vector<std::string>& arguments);
// The reading points into the table: a table that goes before it would
// leave it pointing nowhere.
CommandLineReading readCommandLine(CommandLineTool&& tool,
                                   const std::vector<std::string>& arguments) = delete;

// The help, from the table.
std::string helpText(const CommandLineTool& tool);
// "kzd-dezi-wall 1.0", a line.
std::string versionText(std::string_view toolName);
// Each fault as "TOOL: fault", then the footer "Try 'TOOL --help'.".
std::string faultReport(std::string_view toolName, const std::vector<std::string>& faults);
std::string tryHelpLine(std::string_view toolName);
// "--door-dir needs a value: --door-dir=FOLDER or --door-dir FOLDER".
std::string missingValueFault(std::string_view name, std::string_view placeholder);

// The name in `names` that `name` was meant to be: the same but for its
// letters' case. Nothing when no name is.
std::optional<std::string> meantName(std::string_view name, const std::vector<std::string>& names);

// A decimal number from `lowest` to `highest` (both 0 or more), in digits
// alone (no sign, no blank) and no more of them than `highest` has: where 11
// is the highest, "01" is 1 and "001" is refused.
std::optional<int> parseDecimal(std::string_view text, int lowest, int highest);
// The number an operand gives, or nothing after adding the fault
// "WHAT "TEXT" is not a number from LOWEST to HIGHEST".
std::optional<int> takeDecimal(std::string_view what, std::string_view text, int lowest,
                               int highest, std::vector<std::string>& faults);
// A node number operand, as takeDecimal reads it, within the door's nodes.
std::optional<int> takeNodeNumber(std::string_view text, std::vector<std::string>& faults);
