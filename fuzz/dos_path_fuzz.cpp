// A DOS path from any text (the first 200 bytes), as the door maps the paths
// its BBS files and SYSTEM name, in a folder holding names that differ only
// in case, links among them. Drive C is that folder (its variable with
// slashes after it), E its BBS folder, D no folder.
//
// A path on D is refused by its variable and kept as given. Any other keeps
// its names and separators, each name the same but for the case of ASCII
// letters, after the drive's folder. Where the folder holds the names, which
// it is read here from the list the folder was made from, each is found as
// the door finds it: itself when that name exists, else the lowest in byte
// order that differs only in case; the first name not found is kept as
// given, and so is every name after it. A link is found as a name like any
// other: the lookup never follows one.
//
// Where the door would write, the path's last name is then found as for a
// write: a name that is no link is that name, in its folder; a link in the
// folder that anyone may write ("open"), or in the folder of another user's
// ("others", where the test runs as root), or a chain through one, is
// refused; any other link leads to the file the kernel reaches through it,
// never elsewhere; and nothing but a regular file is opened (the FIFO and
// the link to /dev/zero are refused, and nothing waits on them).
//
// A path with "." or ".." in it, or one without a drive (the current
// folder's, whatever that is), is checked for its names alone: it leaves the
// folder. A NUL byte is passed over: it ends a name on the host, as it did
// under DOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "platform/host_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

// Every file of the folder; a folder is every path one of them is in.
constexpr std::string_view files[] = {
    "BBS/CONFIG.3", "BBS/config.3",      "BBS/TEMP/SXDOOR.3", "BBS/Temp/sxdoor.3",
    "BBS/temp",     "door/kzd-dezi.dat", "Door/KZD-DEZI.DAT", "file",
    "open/x",       "others/x",
};

// Links among them, to files: a name and its target.
struct Link {
    std::string_view name;
    std::string_view target;
};
constexpr Link links[] = {
    {"BBS/LINK.3", "CONFIG.3"},
    {"BBS/link.3", "TEMP/SXDOOR.3"},
    {"BBS/DANGLING.3", "NOWHERE.3"},
    {"BBS/HOP.3", "../open/CONFIG.3"},
    {"BBS/ZERO.3", "/dev/zero"},
    {"BBS/LOOP.3", "LOOP.3"},
    {"open/CONFIG.3", "../BBS/CONFIG.3"},
    {"open/dangling.3", "../BBS/NEW.3"},
    {"others/CONFIG.3", "../BBS/config.3"},
};
// A FIFO, which nothing may wait on.
constexpr std::string_view fifo = "BBS/FIFO.3";

// The folders whose links are never followed for a write: one anyone may
// write, and one of another user's (only where the test can give it away).
constexpr std::string_view openFolder = "open";
constexpr std::string_view othersFolder = "others";
constexpr uid_t nobody = 65534;

struct Place {
    TempDir dir;
    std::string root = dir.path().string();
    TestMachine machine;
    bool othersFolderIsOthers = false;
    Place() {
        for (std::string_view file : files) {
            dir.write(file, "x");
        }
        for (const Link& link : links) {
            FUZZ_CHECK(::symlink(std::string(link.target).c_str(),
                                 (root + "/" + std::string(link.name)).c_str()) == 0);
        }
        FUZZ_CHECK(::mkfifo((root + "/" + std::string(fifo)).c_str(), 0600) == 0);
        FUZZ_CHECK(::chmod((root + "/" + std::string(openFolder)).c_str(), 0777) == 0);
        if (::geteuid() == 0) {
            othersFolderIsOthers =
                ::chown((root + "/" + std::string(othersFolder)).c_str(), nobody, nobody) == 0;
        }
        machine.wiring.env["DOOR_DRIVE_C"] = root + "//";
        machine.wiring.env["DOOR_DRIVE_E"] = root + "/BBS";
    }
};

// Every name of the folder: its files, links and the FIFO.
std::vector<std::string_view> everyName() {
    std::vector<std::string_view> names(std::begin(files), std::end(files));
    for (const Link& link : links) {
        names.push_back(link.name);
    }
    names.push_back(fifo);
    return names;
}

// The names in `folder` ("" for the top), by the list of files.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (std::string_view file : everyName()) {
        std::string_view rest = file;
        if (!folder.empty()) {
            if (!file.starts_with(folder + "/")) {
                continue;
            }
            rest.remove_prefix(folder.size() + 1);
        }
        names.emplace(rest.substr(0, rest.find('/')));
    }
    return names;
}

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        names.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            return names;
        }
        start = slash + 1;
    }
}

// `rest` found from `folder` of the list: the host path after the drive's
// folder.
std::string foundFrom(std::string folder, std::string_view rest) {
    std::string out;
    bool found = true;
    const std::vector<std::string_view> names = split(rest);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name(names[i]);
        if (!name.empty() && found) {
            const std::set<std::string> there = namesIn(folder);
            if (!there.contains(name)) {
                auto same = std::find_if(there.begin(), there.end(), [&](const std::string& n) {
                    return sameIgnoringCase(n, name);
                });
                found = same != there.end();
                if (found) {
                    name = *same;
                }
            }
            folder = folder.empty() ? name : folder + "/" + name;
        }
        out += name;
        if (i + 1 < names.size()) {
            out += '/';
        }
    }
    return out;
}

// The folder that `path` names, as the kernel reaches it; empty when none.
std::string realFolder(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The write's view of `host` (see the top): where it is found, and what opens.
void checkWritePlace(const Place& place, const std::string& host) {
    FolderEntry entry;
    const int error = entry.find(host);
    struct stat named;
    const bool isLink = ::lstat(host.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if (!isLink) {
        // A name that is no link is itself, wherever its folder is.
        if (error == 0) {
            struct stat folder;
            struct stat given;
            FUZZ_CHECK(entry.name() == host.substr(host.rfind('/') + 1));
            FUZZ_CHECK(::fstat(entry.folder(), &folder) == 0 &&
                       ::stat(parentFolder(host).c_str(), &given) == 0 &&
                       folder.st_dev == given.st_dev && folder.st_ino == given.st_ino);
        } else {
            // No folder there, or a loop of links on the way to it.
            FUZZ_CHECK(error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ||
                       error == ELOOP);
        }
        return;
    }
    const std::string folder = realFolder(parentFolder(host));
    const bool distrusted = folder == realFolder(place.root + "/" + std::string(openFolder)) ||
                            (place.othersFolderIsOthers &&
                             folder == realFolder(place.root + "/" + std::string(othersFolder)));
    if (distrusted) {
        FUZZ_CHECK(error == EACCES);
        FUZZ_CHECK(!entry.refusal().empty());
        return;
    }
    // Every trusted link here leads to a file in the folder, to /dev/zero,
    // to nothing, through the folder anyone may write, or round in a loop.
    FUZZ_CHECK(error == 0 || error == EACCES || error == ELOOP);
    if (error != 0) {
        return;
    }
    int fd = entry.open(O_RDONLY);
    struct stat reached;
    const bool kernelReaches = ::stat(host.c_str(), &reached) == 0;
    if (fd < 0) {
        // Nothing at the end of the links, or no regular file there.
        FUZZ_CHECK(errno == ENOENT || errno == notAFileError);
        FUZZ_CHECK(!kernelReaches || !S_ISREG(reached.st_mode));
        return;
    }
    struct stat opened;
    FUZZ_CHECK(::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode));
    FUZZ_CHECK(kernelReaches && opened.st_dev == reached.st_dev && opened.st_ino == reached.st_ino);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Place place;
    std::string path(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200));
    if (path.find('\0') != std::string::npos) {
        return 0;
    }
    const MappedPath mapped =
        mapDosPath(path, [](char drive) { return environmentValue(driveVariable(drive)); });
    std::replace(path.begin(), path.end(), '\\', '/');

    const bool hasDrive =
        path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    const char drive = hasDrive ? static_cast<char>(path[0] & ~0x20) : '\0';
    if (drive != 0 && drive != 'C' && drive != 'E') {
        FUZZ_CHECK(mapped.unmappedDrive == std::string("DOOR_DRIVE_") + drive);
        FUZZ_CHECK(mapped.host == path);
        return 0;
    }
    FUZZ_CHECK(mapped.unmappedDrive.empty());

    // The drive's folder, then the rest of the path.
    std::string_view rest = path;
    std::string_view host = mapped.host;
    std::string folder;
    if (drive != 0) {
        const std::string top = place.root + (drive == 'E' ? "/BBS/" : "/");
        FUZZ_CHECK(host.starts_with(top));
        host.remove_prefix(top.size());
        rest.remove_prefix(2);
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('/')));
        folder = drive == 'E' ? "BBS" : "";
    }

    const std::vector<std::string_view> given = split(rest);
    const std::vector<std::string_view> names = split(host);
    FUZZ_CHECK(names.size() == given.size());
    bool leaves = drive == 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(sameIgnoringCase(names[i], given[i]));
        leaves = leaves || given[i] == "." || given[i] == "..";
    }
    if (!leaves) {
        FUZZ_CHECK(host == foundFrom(folder, rest));
        checkWritePlace(place, mapped.host);
    }
    return 0;
}
