// Runs the real kzd-dezi binary with a pseudo-terminal as the sysop's console
// and collects what it draws there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct DoorRun {
    int exitCode = -1;
    std::string consoleBytes;  // everything drawn on the sysop's terminal
    std::string errorOutput;   // stderr
    // While the door runs: the sysop's side of its console, for typing keys.
    int consoleFd = -1;
    // The console's line discipline is back to what the door found (echo and
    // line editing on) after it ended.
    bool consoleRestored = false;
    // Milliseconds from the first signal whileRunning sent to the door's end;
    // -1 when none was sent.
    long msFromSignalToEnd = -1;
};

// Path of a program built in this tree, from KZD_BUILD_DIR.
std::string builtProgram(const std::string& relativePath);

// The path at which the user `uid` (group `gid`) runs the built `program`:
// the program itself where that user may run it, or else a copy in a folder
// under the temporary folder that anyone may enter, made once in each test
// program and removed at its end. A build tree under a folder only its
// owner may enter (a clone in a mktemp -d folder) is out of another user's
// reach, and the programs of this tree run from anywhere.
std::string programFor(unsigned uid, unsigned gid, const std::string& program);

// Why the user `uid` (group `gid`) can run neither the built `program` nor
// its copy from programFor, or "" when it can run one of them; a test that
// runs a program as that user then has to skip, saying so.
std::string whyUserCannotRun(unsigned uid, unsigned gid, const std::string& program);

struct DoorOptions {
    std::map<std::string, std::string> env;
    std::string workDir;
    // A descriptor the door inherits as descriptor 3 (the caller's line), or -1.
    int callerFd = -1;
    // Descriptors 0 and 1 for the door (the caller on stdio), or -1 for
    // /dev/null; `closeStdin` leaves descriptor 0 closed instead.
    int stdinFd = -1;
    int stdoutFd = -1;
    bool closeStdin = false;
    // stderr is a pipe whose reading end is closed before the door starts.
    bool stderrUnread = false;
    // stderr is the console's pseudo-terminal, as for a sysop who starts
    // the door by hand.
    bool stderrOnConsole = false;
    // A console socket served beside the pseudo-terminal: DOOR_CONSOLE is
    // then the terminal's path, "+socket:" and this.
    std::string consoleSocket;
    // Rows of the console's pseudo-terminal.
    unsigned short consoleRows = 26;
    // Called about every 20 ms while the door runs, with its process id and
    // what it has drawn so far.
    std::function<void(int pid, const DoorRun& soFar)> whileRunning;
    int timeoutMs = 20000;
    // The door's RLIMIT_FSIZE in bytes, when it is to have one.
    std::optional<std::uint64_t> fileSizeLimit;
    // Another user and group for the door to run as (the test being root),
    // with no supplementary groups; the console's terminal is given to it.
    // The program is run from where programFor says.
    std::optional<std::pair<unsigned, unsigned>> user;
};

// Starts `program` with `args` and the environment `env` added to a clean
// one; DOOR_CONSOLE is the slave of a fresh pseudo-terminal unless `env` sets
// it. Waits (at most `timeoutMs`) for it to end.
DoorRun runDoor(const std::string& program, const std::vector<std::string>& args,
                const DoorOptions& options);

// Sends `signal` to the running door and notes the time, for
// DoorRun::msFromSignalToEnd.
void signalDoor(int pid, int signal);
