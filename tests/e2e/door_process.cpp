#include "tests/e2e/door_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

std::int64_t firstSignalMs = -1;

// ThreadSanitizer's runtime (seen with gcc 12) now and then never passes a
// signal sent to the process on to the program's handler: nothing is left
// pending and the handler never runs, where the other builds end the same
// visit every time. Under it a signal sent with signalDoor goes again every
// half second until the door ends, so that its run checks the door's threads
// rather than the runtime's delivery of signals.
#if defined(__SANITIZE_THREAD__)
constexpr bool resendSignals = true;
#else
constexpr bool resendSignals = false;
#endif
constexpr std::int64_t resendMs = 500;
int lastSignal = 0;
std::int64_t lastSignalMs = -1;

std::int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void readAvailable(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

void signalDoor(int pid, int signal) {
    if (firstSignalMs < 0) {
        firstSignalMs = nowMs();
    }
    lastSignal = signal;
    lastSignalMs = nowMs();
    kill(pid, signal);
}

std::string builtProgram(const std::string& relativePath) {
    const char* build = std::getenv("KZD_BUILD_DIR");
    if (!build) {
        throw std::runtime_error("KZD_BUILD_DIR is not set; run the tests through ctest");
    }
    return std::string(build) + "/" + relativePath;
}

namespace {

// Why the user cannot run `program` where it is, or "".
std::string whyNotRunnableThere(unsigned uid, unsigned gid, const std::string& program) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(EPERM);
        }
        _exit(access(program.c_str(), X_OK) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return "could not try " + program + " as uid " + std::to_string(uid);
    }
    if (WEXITSTATUS(status) == 0) {
        return "";
    }
    return "uid " + std::to_string(uid) + " cannot run " + program + " (" +
           std::strerror(WEXITSTATUS(status)) + ")";
}

// The folder of the copies programFor makes, removed with everything in it
// when the test program ends.
class CopiesFolder {
public:
    ~CopiesFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::filesystem::path& path() {
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "kzd-programs-XXXXXX").string();
            if (!mkdtemp(pattern.data())) {
                throw std::runtime_error("cannot make a folder for the programs' copies");
            }
            path_ = pattern;
            std::filesystem::permissions(path_, std::filesystem::perms(0755));
        }
        return path_;
    }

private:
    std::filesystem::path path_;
};
CopiesFolder copies;

}  // namespace

std::string programFor(unsigned uid, unsigned gid, const std::string& program) {
    if (whyNotRunnableThere(uid, gid, program).empty()) {
        return program;
    }
    const std::filesystem::path copy = copies.path() / std::filesystem::path(program).filename();
    if (!std::filesystem::exists(copy)) {
        std::filesystem::copy_file(program, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy.string();
}

std::string whyUserCannotRun(unsigned uid, unsigned gid, const std::string& program) {
    const std::string there = whyNotRunnableThere(uid, gid, program);
    if (there.empty()) {
        return "";
    }
    const std::string why = whyNotRunnableThere(uid, gid, programFor(uid, gid, program));
    return why.empty() ? "" : there + ", nor its copy: " + why;
}

namespace {

// The door's environment: a plain PATH and TERM, the console on the
// pseudo-terminal (and the console socket when asked) unless the test names
// its own, then the test's variables.
std::vector<std::string> doorEnvironment(const DoorOptions& options, const std::string& slaveName) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=xterm"};
    if (!options.env.count("DOOR_CONSOLE")) {
        environment.push_back(
            "DOOR_CONSOLE=" + slaveName +
            (options.consoleSocket.empty() ? std::string() : "+socket:" + options.consoleSocket));
    }
    for (const auto& [name, value] : options.env) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// In the forked child: wires the standard descriptors and the caller's line,
// drops to the asked user, enters the work folder and runs the door; never
// returns.
[[noreturn]] void execDoor(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& environment, const DoorOptions& options,
                           int slave, const std::string& slaveName, int errWrite) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(options.stdinFd >= 0 ? options.stdinFd : devNull, STDIN_FILENO);
    dup2(options.stdoutFd >= 0 ? options.stdoutFd : devNull, STDOUT_FILENO);
    if (options.closeStdin) {
        close(STDIN_FILENO);
    }
    dup2(options.stderrOnConsole ? slave : errWrite, STDERR_FILENO);
    if (options.callerFd >= 0) {
        dup2(options.callerFd, 3);
    }
    // Nothing else of ours may keep the caller's line open in the door.
    close_range(options.callerFd >= 0 ? 4 : 3, ~0U, 0);
    setsid();  // the pseudo-terminal is the sysop's, not our controlling one
    if (options.fileSizeLimit) {
        rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.user) {
        const auto [uid, gid] = *options.user;
        if (chown(slaveName.c_str(), uid, gid) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(125);
        }
    }
    if (chdir(options.workDir.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Gathers the door's console and error output into `run` until it ends
// (what it leaves unread at its end is read by the caller),
// resending the last signal when asked and killing it at the deadline;
// returns its wait status.
int collectUntilTheDoorEnds(pid_t child, int master, int errRead, const DoorOptions& options,
                            DoorRun& run) {
    std::int64_t deadline = nowMs() + options.timeoutMs;
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd fds[2] = {{master, POLLIN, 0}, {errRead, POLLIN, 0}};
        poll(fds, 2, 20);
        readAvailable(master, run.consoleBytes);
        readAvailable(errRead, run.errorOutput);
        if (options.whileRunning) {
            options.whileRunning(child, run);
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
        } else if (resendSignals && lastSignal != 0 && nowMs() - lastSignalMs >= resendMs) {
            kill(child, lastSignal);
            lastSignalMs = nowMs();
        } else if (nowMs() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ended = true;
        }
    }
    return status;
}

}  // namespace

DoorRun runDoor(const std::string& builtPath, const std::vector<std::string>& args,
                const DoorOptions& options) {
    const std::string program =
        options.user ? programFor(options.user->first, options.user->second, builtPath) : builtPath;
    int master = -1, slave = -1;
    winsize size{options.consoleRows, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    termios original{};
    tcgetattr(slave, &original);
    firstSignalMs = -1;
    lastSignal = 0;
    std::string slaveName = ttyname(slave);
    int errPipe[2];
    if (pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> environment = doorEnvironment(options, slaveName);

    pid_t child = fork();
    if (child == 0) {
        close(master);
        execDoor(program, args, environment, options, slave, slaveName, errPipe[1]);
    }
    close(errPipe[1]);
    if (options.stderrUnread) {
        close(errPipe[0]);
        errPipe[0] = open("/dev/null", O_RDONLY);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    DoorRun run;
    run.consoleFd = master;
    const int status = collectUntilTheDoorEnds(child, master, errPipe[0], options, run);
    if (firstSignalMs >= 0) {
        run.msFromSignalToEnd = static_cast<long>(nowMs() - firstSignalMs);
    }
    readAvailable(master, run.consoleBytes);
    readAvailable(errPipe[0], run.errorOutput);
    termios after{};
    tcgetattr(slave, &after);
    run.consoleRestored = after.c_lflag == original.c_lflag && after.c_iflag == original.c_iflag &&
                          after.c_oflag == original.c_oflag;
    run.consoleFd = -1;
    close(master);
    close(slave);
    close(errPipe[0]);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
