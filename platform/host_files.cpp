// Files on the host: the DOS path mapping and its case-blind name lookup.
#include "platform/host_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace {

// `name` in `folder` as one host path.
std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace

std::optional<std::string> findNameIgnoringCase(const std::string& folder, std::string_view name) {
    struct stat st;
    if (::lstat(joined(folder, name).c_str(), &st) == 0) {
        return std::string(name);
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> lowest;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view candidate = entry->d_name;
        if (sameIgnoringCase(candidate, name) && (!lowest || candidate < *lowest)) {
            lowest = std::string(candidate);
        }
    }
    ::closedir(dir);
    return lowest;
}

MappedPath mapDosPath(std::string_view dosPath) {
    std::string s(dosPath);
    std::replace(s.begin(), s.end(), '\\', '/');

    MappedPath mapped;
    std::string rest = s;
    std::string root;
    bool hasDrive = s.size() >= 2 && s[1] == ':' &&
                    ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    if (hasDrive) {
        std::string variable = "DOOR_DRIVE_";
        variable += static_cast<char>(s[0] & ~0x20);
        std::string folder = environmentValue(variable);
        if (folder.empty()) {
            mapped.host = s;
            mapped.unmappedDrive = variable;
            return mapped;
        }
        while (!folder.empty() && folder.back() == '/') {
            folder.pop_back();
        }
        rest = s.substr(2);
        root = folder + "/";
        std::size_t skip = rest.find_first_not_of('/');
        rest.erase(0, skip == std::string::npos ? rest.size() : skip);
    }

    // Each name keeps its separators; once one is not found, the names after
    // it are not looked for.
    std::string out = root;
    bool found = true;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        std::size_t end = slash == std::string::npos ? rest.size() : slash;
        std::string name = rest.substr(start, end - start);
        if (!name.empty()) {
            std::optional<std::string> existing;
            if (found) {
                existing = findNameIgnoringCase(out, name);
            }
            found = existing.has_value();
            out += existing.value_or(name);
        }
        if (slash == std::string::npos) {
            break;
        }
        out += '/';
        start = slash + 1;
    }
    mapped.host = out;
    return mapped;
}

std::string parentFolder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}
