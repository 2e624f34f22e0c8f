#include "tools/node_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>

#include "common/version.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "tools/bounded_read.h"
#include "tools/command_line.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view toolName = "kzd-dezi-node";
constexpr std::string_view dropDirOption = "--drop-dir";

std::string systemError(int number) { return std::strerror(number); }

// The file `name` in `folder`, found as the door finds it, or the exact name
// for a file still to be created.
fs::path locate(const fs::path& folder, const std::string& name) {
    return folder / findNameIgnoringCase(folder.string(), name).value_or(name);
}

// One of the node's files as it is on disk: the record, and any bytes after it.
template <class Record>
struct RecordFile {
    fs::path path;
    bool exists = false;
    std::size_t length = 0;  // on disk, before any change
    std::string tail;
    // Held by a write from before the file is read until its change is in
    // place: the door takes the same lock to write the drop file.
    FileLock lock;
};

// A node's file is its record and whatever a BBS keeps after it, some
// hundred bytes: anything much longer is no such file, and is not read on.
constexpr std::size_t recordFileLimit = 64 * 1024;

// Reads the file at file.path into `record` and file.tail. A missing file
// leaves the record as it is (all zero). Only a plain file is read (a FIFO
// or a device is refused at once, see openFileToRead), up to
// recordFileLimit. Gives an error text, or empty.
template <class Record>
std::string readRecordFile(RecordFile<Record>& file, Record& record, std::string_view what) {
    const std::string path = file.path.string();
    int fd = openFileToRead(path);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            file.exists = false;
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
    file.exists = true;
    file.length = bytes.size();
    if (bytes.size() < sizeof(Record)) {
        return file.path.string() + " is " + std::to_string(bytes.size()) + " bytes long; " +
               std::string(what) + " is " + std::to_string(sizeof(Record)) + " bytes";
    }
    std::memcpy(&record, bytes.data(), sizeof(Record));
    file.tail = bytes.substr(sizeof(Record));
    return {};
}

template <class Record>
std::string fileBytes(const Record& record, const RecordFile<Record>& file) {
    std::string bytes(reinterpret_cast<const char*>(&record), sizeof(Record));
    return bytes + file.tail;
}

// Where the node's files are and what they hold, read before anything changes.
struct NodeFiles {
    NodeRecords records{};
    RecordFile<BbsConfigRecord> config;
    RecordFile<DoorDropRecord> drop;
};

class CommandRun {
public:
    CommandRun(const NodeCommand& command, std::ostream& out, std::ostream& err)
        : command_(command), out_(out), err_(err) {}

    int run() {
        switch (command_.action) {
            case NodeCommand::Action::help: out_ << nodeToolUsage(); return 0;
            case NodeCommand::Action::version:
                out_ << toolName << " " << kzdVersion << "\n";
                return 0;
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
    std::string load(RecordFile<Record>& file, Record& record, std::string_view what) {
        if (writing()) {
            if (std::optional<FileFailure> failure =
                    file.lock.acquire(file.path.string(), hostLockWaiting())) {
                return failure->text;
            }
        }
        std::string error = readRecordFile(file, record, what);
        if (error.empty() && !writing() && !file.exists) {
            error = file.path.string() + " does not exist";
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
        files_.config.path = locate(bbsDir, configFileName(command_.node));
        std::string error =
            load(files_.config, files_.records.config, "a node configuration record");
        if (error.empty()) {
            applyFields(RecordKind::config);
        }
        return error;
    }

    // Finds the drop file's folder, from --drop-dir or the (possibly just
    // changed) dropFileDir, and reads SXDOOR.<node>, applying the drop fields.
    std::string loadDrop() {
        std::string name = dropFileName(command_.node);
        std::error_code ec;
        if (command_.dropDir) {
            fs::path folder = *command_.dropDir;
            if (!fs::is_directory(folder, ec)) {
                return "drop file folder " + folder.string() + " does not exist";
            }
            files_.drop.path = locate(folder, name);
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
            files_.drop.path = mapped.host;
        }
        std::string error = load(files_.drop, files_.records.drop, "a drop record");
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
        FileReplacer replacer;
        std::optional<FileFailure> failure =
            replacer.stage(files_.config.lock, fileBytes(files_.records.config, files_.config));
        if (!failure) {
            failure = replacer.stage(files_.drop.lock, fileBytes(files_.records.drop, files_.drop));
        }
        if (!failure) {
            failure = replacer.commit();
        }
        if (failure) {
            return fail(failure->text);
        }
        out_ << (files_.config.exists ? "changed " : "created ") << files_.config.path.string()
             << "\n";
        out_ << (files_.drop.exists ? "changed " : "created ") << files_.drop.path.string() << "\n";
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
        text << "configFile: " << files_.config.path.string() << " (" << files_.config.length
             << " bytes)\n";
        showFields(text, RecordKind::config);
        text << "dropFile: " << files_.drop.path.string() << " (" << files_.drop.length
             << " bytes)\n";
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

std::optional<int> parseNode(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    int node = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        node = node * 10 + (c - '0');
    }
    if (node < lowestNode || node > highestNode) {
        return std::nullopt;
    }
    return node;
}

std::string configFileName(int node) { return "CONFIG." + std::to_string(node); }
std::string dropFileName(int node) { return "SXDOOR." + std::to_string(node); }

ParsedCommand parseNodeCommand(const std::vector<std::string>& arguments) {
    ParsedCommand parsed;
    NodeCommand& command = parsed.command;
    std::vector<std::string> errors;
    std::vector<std::string> positional;
    std::set<std::string> named;
    bool optionsEnded = false;

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            if (argument == "-h" && !optionsEnded) {
                return {NodeCommand{}, {}};
            }
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help") {
            return {NodeCommand{}, {}};
        }
        if (argument == "--version") {
            NodeCommand version;
            version.action = NodeCommand::Action::version;
            return {version, {}};
        }
        std::string name(optionName(argument).substr(2));
        const NodeField* field = findNodeField(name);
        bool isDropDir = "--" + name == dropDirOption;
        if (!field && !isDropDir) {
            std::string message = "unknown option --" + name;
            for (const NodeField& candidate : nodeFields()) {
                if (sameIgnoringCase(candidate.name, name)) {
                    message += " (did you mean --" + candidate.name + "?)";
                }
            }
            errors.push_back(message);
            continue;
        }
        std::optional<std::string> given = optionValue(arguments, index);
        if (!given) {
            errors.push_back("--" + name + " needs a value: --" + name + "=" +
                             (isDropDir ? "FOLDER" : "VALUE") + " or --" + name + " " +
                             (isDropDir ? "FOLDER" : "VALUE"));
            continue;
        }
        if (!named.insert(name).second) {
            errors.push_back("--" + name + " is given more than once");
            continue;
        }
        const std::string& value = *given;
        if (isDropDir) {
            command.dropDir = value;
            continue;
        }
        std::string problem = field->check(value);
        if (!problem.empty()) {
            errors.push_back("--" + name + "=" + quotedBytes(value) + ": " + problem);
            continue;
        }
        command.assignments.emplace_back(field, value);
    }

    if (positional.empty()) {
        errors.insert(errors.begin(), "no command given: write or show");
    } else {
        const std::string& action = positional.front();
        if (action == "help") {
            return {NodeCommand{}, {}};
        } else if (action == "write") {
            command.action = NodeCommand::Action::write;
        } else if (action == "show") {
            command.action = NodeCommand::Action::show;
            if (!command.assignments.empty()) {
                errors.push_back("show takes no field options");
            }
        } else {
            errors.insert(errors.begin(),
                          "unknown command " + quotedBytes(action) + ": write or show");
        }
        if (positional.size() < 3) {
            errors.push_back(action + " needs BBSDIR and NODE");
        } else if (positional.size() > 3) {
            errors.push_back("unexpected argument " + quotedBytes(positional[3]));
        } else {
            command.bbsDir = positional[1];
            if (std::optional<int> node = parseNode(positional[2])) {
                command.node = *node;
            } else {
                errors.push_back("node " + quotedBytes(positional[2]) + " is not a number from " +
                                 std::to_string(lowestNode) + " to " + std::to_string(highestNode));
            }
        }
    }

    for (const std::string& error : errors) {
        parsed.error += std::string(toolName) + ": " + error + "\n";
    }
    if (!errors.empty()) {
        parsed.error += "Try '" + std::string(toolName) + " --help'.\n";
    }
    return parsed;
}

std::string nodeToolUsage() {
    std::ostringstream text;
    text << "Usage:\n"
            "  kzd-dezi-node write BBSDIR NODE [--drop-dir=FOLDER] [--FIELD=VALUE ...]\n"
            "  kzd-dezi-node show BBSDIR NODE [--drop-dir=FOLDER]\n"
            "  kzd-dezi-node --help | --version\n"
            "\n"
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
    for (RecordKind record : {RecordKind::config, RecordKind::drop}) {
        text << "\n"
             << (record == RecordKind::config ? "CONFIG.NODE" : "SXDOOR.NODE") << " fields:\n";
        for (const NodeField& field : nodeFields()) {
            if (field.record == record) {
                std::string option = "  --" + field.name + "=";
                option.resize(std::max<std::size_t>(option.size(), 28), ' ');
                text << option << field.valueDescription << "\n";
            }
        }
    }
    return text.str();
}

int runNodeCommand(const NodeCommand& command, std::ostream& out, std::ostream& err) {
    return CommandRun(command, out, err).run();
}
