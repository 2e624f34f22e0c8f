// The files of the network: small files read whole, files replaced in one
// step, packets dropped under a name no other writer has, the serial number
// of the MSGIDs under its lock, damaged packets moved aside. Paths are host
// paths; every failure is given back as a sentence that names the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t netSettingsFileLimit = 64 * 1024;
// No packet of the wall's echo comes near this; a larger file is no packet
// the door takes.
inline constexpr std::size_t packetFileLimit = 16 * 1024 * 1024;

struct FileRead {
    std::string bytes;
    int error = 0;  // errno; EFBIG past the limit
    std::string problem;
};
// The whole file, up to `limit` bytes.
FileRead readSmallFile(const std::string& path, std::size_t limit);

// `bytes` in place of the file at `path` (made when missing), through the
// door's FileLock and FileReplacer: under the file's lock, written to a
// temporary file beside it with its mode and owner, flushed, renamed over it,
// the folder flushed. Empty, or what failed.
std::string replaceFile(const std::string& path, std::string_view bytes);

// `folder`/`name` (a name alone, or a path, as given).
std::string joinPath(const std::string& folder, const std::string& name);

// A packet into `folder` under "XXXXXXXX.pkt" (eight hex digits from the
// clock's seconds, counted on past every name already there): written to a
// temporary file there, flushed, then linked to a name that does not exist
// (a name that appeared meanwhile is passed over), so that a tosser never
// finds half a packet and no other writer's packet is ever overwritten.
struct PacketDrop {
    std::string path;     // the packet's path, when dropped
    std::string problem;  // why not, when not
};
PacketDrop dropPacket(const std::string& folder, std::string_view bytes);

// Moves the file to the folder `bad` (made when missing) under its own
// name, or the first free one with a number after it; across file systems
// by copying. The new path, or the problem in `problem`.
std::string moveAside(const std::string& path, const std::string& bad, std::string& problem);

// The lock of the door folder's outgoing side, and the serial numbers of the
// MSGIDs: the serial file, opened (made when missing) and locked with
// flock(2) for as long as this lives. Export and the spool's flush both hold
// it, so that two nodes never interleave their spool changes.
class SerialLock {
public:
    SerialLock() = default;
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;
    ~SerialLock();

    // Empty, or what failed (the lock waited for as a shared file's is).
    std::string take(const std::string& path);
    // The next serial number, written back before it is given. A missing or
    // unreadable number starts from the clock's seconds, so that a lost file
    // never gives an old MSGID again. Empty problem, or what failed.
    std::uint32_t next(std::string& problem);

private:
    int fd_ = -1;
    std::string path_;
};

// A line for the wall's log, ended by CR LF, appended in one write as every
// log record is.
void appendLogRecord(const std::string& record);
