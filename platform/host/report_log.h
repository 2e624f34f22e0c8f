// A log file for a program's own reports (start-up failures, run-time
// errors, port problems), for a BBS that shows a door's stderr to its caller
// or drops it: DOOR_LOG for the door, --log for the bridge. Every report is
// appended whole, one line per line of it, each with the date, the node and
// the program:
//
//   2026-12-26 14:03:07 node 4 kzd-dezi: Runtime error 2: File not found: ...
#pragma once

#include <memory>
#include <string>
#include <string_view>

class ReportLog {
public:
    // Opens `path` to append to, making it with mode 0600 (less the umask)
    // when it is missing. A symbolic link as the last name of the path, or
    // anything but a plain file there, is refused, so the log never writes
    // where a link points nor waits on a FIFO. Nothing, with `error` set,
    // when the file cannot be had.
    static std::unique_ptr<ReportLog> open(const std::string& path, std::string& error);

    ~ReportLog();
    ReportLog(const ReportLog&) = delete;
    ReportLog& operator=(const ReportLog&) = delete;

    // Appends `text`, its lines ended by LF, as one record: each line led by
    // the local date and time, "node N" (or "node ?" for a node of 0, not
    // known) and `program`; a CR and every other control character is taken
    // out of a line, so no record spans two lines. The whole record goes to
    // the file in one write at its end, so the records of nodes sharing the
    // log never interleave. False, with `error` set, when it cannot be
    // written whole.
    bool append(std::string_view program, int node, std::string_view text, std::string& error);

    const std::string& path() const { return path_; }

    // The record `append` writes at the time `seconds` (since the epoch).
    static std::string record(long long seconds, std::string_view program, int node,
                              std::string_view text);

private:
    ReportLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
};
