#include "tools/bridge_command.h"

#include <algorithm>
#include <sstream>

#include "common/version.h"
#include "doorkit/session/door_startup.h"
#include "platform/host/wire_setting.h"
#include "tools/bridge_settings.h"
#include "tools/command_line.h"
#include "tools/quoted_bytes.h"

namespace {

// --utf8's one value; a value as the next argument would be taken for the
// drop file.
constexpr std::string_view detectCharset = "auto";

std::string aboutText() {
    return "Starts the wall door kzd-dezi on node NODE (1-255) for the caller the BBS\n"
           "describes in DROPFILE, a DOOR32.SYS or a DOOR.SYS: the file's name tells which,\n"
           "its letters' case not minded, and a name that does not exist as given is looked\n"
           "for in another case. The bridge writes the node's CONFIG.NODE and SXDOOR.NODE\n"
           "into its work folder, sets SYSTEM to that folder and DOOR_COM1 to the caller's\n"
           "line, and then runs the door in the door's folder in its own place, so that\n"
           "the BBS's signals reach the door and its exit status is the door's.\n"
           "\n"
           "The caller's line: on a DOOR32.SYS telnet line (comm type 2) the socket whose\n"
           "descriptor line 2 names, as fd:N,telnet; on a serial line (comm type 1) that\n"
           "descriptor as fd:N; a local caller (comm type 0, or COM0: in a DOOR.SYS) sits\n"
           "at the node's own screen. --stdio and --connect take the place of the drop\n"
           "file's descriptor; a DOOR.SYS caller who is not local, and a DOOR32.SYS whose\n"
           "line 2 is -1 (or 0 on a telnet line, for a BBS that cannot pass its socket),\n"
           "need one of them. A descriptor is checked to be open before the door starts.\n";
}

std::string detailsText() {
    std::ostringstream text;
    text << "An option's value may also follow it as the next argument (not --utf8's).\n"
            "Relative paths are taken from the folder the bridge starts in. For a local\n"
            "caller, --stdio, --connect, --telnet and --utf8 are not minded.\n"
            "\n"
            "The settings file holds NAME=VALUE lines with kzd-dezi-node's field names and\n"
            "values; blank lines and lines starting with # are skipped, and blanks around\n"
            "a name or a value are not part of it. The location stands where the drop file\n"
            "has none (a DOOR32.SYS never has one). Every field the settings do not name is\n"
            "zero. The fields:\n";
    for (const NodeField& field : nodeFields()) {
        if (!setByBridge(field)) {
            std::string option = "  " + field.name + "=";
            option.resize(std::max<std::size_t>(option.size(), 26), ' ');
            text << option << field.valueDescription << "\n";
        }
    }
    text << "\n"
            "From the drop file: the handle (the real name where there is none), the\n"
            "location (DOOR.SYS), the security level (255 at most), the time left, ANSI or\n"
            "plain, local mode and the baud rate. The lines are read as BBSes write them:\n"
            "CR LF or LF, blanks around values and lines after the last not minded.\n"
            "Control characters are taken out of the handle and the location, and so is\n"
            "the @ of a clear of the screen (@CLS@ is kept as CLS@); text too long for its\n"
            "field is cut to it, and blanks fill the rest of every text field's room.\n"
            "\n"
            "Exit status: the door's own; 64 for a wrong command line; 1 when the bridge\n"
            "stops before the door starts (a drop file it cannot read, a descriptor that\n"
            "is not open, ...), with a message on stderr (and in the --log file) naming\n"
            "the file and line. The door never ends with 1 or 64.\n";
    return text.str();
}

// An option whose value is a path or a setting, which none may leave empty.
CommandLineOption settingOption(std::string name, std::string placeholder,
                                std::optional<std::string>& target, std::string help) {
    const std::string empty = missingValueFault(name, placeholder);
    return valueOption(
        std::move(name), std::move(placeholder),
        [&target, empty](std::string_view value) {
            if (value.empty()) {
                return std::string(empty);  // a copy: the lambda keeps its own for the next use
            }
            target = std::string(value);
            return std::string();
        },
        std::move(help));
}

CommandLineOption setOption(std::string name, bool& target, std::string help) {
    return flagOption(
        std::move(name), [&target] { target = true; }, std::move(help));
}

// The bridge's options, each storing what it gives in `command`.
std::vector<CommandLineOption> bridgeOptions(BridgeCommand& command) {
    return {
        settingOption("--door-dir", "DIR", command.doorDir,
                      "the door's folder, which holds " + std::string(doorWallFile) +
                          "\n(default: the current folder)"),
        settingOption("--work-dir", "DIR", command.workDir,
                      "where CONFIG.NODE and SXDOOR.NODE are written (default:\n" +
                          std::string(defaultWorkFolder) +
                          " in the door's folder), made with mode 0700 when\n"
                          "missing; its absolute path has " +
                          std::to_string(systemDirLimit - 1) +
                          " characters at most, and\n"
                          "it must be this user's, no one else may write in it"),
        settingOption("--settings", "FILE", command.settingsFile,
                      "the sysop's defaults for the node's records\n(default: " +
                          std::string(defaultSettingsName) +
                          " in the door's folder,\nwhen there is one)"),
        settingOption("--door", "PROGRAM", command.doorProgram,
                      "the door's program (default: " + std::string(doorProgramName) +
                          " in this program's\nown folder)"),
        setOption("--stdio", command.stdio, "the caller is on stdin and stdout"),
        settingOption("--connect", "HOST:PORT", command.connect,
                      "the caller's line is a TCP connection to the BBS's\n"
                      "server at HOST:PORT ([v6]:PORT for IPv6)"),
        setOption("--telnet", command.telnet, "the line --stdio or --connect gives speaks telnet"),
        attachedOption(
            "--utf8", std::string(detectCharset),
            [&command](std::optional<std::string_view> value) {
                if (!value) {
                    command.charset = CallerCharset::utf8;
                } else if (*value == detectCharset) {
                    command.charset = CallerCharset::detect;
                } else {
                    return "--utf8 takes no value or \"auto\", not " + quotedBytes(*value) +
                           ": --utf8 for a caller whose terminal uses UTF-8, --utf8=auto for "
                           "the door to ask the caller's terminal";
                }
                return std::string();
            },
            "the caller's terminal uses UTF-8, not code page 437;\n"
            "with =auto the door asks the caller's terminal whether\n"
            "it uses UTF-8 before its first screen, and takes code\n"
            "page 437 when no answer comes"),
        settingOption("--console", "SETTING", command.console,
                      "DOOR_CONSOLE for the door: tty, none, a terminal's path,\n"
                      "socket:PATH or tty+socket:PATH (default: the door's)"),
        settingOption("--log", "FILE", command.logFile,
                      "append the bridge's messages and the door's reports to\n"
                      "FILE as well, each line with the date, the node and the\n"
                      "program (the door's DOOR_LOG)"),
    };
}

// The bridge's command line, each option and the operands storing what they
// give in `command`.
CommandLineTool bridgeCommandLine(BridgeCommand& command) {
    CommandLineTool tool;
    tool.name = std::string(bridgeName);
    tool.about = aboutText();
    tool.details = detailsText();
    tool.options = bridgeOptions(command);
    const std::string missing = "give the drop file and the node number: DROPFILE NODE";
    tool.commands = {toolCommand(
        "", "[OPTION ...] DROPFILE NODE", {{"DROPFILE", missing}, {"NODE", missing}},
        [&command](const std::vector<std::string>& operands, std::vector<std::string>& faults) {
            if (command.stdio && command.connect) {
                faults.push_back("--stdio and --connect name two lines for one caller: give one");
            }
            if (command.connect && command.connect->find(',') != std::string::npos) {
                // A comma would start the wire's options.
                faults.push_back("--connect " + quotedBytes(*command.connect) +
                                 ": HOST:PORT has no comma");
            } else if (command.connect) {
                WireSetting setting;
                std::string problem;
                if (!parseWireSetting("tcp:" + *command.connect, setting, problem)) {
                    faults.push_back("--connect " + quotedBytes(*command.connect) + ": " + problem);
                }
            }
            if (operands.size() == 2) {
                command.dropFile = operands[0];
                command.node = takeNodeNumber(operands[1], faults).value_or(0);
            }
        })};
    return tool;
}

}  // namespace

ParsedBridgeCommand parseBridgeCommand(const std::vector<std::string>& arguments) {
    ParsedBridgeCommand parsed;
    const CommandLineTool tool = bridgeCommandLine(parsed.command);
    CommandLineReading reading = readCommandLine(tool, arguments);
    switch (reading.outcome) {
        case CommandLineReading::Outcome::help: {
            BridgeCommand help;
            help.help = true;
            return {help, {}};
        }
        case CommandLineReading::Outcome::version: {
            BridgeCommand version;
            version.version = true;
            return {version, {}};
        }
        case CommandLineReading::Outcome::run: break;
    }
    for (const std::string& fault : reading.faults) {
        parsed.error += fault + "\n";
    }
    return parsed;
}

std::string bridgeVersion() { return std::string(bridgeName) + " " + std::string(kzdVersion); }

std::string bridgeUsage() {
    BridgeCommand unused;
    return helpText(bridgeCommandLine(unused));
}
