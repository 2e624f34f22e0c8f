// Programs that nobody on this project wrote, run around the real door as a
// sysop runs them: a telnet server, a telnet client on a terminal, a serial
// port server, a pseudo-terminal pair. The pieces here start them, give
// them terminals and wait for them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A pseudo-terminal opened by the test: the master side is the test's, the
// slave side is for a program, named by its path.
class Pty {
public:
    Pty(unsigned short rows, unsigned short columns);
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty();

    int master() const { return master_; }
    // The slave, held open by the test as well (not as its controlling
    // terminal), so that the line's settings can be read after a program
    // has let go of it.
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

struct PeerCommand {
    // argv[0] is the program's path.
    std::vector<std::string> argv;
    // The program's whole environment.
    std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    // Its current folder; empty for the test's.
    std::string folder;
    // Its descriptors 0, 1 and 2; -1 for /dev/null.
    int input = -1;
    int output = -1;
    int errors = -1;
    // A descriptor it inherits as descriptor 3, or -1.
    int handedOver = -1;
    // Descriptor 0 is a terminal that becomes the program's controlling
    // terminal, in a session of its own, as a login or a BBS's pty runner
    // sets it up.
    bool controllingTerminal = false;
};

// A program started for a test, in a session of its own. One still running
// when it goes is killed and reaped.
class PeerProcess {
public:
    explicit PeerProcess(const PeerCommand& command);
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    pid_t pid() const { return pid_; }
    // True once the program has ended; does not wait.
    bool ended();
    // Its exit code, or 128 + the signal that ended it; -1 while it runs.
    int exitCode() const { return exitCode_; }
    void kill(int signal);

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// The program exists and may be run; a test of a peer that is not
// installed is skipped with a message saying which.
bool installed(const std::string& program);

// A loopback port that was free a moment ago, for a server the test starts.
int freeLoopbackPort();

// Waits (up to `timeoutMs`) until something accepts connections on the
// loopback port: a probe connects and is closed at once. False on timeout.
bool waitForListener(int port, int timeoutMs);

// A socket listening on a free loopback port; `port` gets its number.
int loopbackListener(int& port);

// A connection from the loopback listener (up to `timeoutMs`), or -1.
int acceptWithin(int listener, int timeoutMs);
