#include "tests/e2e/console_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "tests/e2e/door_process.h"

namespace {

std::int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

AttachedConsole::AttachedConsole(const std::string& socketPath, unsigned short rows,
                                 unsigned short columns, std::optional<unsigned> user)
    : rows_(rows), screen_(std::make_unique<VtScreen>(rows, columns)) {
    const std::string built = builtProgram("tools/kzd-dezi-console");
    const std::string program = user ? programFor(*user, *user, built) : built;
    winsize size{rows, columns, 0, 0};
    // forkpty makes the terminal the child's controlling one: its /dev/tty.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid_ == 0) {
        if (user && (::fchown(STDIN_FILENO, *user, *user) != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            _exit(126);
        }
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(socketPath.c_str()),
                        nullptr};
        char path[] = "PATH=/usr/bin:/bin";
        char term[] = "TERM=xterm";
        char* envp[] = {path, term, nullptr};
        execve(program.c_str(), argv, envp);
        _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
}

AttachedConsole::~AttachedConsole() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
}

void AttachedConsole::type(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AttachedConsole::readAvailable() {
    char buffer[16384];
    for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        bytes_.append(buffer, static_cast<std::size_t>(n));
        screen_->feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

bool AttachedConsole::waitFor(const std::function<bool(const VtScreen&)>& done, int timeoutMs) {
    const std::int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        readAvailable();
        if (done(*screen_)) {
            return true;
        }
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
    }
}

bool AttachedConsole::shows(std::string_view text) const {
    for (int row = 0; row < rows_; ++row) {
        if (screen_->rowText(row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int AttachedConsole::wait(int timeoutMs) {
    const std::int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        readAvailable();
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            readAvailable();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (nowMs() > deadline) {
            return -1;
        }
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 20);
    }
}
