#include "tools/wall_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>

#include "app/delete_line.h"
#include "app/main_screen.h"
#include "app/wall_file.h"
#include "app/wall_log.h"
#include "doorkit/session/door_session.h"
#include "platform/host/cp437.h"
#include "platform/host/posix_support.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "tools/command_line.h"
#include "tools/quoted_bytes.h"
#include "tools/wall_net.h"

namespace fs = std::filesystem;

namespace {

// The handle's room in the drop record: a longer one would not be the
// handle of any caller.
constexpr std::size_t handleCapacity = sizeof(decltype(DoorDropRecord::handle)::chars);

struct FormatName {
    std::string_view name;
    WallFormat format;
};
constexpr FormatName formatNames[] = {
    {"text", WallFormat::text},
    {"ansi", WallFormat::ansi},
    {"html", WallFormat::html},
};

std::optional<WallFormat> parseFormat(std::string_view name) {
    for (const FormatName& entry : formatNames) {
        if (entry.name == name) {
            return entry.format;
        }
    }
    return std::nullopt;
}

// A byte a terminal takes as a control, not a character. In UTF-8 such a
// byte is always a control character of its own.
bool isControlByte(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The handle typed in UTF-8 as the wall file's code page 437 bytes, or why
// it cannot be one. A character whose byte is below 20h (such as the smiling
// face, 01h, or the left arrow, 1Bh) would reach callers as a control byte,
// so it is refused as a control character is.
std::string checkHandle(const std::string& typed, std::string& handle) {
    if (typed.empty()) {
        return "the handle is empty";
    }
    const std::string quoted = quotedBytes(typed);
    std::optional<std::string> bytes;
    if (std::none_of(typed.begin(), typed.end(), isControlByte)) {
        bytes = cp437::fromUtf8(typed);
        if (!bytes) {
            return "the handle " + quoted +
                   " has a character that code page 437 has not, or is not UTF-8";
        }
    }
    if (!bytes || std::any_of(bytes->begin(), bytes->end(), isControlByte)) {
        return "the handle " + quoted +
               " has a control character, or one whose code page 437 byte is one";
    }
    if (bytes->size() > handleCapacity) {
        return "the handle " + quoted + " is " + std::to_string(bytes->size()) +
               " characters long; a handle has at most " + std::to_string(handleCapacity);
    }
    handle = *bytes;
    return {};
}

constexpr std::string_view aboutText =
    "Works on the wall of a kzd-dezi door folder, the folder that holds kzd-dezi.dat,\n"
    "kzd-dezi.cnf and kzd-dezi.log: the current folder, or the one --door-dir names.\n"
    "An option's value may also be the next argument: --door-dir FOLDER.\n";

constexpr std::string_view detailsText =
    "show prints the eleven wall lines, oldest first, as a caller sees them, in\n"
    "UTF-8 (the door's code page 437 translated).\n"
    "\n"
    "delete deletes wall line LINE (1-11) as the door's delete does: the line reads\n"
    "\"Line Deleted By HANDLE\", its who line becomes anonymous with the date and\n"
    "time of the deletion, and the deleted text is logged in kzd-dezi.log. It waits\n"
    "for a node that is changing the wall, as the nodes wait for each other. HANDLE\n"
    "is yours, up to 30 characters of code page 437: quote one with blanks in it,\n"
    "and put -- before one that starts with two dashes.\n"
    "\n"
    "init makes a new door folder's three files: kzd-dezi.dat, an empty wall;\n"
    "kzd-dezi.cnf, with 255 as the security level needed to delete a line (edit it\n"
    "to suit); and an empty kzd-dezi.log. The folder is made when it is not there\n"
    "(its parent must be). When any of the three is there already, nothing is\n"
    "written.\n"
    "\n"
    "Exit status: 0 when done, 64 for a wrong command line, a folder that is not\n"
    "there, or a door file that init finds there already; a file that cannot be\n"
    "read or written ends the tool with the door's run-time error (\"Runtime error\n"
    "2: File not found: kzd-dezi.dat\") and its number as the exit status: 2 file\n"
    "not found, 5 access denied, 33 the wall still locked after ten seconds, 101\n"
    "disk write error, and so on.\n";

// What the wall tool's command line gives: the command, and whether a
// --format came, which only show takes.
struct WallReading {
    WallCommand command;
    bool formatGiven = false;
};

// The wall tool's options, each storing what it gives in `reading`.
std::vector<CommandLineOption> wallOptions(WallReading& reading) {
    return {
        valueOption(
            "--door-dir", "FOLDER",
            [&reading](std::string_view value) {
                reading.command.doorDir = std::string(value);
                return value.empty() ? std::string("--door-dir names no folder") : std::string();
            },
            "the door folder (default: the current folder)"),
        valueOption(
            "--format", "text|ansi|html",
            [&reading](std::string_view value) {
                std::optional<WallFormat> format = parseFormat(value);
                if (!format) {
                    return "unknown format " + quotedBytes(value) + ": text, ansi or html";
                }
                reading.command.format = *format;
                reading.formatGiven = true;
                return std::string();
            },
            "how show prints the wall:\n"
            "text: the characters alone, the colour codes taken\n"
            "  out (the default)\n"
            "ansi: in colour, with the ANSI sequences the door\n"
            "  sends an ANSI caller; the colours are reset at the\n"
            "  end of each line\n"
            "html: a web page in the PC's colours, the door's\n"
            "  header above the wall, one element per line (class\n"
            "  wall-line or who-line, data-line=1 to 11); it has\n"
            "  no script and loads nothing from elsewhere"),
        flagOption(
            "--who", [&reading] { reading.command.withWho = true; },
            "show each wall line followed by its who line: who\nwrote it, when; a line "
            "from another BBS also\nnames that BBS and its address"),
    };
}

// The wall tool's command line, each option and command storing what it
// gives in `reading`.
CommandLineTool wallCommandLine(WallReading& reading) {
    WallCommand& command = reading.command;
    CommandLineTool tool;
    tool.name = wallToolName;
    tool.defaultCommand = "show";
    tool.about = std::string(aboutText);
    tool.details = std::string(detailsText) + "\n" + wallNetUsage();
    tool.options = wallOptions(reading);
    // Only show takes --format and --who.
    auto showOnlyOptions = [&reading](std::string_view name, std::vector<std::string>& faults) {
        if (reading.formatGiven || reading.command.withWho) {
            faults.push_back(std::string(name) + " takes no --format or --who");
        }
    };
    ToolCommand erase = toolCommand(
        "delete", "LINE HANDLE [--door-dir=FOLDER]",
        {{"LINE", "delete needs the line's number (1-11) and your handle"},
         {"HANDLE", "delete needs your handle after the line's number"}},
        [&command, showOnlyOptions](const std::vector<std::string>& operands,
                                    std::vector<std::string>& faults) {
            command.action = WallCommand::Action::erase;
            showOnlyOptions("delete", faults);
            if (!operands.empty()) {
                command.line =
                    takeDecimal("line", operands[0], 1, wallLineCount, faults).value_or(0);
            }
            if (operands.size() == 2) {
                if (std::string problem = checkHandle(operands[1], command.handle);
                    !problem.empty()) {
                    faults.push_back(problem);
                }
            }
        });
    erase.extraHint = " (quote a handle that has blanks in it)";
    tool.commands = {
        toolCommand("show", "[--door-dir=FOLDER] [--format=text|ansi|html] [--who]", {},
                    [&command](const std::vector<std::string>&, std::vector<std::string>&) {
                        command.action = WallCommand::Action::show;
                    }),
        std::move(erase),
        toolCommand("init", "[--door-dir=FOLDER]", {},
                    [&command, showOnlyOptions](const std::vector<std::string>&,
                                                std::vector<std::string>& faults) {
                        command.action = WallCommand::Action::init;
                        showOnlyOptions("init", faults);
                    }),
        toolCommand("sync", "[--door-dir=FOLDER]", {},
                    [&command, showOnlyOptions](const std::vector<std::string>&,
                                                std::vector<std::string>& faults) {
                        command.action = WallCommand::Action::sync;
                        showOnlyOptions("sync", faults);
                    }),
        toolCommand("net", "[--door-dir=FOLDER]", {},
                    [&command, showOnlyOptions](const std::vector<std::string>&,
                                                std::vector<std::string>& faults) {
                        command.action = WallCommand::Action::net;
                        showOnlyOptions("net", faults);
                    }),
    };
    return tool;
}

}  // namespace

ParsedWallCommand parseWallCommand(const std::vector<std::string>& arguments) {
    WallReading wall;
    const CommandLineTool tool = wallCommandLine(wall);
    CommandLineReading reading = readCommandLine(tool, arguments);
    ParsedWallCommand parsed;
    switch (reading.outcome) {
        case CommandLineReading::Outcome::help:
            parsed.command.action = WallCommand::Action::help;
            return parsed;
        case CommandLineReading::Outcome::version:
            parsed.command.action = WallCommand::Action::version;
            return parsed;
        case CommandLineReading::Outcome::run: break;
    }
    parsed.command = wall.command;
    if (!reading.faults.empty()) {
        parsed.error = faultReport(wallToolName, reading.faults);
    }
    return parsed;
}

std::string wallToolUsage() {
    WallReading unused;
    return helpText(wallCommandLine(unused));
}

namespace {

// What init puts in a new door folder: eleven empty wall lines and their
// eleven empty who lines; the delete level that lets only the sysop's own
// level delete; no log records yet.
struct DoorFile {
    const char* name;
    std::string_view bytes;
};
const std::string emptyWall = [] {
    std::string wall;
    for (int line = 0; line < 2 * wallLineCount; ++line) {
        wall += "\r\n";
    }
    return wall;
}();
constexpr std::string_view initialDeleteLevel = "255\r\n";
const DoorFile newDoorFiles[] = {
    {wallFileName, emptyWall},
    {configFileName, initialDeleteLevel},
    {logFileName, ""},
};

// Makes the three files in the current folder, none of which may be there:
// each is created, never opened through a link or over a file that
// appeared meanwhile. Anything that fails takes back what was made.
int initDoorFolder(const std::string& folder, std::ostream& out, std::ostream& err) {
    std::string present;
    for (const DoorFile& file : newDoorFiles) {
        struct stat st {};
        if (::lstat(file.name, &st) == 0 || errno != ENOENT) {
            present += (present.empty() ? "" : ", ") + std::string(file.name);
        }
    }
    if (!present.empty()) {
        err << wallToolName << ": " << quotedBytes(folder) << " already holds " << present
            << "; init writes nothing over a door's files\n";
        return wrongCommandLineExit;
    }
    std::vector<const char*> made;
    auto takeBack = [&] {
        for (const char* name : made) {
            ::unlink(name);
        }
    };
    for (const DoorFile& file : newDoorFiles) {
        const int fd =
            ::open(file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int reason = errno;
            takeBack();
            if (reason == EEXIST) {
                err << wallToolName << ": " << file.name << " appeared in " << quotedBytes(folder)
                    << " meanwhile; init writes nothing over a door's files\n";
                return wrongCommandLineExit;
            }
            runtimeError(errorAccessDenied, file.name);
        }
        made.push_back(file.name);
        const bool written = writeAll(fd, file.bytes.data(), file.bytes.size());
        if (::close(fd) != 0 || !written) {
            takeBack();
            runtimeError(errorDiskWrite, file.name);
        }
    }
    out << "made " << wallFileName << ", " << configFileName << " and " << logFileName << " in "
        << quotedBytes(folder) << "\n";
    return 0;
}

}  // namespace

int runWallCommand(const WallCommand& command, std::ostream& out, std::ostream& err) {
    if (command.action == WallCommand::Action::help) {
        out << wallToolUsage();
        return 0;
    }
    if (command.action == WallCommand::Action::version) {
        out << versionText(wallToolName);
        return 0;
    }
    std::error_code ec;
    if (command.action == WallCommand::Action::init &&
        ::mkdir(command.doorDir.c_str(), 0777) != 0 && errno != EEXIST) {
        err << wallToolName << ": cannot make door folder " << quotedBytes(command.doorDir) << ": "
            << errnoText(errno) << "\n";
        return wrongCommandLineExit;
    }
    if (!fs::is_directory(command.doorDir, ec)) {
        err << wallToolName << ": door folder " << quotedBytes(command.doorDir)
            << (fs::exists(command.doorDir, ec) ? " is not a folder\n" : " does not exist\n");
        return wrongCommandLineExit;
    }
    if (::chdir(command.doorDir.c_str()) != 0) {
        err << wallToolName << ": door folder " << quotedBytes(command.doorDir) << ": "
            << errnoText(errno) << "\n";
        return wrongCommandLineExit;
    }
    if (command.action == WallCommand::Action::init) {
        if (int code = initDoorFolder(command.doorDir, out, err); code != 0) {
            return code;
        }
    } else if (command.action == WallCommand::Action::sync ||
               command.action == WallCommand::Action::net) {
        if (int code = command.action == WallCommand::Action::sync ? runWallSync(out, err)
                                                                   : runWallNet(out, err);
            code != 0) {
            return code;
        }
    } else if (command.action == WallCommand::Action::show) {
        WallFile wall = readWallFile();
        if (command.withWho) {
            nameNetworkBbses(wall);
        }
        out << wallListing(wall, command.format, command.withWho);
    } else {
        session.drop.handle.set(Text(command.handle));
        deleteWallLine(command.line);
        out << "deleted line " << command.line << "\n";
    }
    // A listing cut short (a full disk under a redirection) must not pass
    // for a whole one.
    if (!out.flush()) {
        runtimeError(errorDiskWrite, "standard output");
    }
    return 0;
}
