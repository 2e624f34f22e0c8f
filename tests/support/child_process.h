// A piece of a test run in a forked child process: for what must happen in
// another process (a second node), or under limits the test itself must not
// live with (RLIMIT_FSIZE, RLIMIT_NOFILE).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// The child's side: what it writes here reaches the parent at once.
class ChildReport {
public:
    explicit ChildReport(int fd) : fd_(fd) {}
    void say(std::string_view text);

private:
    int fd_;
};

class ChildProcess {
public:
    // Starts `body` in a child. The child then ends with the code the body
    // gives back (125 when it throws), without running anything of the
    // parent's (no destructors, no test framework), so it tells how it went
    // only through its exit code and its report.
    explicit ChildProcess(const std::function<int(ChildReport& report)>& body);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    // Reads the report until it holds `text`; false when the child ended
    // first.
    bool waitForReport(std::string_view text);
    void kill(int signal);
    // Waits for the child to end and reads the rest of its report: its exit
    // code, or 128 + the number of the signal that ended it.
    int wait();
    const std::string& report() const { return report_; }

private:
    bool readSome();
    pid_t pid_ = -1;
    int reportFd_ = -1;
    std::string report_;
};
