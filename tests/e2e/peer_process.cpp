#include "tests/e2e/peer_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace {

long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    return address;
}

}  // namespace

Pty::Pty(unsigned short rows, unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slavePath_ = ptsname(master_);
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        throw std::runtime_error("cannot open " + slavePath_);
    }
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
}

Pty::~Pty() {
    close(slave_);
    close(master_);
}

PeerProcess::PeerProcess(const PeerCommand& command) {
    std::vector<char*> argv;
    for (const std::string& a : command.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : command.environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        setsid();
        int devNull = open("/dev/null", O_RDWR);
        int fds[4] = {command.input, command.output, command.errors, command.handedOver};
        // Copied above 3 first, so that one of them standing on 0 to 3
        // is not overwritten before it is put in place.
        for (int& fd : fds) {
            if (fd >= 0) {
                fd = fcntl(fd, F_DUPFD, 10);
            }
        }
        for (int target = 0; target < 3; ++target) {
            dup2(fds[target] >= 0 ? fds[target] : devNull, target);
        }
        if (fds[3] >= 0) {
            dup2(fds[3], 3);
        }
        close_range(fds[3] >= 0 ? 4 : 3, ~0U, 0);
        if (command.controllingTerminal && ioctl(0, TIOCSCTTY, 0) != 0) {
            _exit(124);
        }
        signal(SIGPIPE, SIG_DFL);
        if (!command.folder.empty() && chdir(command.folder.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

PeerProcess::~PeerProcess() {
    if (!ended()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool PeerProcess::ended() {
    if (exitCode_ >= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void PeerProcess::kill(int signal) {
    if (!ended()) {
        ::kill(pid_, signal);
    }
}

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

int loopbackListener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int freeLoopbackPort() {
    int port = 0;
    close(loopbackListener(port));
    return port;
}

int acceptWithin(int listener, int timeoutMs) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) {
        return -1;
    }
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool waitForListener(int port, int timeoutMs) {
    long deadline = nowMs() + timeoutMs;
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) {
            return true;
        }
        if (nowMs() > deadline) {
            return false;
        }
        poll(nullptr, 0, 20);  // the server is still starting
    }
}
