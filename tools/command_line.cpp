#include "tools/command_line.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "common/version.h"
#include "doorkit/node_number.h"
#include "tools/quoted_bytes.h"

namespace {

constexpr std::string_view helpOption = "--help";
constexpr std::string_view shortHelpOption = "-h";
constexpr std::string_view versionOption = "--version";
constexpr std::string_view endOfOptions = "--";
constexpr std::string_view helpCommand = "help";

// The help's option list puts each description at this column at most; an
// option too wide for it has its description on the next line.
constexpr std::size_t widestOptionColumn = 34;

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            text += i + 1 == words.size() ? " or " : ", ";
        }
        text += words[i];
    }
    return text;
}

std::vector<std::string> commandNames(const CommandLineTool& tool) {
    std::vector<std::string> names;
    for (const ToolCommand& command : tool.commands) {
        names.push_back(command.name);
    }
    return names;
}

bool hasNamedCommands(const CommandLineTool& tool) {
    return !tool.commands.empty() && !tool.commands.front().name.empty();
}

const ToolCommand* findCommand(const CommandLineTool& tool, std::string_view name) {
    for (const ToolCommand& command : tool.commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string unknownOptionFault(const CommandLineTool& tool, std::string_view name) {
    std::vector<std::string> names = {std::string(helpOption), std::string(versionOption)};
    for (const CommandLineOption& option : tool.options) {
        names.push_back(option.name);
    }
    std::string fault =
        "unknown option " + (tool.quotesUnknownOptions ? quotedBytes(name) : std::string(name));
    if (std::optional<std::string> meant = meantName(name, names)) {
        fault += " (did you mean " + *meant + "?)";
    }
    return fault;
}

// Reads the option at arguments[index], moving `index` onto its value when
// that is the next argument; `given` holds the options read so far.
void readOption(const CommandLineTool& tool, const std::vector<std::string>& arguments,
                std::size_t& index, std::set<std::string>& given,
                std::vector<std::string>& faults) {
    const std::string& argument = arguments[index];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (name == helpOption || name == versionOption) {
        faults.push_back(name + " takes no value");
        return;
    }
    const auto option =
        std::find_if(tool.options.begin(), tool.options.end(),
                     [&](const CommandLineOption& entry) { return entry.name == name; });
    if (option == tool.options.end()) {
        faults.push_back(unknownOptionFault(tool, name));
        return;
    }
    std::optional<std::string> value;
    if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
    }
    if (option->value == OptionValue::none && value) {
        faults.push_back(name + " takes no value");
        return;
    }
    if (option->value == OptionValue::required && !value) {
        if (index + 1 == arguments.size()) {
            faults.push_back(missingValueFault(option->name, option->placeholder));
            return;
        }
        value = arguments[++index];
    }
    if (!given.insert(name).second) {
        faults.push_back(name + " is given more than once");
        return;
    }
    if (std::string fault = option->take(value); !fault.empty()) {
        faults.push_back(fault);
    }
}

// Reads every option, in order, and gathers the operands; gives help or
// version as soon as one is asked for.
std::optional<CommandLineReading::Outcome> readArguments(const CommandLineTool& tool,
                                                         const std::vector<std::string>& arguments,
                                                         std::vector<std::string>& operands,
                                                         std::vector<std::string>& faults) {
    std::set<std::string> given;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const bool anOption =
            !optionsEnded && (argument.starts_with(endOfOptions) || argument == shortHelpOption);
        if (!anOption) {
            operands.push_back(argument);
        } else if (argument == endOfOptions) {
            optionsEnded = true;
        } else if (argument == helpOption || argument == shortHelpOption) {
            return CommandLineReading::Outcome::help;
        } else if (argument == versionOption) {
            return CommandLineReading::Outcome::version;
        } else {
            readOption(tool, arguments, index, given, faults);
        }
    }
    return std::nullopt;
}

// The command the first operand names, which is taken off the operands, or
// the tool's default or only one; nothing after a fault said first of all.
const ToolCommand* namedCommand(const CommandLineTool& tool, std::vector<std::string>& operands,
                                std::vector<std::string>& faults) {
    if (!hasNamedCommands(tool)) {
        return tool.commands.empty() ? nullptr : &tool.commands.front();
    }
    if (operands.empty() && tool.defaultCommand.empty()) {
        faults.insert(faults.begin(), "no command given: " + alternatives(commandNames(tool)));
        return nullptr;
    }
    const std::string name = operands.empty() ? tool.defaultCommand : operands.front();
    const ToolCommand* command = findCommand(tool, name);
    if (!command) {
        faults.insert(faults.begin(), "unknown command " + quotedBytes(name) + ": " +
                                          alternatives(commandNames(tool)));
        return nullptr;
    }
    if (!operands.empty()) {
        operands.erase(operands.begin());
    }
    return command;
}

// Gives the command the operands it takes, then says which is missing or
// which is one too many.
void takeOperands(const ToolCommand& command, const std::vector<std::string>& operands,
                  std::vector<std::string>& faults) {
    const std::size_t wanted = command.operands.size();
    const auto takenCount = static_cast<std::ptrdiff_t>(std::min(wanted, operands.size()));
    const std::vector<std::string> taken(operands.begin(), operands.begin() + takenCount);
    if (command.take) {
        command.take(taken, faults);
    }
    if (operands.size() < wanted) {
        faults.push_back(command.operands[operands.size()].missing);
    } else if (operands.size() > wanted) {
        faults.push_back("unexpected argument " + quotedBytes(operands[wanted]) +
                         command.extraHint);
    }
}

// The option as the help shows it: "--door-dir=FOLDER", "--utf8[=auto]".
std::string optionForm(const CommandLineOption& option) {
    switch (option.value) {
        case OptionValue::none: return option.name;
        case OptionValue::required: return option.name + "=" + option.placeholder;
        case OptionValue::attached: return option.name + "[=" + option.placeholder + "]";
    }
    return option.name;
}

std::string optionList(const CommandLineTool& tool) {
    std::size_t column = 0;
    for (const CommandLineOption& option : tool.options) {
        if (!option.help.empty()) {
            column = std::max(column, 2 + optionForm(option).size() + 2);
        }
    }
    column = std::min(column, widestOptionColumn);
    std::string text;
    bool first = true;
    for (const CommandLineOption& option : tool.options) {
        if (option.help.empty()) {
            continue;
        }
        if (first || !option.heading.empty()) {
            text += first ? "" : "\n";
            text += (option.heading.empty() ? "Options:" : option.heading) + "\n";
            first = false;
        }
        std::string line = "  " + optionForm(option);
        if (line.size() + 2 > column) {
            text += line + "\n";
            line.clear();
        }
        std::string_view help = option.help;
        for (std::size_t start = 0; start <= help.size();) {
            std::size_t end = std::min(help.find('\n', start), help.size());
            line.resize(column, ' ');
            text += line + std::string(help.substr(start, end - start)) + "\n";
            line.clear();
            start = end + 1;
        }
    }
    return text;
}

}  // namespace

CommandLineOption flagOption(std::string name, std::function<void()> set, std::string help) {
    CommandLineOption option;
    option.name = std::move(name);
    option.take = [set = std::move(set)](std::optional<std::string_view>) {
        set();
        return std::string();
    };
    option.help = std::move(help);
    return option;
}

CommandLineOption valueOption(std::string name, std::string placeholder,
                              std::function<std::string(std::string_view value)> take,
                              std::string help) {
    CommandLineOption option;
    option.name = std::move(name);
    option.value = OptionValue::required;
    option.placeholder = std::move(placeholder);
    option.take = [take = std::move(take)](std::optional<std::string_view> value) {
        return take(*value);
    };
    option.help = std::move(help);
    return option;
}

CommandLineOption attachedOption(
    std::string name, std::string placeholder,
    std::function<std::string(std::optional<std::string_view> value)> take, std::string help) {
    CommandLineOption option;
    option.name = std::move(name);
    option.value = OptionValue::attached;
    option.placeholder = std::move(placeholder);
    option.take = std::move(take);
    option.help = std::move(help);
    return option;
}

ToolCommand toolCommand(
    std::string name, std::string synopsis, std::vector<CommandOperand> operands,
    std::function<void(const std::vector<std::string>& operands, std::vector<std::string>& faults)>
        take) {
    ToolCommand command;
    command.name = std::move(name);
    command.synopsis = std::move(synopsis);
    command.operands = std::move(operands);
    command.take = std::move(take);
    return command;
}

CommandLineReading readCommandLine(const CommandLineTool& tool,
                                   const std::vector<std::string>& arguments) {
    CommandLineReading reading;
    std::vector<std::string> operands;
    if (std::optional<CommandLineReading::Outcome> done =
            readArguments(tool, arguments, operands, reading.faults)) {
        return {*done, nullptr, {}};
    }
    if (hasNamedCommands(tool) && !operands.empty() && operands.front() == helpCommand) {
        return {CommandLineReading::Outcome::help, nullptr, {}};
    }
    reading.command = namedCommand(tool, operands, reading.faults);
    if (reading.command) {
        takeOperands(*reading.command, operands, reading.faults);
    }
    return reading;
}

std::string helpText(const CommandLineTool& tool) {
    std::string text = "Usage:\n";
    for (const ToolCommand& command : tool.commands) {
        std::string line = "  " + tool.name;
        if (!command.name.empty()) {
            line += " " +
                    (command.name == tool.defaultCommand ? "[" + command.name + "]" : command.name);
        }
        if (!command.synopsis.empty()) {
            line += " " + command.synopsis;
        }
        text += line + "\n";
    }
    text += "  " + tool.name + " --help | --version\n";
    for (const std::string& part : {tool.about, optionList(tool), tool.details}) {
        if (!part.empty()) {
            text += "\n" + part;
        }
    }
    return text;
}

std::string versionText(std::string_view toolName) {
    return std::string(toolName) + " " + std::string(kzdVersion) + "\n";
}

std::string tryHelpLine(std::string_view toolName) {
    return "Try '" + std::string(toolName) + " --help'.\n";
}

std::string faultReport(std::string_view toolName, const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) {
        text += std::string(toolName) + ": " + fault + "\n";
    }
    return text + tryHelpLine(toolName);
}

std::string missingValueFault(std::string_view name, std::string_view placeholder) {
    const std::string option(name);
    const std::string form(placeholder);
    return option + " needs a value: " + option + "=" + form + " or " + option + " " + form;
}

std::optional<std::string> meantName(std::string_view name, const std::vector<std::string>& names) {
    for (const std::string& candidate : names) {
        if (sameIgnoringCase(candidate, name)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<int> parseDecimal(std::string_view text, int lowest, int highest) {
    const std::size_t mostDigits = std::to_string(highest).size();
    if (text.empty() || text.size() > mostDigits) {
        return std::nullopt;
    }
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    if (number < lowest || number > highest) {
        return std::nullopt;
    }
    return number;
}

std::optional<int> takeDecimal(std::string_view what, std::string_view text, int lowest,
                               int highest, std::vector<std::string>& faults) {
    std::optional<int> number = parseDecimal(text, lowest, highest);
    if (!number) {
        faults.push_back(std::string(what) + " " + quotedBytes(text) + " is not a number from " +
                         std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return number;
}

std::optional<int> takeNodeNumber(std::string_view text, std::vector<std::string>& faults) {
    return takeDecimal("node", text, lowestNode, highestNode, faults);
}
