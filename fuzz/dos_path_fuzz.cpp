// A DOS path from any text (the first 200 bytes), as the door maps the paths
// its BBS files and SYSTEM name, in a folder holding names that differ only
// in case. Drive C is that folder (its variable with slashes after it), E its
// BBS folder, D no folder.
//
// A path on D is refused by its variable and kept as given. Any other keeps
// its names and separators, each name the same but for the case of ASCII
// letters, after the drive's folder. Where the folder holds the names, which
// it is read here from the list the folder was made from, each is found as
// the door finds it: itself when that name exists, else the lowest in byte
// order that differs only in case; the first name not found is kept as
// given, and so is every name after it.
//
// A path with "." or ".." in it, or one without a drive (the current
// folder's, whatever that is), is checked for its names alone: it leaves the
// folder. A NUL byte is passed over: it ends a name on the host, as it did
// under DOS.
#include <algorithm>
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
};

struct Place {
    TempDir dir;
    std::string root = dir.path().string();
    TestMachine machine;
    Place() {
        for (std::string_view file : files) {
            dir.write(file, "x");
        }
        machine.wiring.env["DOOR_DRIVE_C"] = root + "//";
        machine.wiring.env["DOOR_DRIVE_E"] = root + "/BBS";
    }
};

// The names in `folder` ("" for the top), by the list of files.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (std::string_view file : files) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Place place;
    std::string path(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200));
    if (path.find('\0') != std::string::npos) {
        return 0;
    }
    const MappedPath mapped = mapDosPath(path);
    std::replace(path.begin(), path.end(), '\\', '/');

    const bool hasDrive =
        path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    const char drive = hasDrive ? static_cast<char>(path[0] & ~0x20) : 0;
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
    }
    return 0;
}
