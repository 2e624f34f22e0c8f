#include "tools/node_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <sstream>

#include "doorkit/node_number.h"
#include "platform/host/bounded_read.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "tools/command_line.h"
#include "tools/node_records.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view toolName = "kzd-dezi-node";

std::string systemError(int number) { return std::strerror(number); }

// The file `name` in `folder`, found as the door finds it, or the exact name
// for a file still to be created.
fs::path locate(const fs::path& folder, const std::string& name) {
    return folder / findNameIgnoringCase(folder.string(), name).value_or(name);
}

// What one of the node's files held before any change.
struct FileState {
    bool exists = false;
    std::size_t length = 0;
};

// A node's file is its record and whatever a BBS keeps after it, some
// hundred bytes: anything much longer is no such file, and is not read on.
constexpr std::size_t recordFileLimit = 64 * 1024;

// Reads the file at file.path into `record` and file.tail. A missing file
// leaves the record as it is (all zero). Only a plain file is read (a FIFO
// or a device is refused at once, see openFileToRead), up to
// recordFileLimit. Gives an error text, or empty.
template <class Record>
std::string readRecordFile(NodeRecordFile& file, FileState& state, Record& record,
                           std::string_view what) {
    const std::string& path = file.path;
    int fd = openFileToRead(path);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            state.exists = false;
            return {};
        }
        if (errno == EISDIR || errno == notAFileError) {
            return path + " is not a file";
        }
        return "cannot open " + path + ": " + systemError(errno);
    }
    std::string bytes;
    const int error = readUpTo(fd, recordFileLimit, bytes);
    ::close(fd);
    if (error != 0) {
        return "cannot read " + path + ": " + systemError(error);
    }
    if (bytes.size() > recordFileLimit) {
        return path + " is more than " + std::to_string(recordFileLimit) +
               " bytes long: it is not " + std::string(what);
    }
    state.exists = true;
    state.length = bytes.size();
    if (bytes.size() < sizeof(Record)) {
        return path + " is " + std::to_string(bytes.size()) + " bytes long; " + std::string(what) +
               " is " + std::to_string(sizeof(Record)) + " bytes";
    }
    std::memcpy(&record, bytes.data(), sizeof(Record));
    file.tail = bytes.substr(sizeof(Record));
    return {};
}

// Where the node's files are and what they hold, read before anything changes.
struct NodeFiles {
    NodeRecords records{};
    NodeRecordFiles files;
    FileState config;
    FileState drop;
};

class CommandRun {
public:
    CommandRun(const NodeCommand& command, std::ostream& out, std::ostream& err)
        : command_(command), out_(out), err_(err) {}

    int run() {
        switch (command_.action) {
            case NodeCommand::Action::help: out_ << nodeToolUsage(); return 0;
            case NodeCommand::Action::version: out_ << versionText(toolName); return 0;
            case NodeCommand::Action::write: return write();
            case NodeCommand::Action::show: return show();
        }
        return 1;
    }

private:
    int fail(const std::string& message) {
        err_ << toolName << ": " << message << "\n";
        return 1;
    }

    bool writing() const { return command_.action == NodeCommand::Action::write; }

    // Reads one of the node's files from file.path. A write first takes the
    // file's lock, and takes a missing file as all zero bytes; a file to be
    // shown must exist.
    template <class Record>
    std::string load(NodeRecordFile& file, FileState& state, Record& record,
                     std::string_view what) {
        if (writing()) {
            if (std::string error = lockNodeRecordFile(file, hostLockWaiting()); !error.empty()) {
                return error;
            }
        }
        std::string error = readRecordFile(file, state, record, what);
        if (error.empty() && !writing() && !state.exists) {
            error = file.path + " does not exist";
        }
        return error;
    }

    // Finds and reads CONFIG.<node>, applying the config fields named.
    std::string loadConfig() {
        std::error_code ec;
        fs::path bbsDir = command_.bbsDir;
        if (!fs::exists(bbsDir, ec)) {
            return "BBS folder " + bbsDir.string() + " does not exist";
        }
        if (!fs::is_directory(bbsDir, ec)) {
            return bbsDir.string() + " is not a folder";
        }
        files_.files.config.path = locate(bbsDir, nodeConfigFileName(command_.node)).string();
        std::string error = load(files_.files.config, files_.config, files_.records.config,
                                 "a node configuration record");
        if (error.empty()) {
            applyFields(RecordKind::config);
        }
        return error;
    }

    // Finds the drop file's folder, from --drop-dir or the (possibly just
    // changed) dropFileDir, and reads SXDOOR.<node>, applying the drop fields.
    std::string loadDrop() {
        std::string name = nodeDropFileName(command_.node);
        std::error_code ec;
        if (command_.dropDir) {
            fs::path folder = *command_.dropDir;
            if (!fs::is_directory(folder, ec)) {
                return "drop file folder " + folder.string() + " does not exist";
            }
            files_.files.drop.path = locate(folder, name).string();
        } else {
            Text dosFolder = files_.records.config.dropFileDir.text();
            if (dosFolder.empty()) {
                return "the configuration's dropFileDir is empty: name the drop file's folder "
                       "with --dropFileDir=DOSPATH or --drop-dir=FOLDER";
            }
            std::string dosPath(dosFolder.view());
            char last = dosPath.back();
            if (last != '\\' && last != '/' && last != ':') {
                dosPath += '\\';
            }
            dosPath += name;
            if (dosPath.size() > Text::capacity) {
                return "the drop file's path " + quotedBytes(dosPath) + " is longer than " +
                       std::to_string(Text::capacity) + " characters";
            }
            MappedPath mapped = mapDosPath(dosPath, environmentDriveFolder);
            if (!mapped.unmappedDrive.empty()) {
                // A path on such a drive leads nowhere, for the door as for this tool.
                std::string drive(1, mapped.unmappedDrive.back());
                return "dropFileDir " + quotedBytes(dosFolder.view()) + " is on drive " + drive +
                       ", which " + mapped.unmappedDrive + " does not map: set " +
                       mapped.unmappedDrive + " to the drive's host folder";
            }
            fs::path folder = parentFolder(mapped.host);
            if (!fs::is_directory(folder, ec)) {
                return "drop file folder " + quotedBytes(dosFolder.view()) + " (on this host " +
                       folder.string() + ") does not exist";
            }
            files_.files.drop.path = mapped.host;
        }
        std::string error =
            load(files_.files.drop, files_.drop, files_.records.drop, "a drop record");
        if (error.empty()) {
            applyFields(RecordKind::drop);
        }
        return error;
    }

    void applyFields(RecordKind record) {
        for (const auto& [field, value] : command_.assignments) {
            if (field->record == record) {
                field->store(files_.records, value);
            }
        }
    }

    // Both files are staged before either is renamed into place, so that
    // anything wrong found on the way leaves both as they were.
    int write() {
        std::string error = loadConfig();
        if (error.empty()) {
            error = loadDrop();
        }
        if (!error.empty()) {
            return fail(error);
        }
        if (error = writeNodeRecords(files_.files, files_.records, hostLockWaiting());
            !error.empty()) {
            return fail(error);
        }
        out_ << (files_.config.exists ? "changed " : "created ") << files_.files.config.path
             << "\n";
        out_ << (files_.drop.exists ? "changed " : "created ") << files_.files.drop.path << "\n";
        return 0;
    }

    int show() {
        std::string error = loadConfig();
        if (error.empty()) {
            error = loadDrop();
        }
        if (!error.empty()) {
            return fail(error);
        }
        std::ostringstream text;
        text << "configFile: " << files_.files.config.path << " (" << files_.config.length
             << " bytes)\n";
        showFields(text, RecordKind::config);
        text << "dropFile: " << files_.files.drop.path << " (" << files_.drop.length << " bytes)\n";
        showFields(text, RecordKind::drop);
        out_ << text.str();
        return 0;
    }

    void showFields(std::ostream& text, RecordKind record) {
        for (const NodeField& field : nodeFields()) {
            if (field.record == record) {
                text << field.name << ": " << field.show(files_.records) << "\n";
            }
        }
    }

    const NodeCommand& command_;
    std::ostream& out_;
    std::ostream& err_;
    NodeFiles files_;
};

}  // namespace

namespace {

constexpr std::string_view aboutText =
    "Sets up, or shows, the two files a System/X BBS leaves for a door on node\n"
    "NODE (1-255): BBSDIR/CONFIG.NODE, the node's configuration, and SXDOOR.NODE,\n"
    "the caller's drop record. SXDOOR.NODE lives in the folder the configuration's\n"
    "dropFileDir names, a DOS path whose drive letter maps to a host folder through\n"
    "DOOR_DRIVE_C, DOOR_DRIVE_D and so on; --drop-dir=FOLDER names that host folder\n"
    "directly instead. Names are matched without regard to letter case.\n"
    "\n"
    "write creates a missing file as all zero bytes and sets the fields named; every\n"
    "byte no option names stays as it was, including the bytes after a string's\n"
    "characters and anything after the record. When any option or file is wrong,\n"
    "nothing is written. Each file is changed under the advisory lock the door takes\n"
    "to write the drop file, by writing a temporary file beside it and renaming it\n"
    "over the original, which keeps its mode and owner.\n"
    "\n"
    "show prints every field, one 'name: value' per line. Strings are quoted, with\n"
    "bytes outside 20h-7Eh (and a backslash before an x) shown as \\xNN.\n"
    "\n"
    "Values are taken as given: text byte for byte, booleans as true/false, yes/no\n"
    "or 1/0, whole numbers in decimal, real numbers in decimal or exponent form.\n"
    "A value may follow its option after \"=\" or as the next argument:\n"
    "--handle=\"Joe Bloggs\" and --handle \"Joe Bloggs\" are the same.\n";

constexpr std::string_view detailsText =
    "Exit status: 0 when done; 64 for a wrong command line, a value that does not\n"
    "fit its field among them; 1 for a folder or file that is missing or wrong, or\n"
    "cannot be read or written.\n";

// The node tool's command line, each option and command storing what it
// gives in `command`.
CommandLineTool nodeCommandLine(NodeCommand& command) {
    CommandLineTool tool;
    tool.name = std::string(toolName);
    tool.quotesUnknownOptions = false;
    tool.about = std::string(aboutText);
    tool.details = std::string(detailsText);
    tool.options.push_back(valueOption(
        "--drop-dir", "FOLDER",
        [&command](std::string_view value) {
            command.dropDir = std::string(value);
            return std::string();
        },
        "the host folder of SXDOOR.NODE, in place of\nthe one dropFileDir names"));
    const NodeField* previous = nullptr;
    for (const NodeField& field : nodeFields()) {
        const std::string name = "--" + field.name;
        CommandLineOption option = valueOption(
            name, "VALUE",
            [&command, &field, name](std::string_view value) {
                if (std::string problem = field.check(value); !problem.empty()) {
                    return name + "=" + quotedBytes(value) + ": " + problem;
                }
                command.assignments.emplace_back(&field, std::string(value));
                return std::string();
            },
            field.valueDescription);
        if (!previous || previous->record != field.record) {
            option.heading =
                field.record == RecordKind::config ? "CONFIG.NODE fields:" : "SXDOOR.NODE fields:";
        }
        previous = &field;
        tool.options.push_back(std::move(option));
    }
    // write and show both name a node's files: BBSDIR NODE.
    auto nodeCommand = [&command](NodeCommand::Action action, const std::string& name,
                                  std::string synopsis) {
        const std::string missing = name + " needs BBSDIR and NODE";
        return toolCommand(
            name, std::move(synopsis), {{"BBSDIR", missing}, {"NODE", missing}},
            [&command, action](const std::vector<std::string>& operands,
                               std::vector<std::string>& faults) {
                command.action = action;
                if (action == NodeCommand::Action::show && !command.assignments.empty()) {
                    faults.push_back("show takes no field options");
                }
                if (operands.size() == 2) {
                    command.bbsDir = operands[0];
                    command.node = takeNodeNumber(operands[1], faults).value_or(0);
                }
            });
    };
    tool.commands = {
        nodeCommand(NodeCommand::Action::write, "write",
                    "BBSDIR NODE [--drop-dir=FOLDER] [--FIELD=VALUE ...]"),
        nodeCommand(NodeCommand::Action::show, "show", "BBSDIR NODE [--drop-dir=FOLDER]"),
    };
    return tool;
}

}  // namespace

ParsedCommand parseNodeCommand(const std::vector<std::string>& arguments) {
    ParsedCommand parsed;
    const CommandLineTool tool = nodeCommandLine(parsed.command);
    CommandLineReading reading = readCommandLine(tool, arguments);
    switch (reading.outcome) {
        case CommandLineReading::Outcome::help: return {NodeCommand{}, {}};
        case CommandLineReading::Outcome::version: {
            NodeCommand version;
            version.action = NodeCommand::Action::version;
            return {version, {}};
        }
        case CommandLineReading::Outcome::run: break;
    }
    if (!reading.faults.empty()) {
        parsed.error = faultReport(toolName, reading.faults);
    }
    return parsed;
}

std::string nodeToolUsage() {
    NodeCommand unused;
    return helpText(nodeCommandLine(unused));
}

int runNodeCommand(const NodeCommand& command, std::ostream& out, std::ostream& err) {
    return CommandRun(command, out, err).run();
}
