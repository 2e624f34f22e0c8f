#include "tools/node_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>

#include "platform/host_files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view toolName = "kzd-dezi-node";
constexpr std::string_view dropDirOption = "--drop-dir";

// A node number: decimal digits only, from 1 to 255.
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
};

// Reads the file at file.path into `record` and file.tail. A missing file
// leaves the record as it is (all zero). Gives an error text, or empty.
template <class Record>
std::string readRecordFile(RecordFile<Record>& file, Record& record, std::string_view what) {
    std::error_code ec;
    fs::file_status status = fs::status(file.path, ec);
    if (!fs::exists(status)) {
        file.exists = false;
        return {};
    }
    if (!fs::is_regular_file(status)) {
        return file.path.string() + " is not a file";
    }
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
        return "cannot open " + file.path.string() + ": " + systemError(errno);
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return "cannot read " + file.path.string();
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

// Replaces files safely: each new content goes to a temporary file in the
// target's folder first, and only when all are written are they renamed over
// the originals. A crash never leaves a half-written file; temporary files
// not renamed are removed.
class FileReplacer {
public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    ~FileReplacer() {
        for (const Staged& staged : staged_) {
            if (!staged.renamed) {
                ::unlink(staged.temporary.c_str());
            }
        }
    }

    // Writes `bytes` to a temporary file beside `target` (beside the file a
    // symlink points to, so the link stays). Gives an error text, or empty.
    std::string stage(const fs::path& target, const std::string& bytes) {
        std::error_code ec;
        fs::path real = target;
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
            fs::path resolved = fs::canonical(target, ec);
            if (!ec) {
                real = resolved;
            }
        }
        fs::path folder = real.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        std::string name = ".";
        name += real.filename().string();
        name += ".XXXXXX";
        std::string pattern = (folder / name).string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            return "cannot create a temporary file in " + folder.string() + ": " +
                   systemError(errno);
        }
        staged_.push_back({pattern, real, false});

        struct stat original {};
        mode_t mode = 0;
        if (::stat(real.c_str(), &original) == 0) {
            mode = original.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        std::string error;
        if (::fchmod(fd, mode) != 0) {
            error = systemError(errno);
        }
        std::size_t written = 0;
        while (error.empty() && written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = systemError(n < 0 ? errno : ENOSPC);
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        if (error.empty() && ::fsync(fd) != 0) {
            error = systemError(errno);
        }
        if (::close(fd) != 0 && error.empty()) {
            error = systemError(errno);
        }
        if (!error.empty()) {
            return "cannot write " + pattern + ": " + error;
        }
        return {};
    }

    // Renames every staged file over its target. Gives an error text, or empty.
    std::string commit() {
        for (Staged& staged : staged_) {
            if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
                return "cannot replace " + staged.target.string() + ": " + systemError(errno);
            }
            staged.renamed = true;
            // The rename itself reaches the disk with the folder.
            int folder = ::open(
                staged.target.parent_path().empty() ? "." : staged.target.parent_path().c_str(),
                O_RDONLY | O_DIRECTORY);
            if (folder >= 0) {
                ::fsync(folder);
                ::close(folder);
            }
        }
        return {};
    }

private:
    struct Staged {
        std::string temporary;
        fs::path target;
        bool renamed;
    };
    std::vector<Staged> staged_;
};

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

    // Finds and reads CONFIG.<node>, applying the config fields named.
    std::string loadConfig(bool mustExist) {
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
            readRecordFile(files_.config, files_.records.config, "a node configuration record");
        if (!error.empty()) {
            return error;
        }
        if (mustExist && !files_.config.exists) {
            return files_.config.path.string() + " does not exist";
        }
        applyFields(RecordKind::config);
        return {};
    }

    // Finds the drop file's folder, from --drop-dir or the (possibly just
    // changed) dropFileDir, and reads SXDOOR.<node>, applying the drop fields.
    std::string loadDrop(bool mustExist) {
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
            MappedPath mapped = mapDosPath(dosPath);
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
        std::string error = readRecordFile(files_.drop, files_.records.drop, "a drop record");
        if (!error.empty()) {
            return error;
        }
        if (mustExist && !files_.drop.exists) {
            return files_.drop.path.string() + " does not exist";
        }
        applyFields(RecordKind::drop);
        return {};
    }

    void applyFields(RecordKind record) {
        for (const auto& [field, value] : command_.assignments) {
            if (field->record == record) {
                field->store(files_.records, value);
            }
        }
    }

    int write() {
        std::string error = loadConfig(false);
        if (error.empty()) {
            error = loadDrop(false);
        }
        if (!error.empty()) {
            return fail(error);
        }
        FileReplacer replacer;
        error = replacer.stage(files_.config.path, fileBytes(files_.records.config, files_.config));
        if (error.empty()) {
            error = replacer.stage(files_.drop.path, fileBytes(files_.records.drop, files_.drop));
        }
        if (error.empty()) {
            error = replacer.commit();
        }
        if (!error.empty()) {
            return fail(error);
        }
        out_ << (files_.config.exists ? "changed " : "created ") << files_.config.path.string()
             << "\n";
        out_ << (files_.drop.exists ? "changed " : "created ") << files_.drop.path.string() << "\n";
        return 0;
    }

    int show() {
        std::string error = loadConfig(true);
        if (error.empty()) {
            error = loadDrop(true);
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

ParsedCommand parseNodeCommand(const std::vector<std::string>& arguments) {
    ParsedCommand parsed;
    NodeCommand& command = parsed.command;
    std::vector<std::string> errors;
    std::vector<std::string> positional;
    std::set<std::string> named;
    bool optionsEnded = false;

    for (const std::string& argument : arguments) {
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
        std::size_t equals = argument.find('=');
        std::string name =
            argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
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
        if (equals == std::string::npos) {
            errors.push_back("--" + name + " needs a value: --" + name + "=" +
                             (isDropDir ? "FOLDER" : "VALUE"));
            continue;
        }
        if (!named.insert(name).second) {
            errors.push_back("--" + name + " is given more than once");
            continue;
        }
        std::string value = argument.substr(equals + 1);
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
            "  kzd-dezi-node --help\n"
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
            "nothing is written. Files are replaced by writing a temporary file and renaming\n"
            "it over the original.\n"
            "\n"
            "show prints every field, one 'name: value' per line. Strings are quoted, with\n"
            "bytes outside 20h-7Eh (and a backslash before an x) shown as \\xNN.\n"
            "\n"
            "Values are taken as given: text byte for byte, booleans as true/false, yes/no\n"
            "or 1/0, whole numbers in decimal, real numbers in decimal or exponent form.\n";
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
