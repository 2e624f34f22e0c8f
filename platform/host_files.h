// Files on the host, beneath the DOS file operations and shared with the
// sysop's tool: DOS paths mapped onto host paths, with DOS's blindness to the
// case of letters. Paths here are host paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name under which `name` exists in the host folder `folder` (empty for
// the current folder): `name` itself when an entry of exactly that name
// exists, else the lowest in byte order among the entries that differ from it
// only in the case of ASCII letters. Nothing when neither exists, or when the
// folder cannot be read. DOS names have no case; the door and the tool both
// find a BBS's files through this one rule, so they always pick the same file.
std::optional<std::string> findNameIgnoringCase(const std::string& folder, std::string_view name);

// A DOS path on the host: backslashes become separators, a drive letter goes
// through DOOR_DRIVE_<letter> (there is no current folder per drive, so "C:X"
// is "C:\X"), and each name is found with findNameIgnoringCase while its
// folder exists; a name that is not found is kept as given, and so is every
// name after it.
struct MappedPath {
    std::string host;
    // DOOR_DRIVE_<letter> when the path starts with a drive letter that no
    // such variable maps, else empty. Such a path leads nowhere: nothing is
    // looked up, and `host` is the path as given, drive included, so that a
    // message shows what was asked for.
    std::string unmappedDrive;
};
// Reads the DOOR_DRIVE_x variables through the installed machine.
MappedPath mapDosPath(std::string_view dosPath);

// The folder a host path names its file in: "." for a bare name.
std::string parentFolder(const std::string& path);
