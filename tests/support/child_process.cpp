#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>

namespace {

// The exit code of a child whose body threw: it never unwinds into the
// parent's code, which the child has a copy of.
constexpr int childFailed = 125;

}  // namespace

void ChildReport::say(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

ChildProcess::ChildProcess(const std::function<int(ChildReport& report)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::close(fds[0]);
        ChildReport report(fds[1]);
        int code = childFailed;
        try {
            code = body(report);
        } catch (const std::exception& e) {
            report.say(std::string("exception: ") + e.what());
        } catch (...) {
            report.say("exception");
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    reportFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
    // Killed outright, its report is of no more use: only reaped, which
    // cannot throw as wait() does.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reportFd_ >= 0) {
        ::close(reportFd_);
    }
}

bool ChildProcess::readSome() {
    char buffer[4096];
    ssize_t n = ::read(reportFd_, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    report_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::waitForReport(std::string_view text) {
    while (report_.find(text) == std::string::npos) {
        if (!readSome()) {
            return false;
        }
    }
    return true;
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) {
        throw std::logic_error("the child has been waited for already");
    }
    while (readSome()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
