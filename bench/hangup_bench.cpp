// How quickly a hang-up ends the door: the real kzd-dezi on each kind of
// caller's line, brought to a state of a visit, then sent a hang-up signal
// (or its caller hangs up); the time from the signal to the door's exit, as
// the BBS waiting for it sees it (waitpid). drop_file_runs counts the runs
// whose drop file came back as it should (the lost carrier set, but after
// the sysop's Alt-H): all of them should.
//
//   Hangup/WIRE/STATE/SIGNAL  signal-to-exit, median and max in the counters
//   Reference/SIGNAL          `sleep 60` started and signalled the same way:
//                             what the host itself costs
//
// Wires: stdio on a socket pair, stdio on a pseudo-terminal (the door's
// controlling terminal, as under telnetd), fd:3 on a socket and on a
// pseudo-terminal, listen: and tcp: with and without telnet, serial: on a
// pseudo-terminal. States: the main menu; a caller who has typed far ahead;
// a caller who has stopped reading while the door draws screen after
// screen; the closing credit's waits; the final flush of the door's output
// to a caller who has stopped reading, after the sysop's Alt-H has ended the
// visit (the drop file is written before it, without the lost carrier).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/demo_node.h"
#include "doorkit/session/bbs_records.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class WireKind {
    stdioSocket,
    stdioPty,
    fdSocket,
    fdPty,
    listenPlain,
    listenTelnet,
    tcpPlain,
    tcpTelnet,
    serialPty
};

enum class State { menu, typedAhead, unreadOutput, closingCredit, exitFlush };

// SIGKILL here stands for the caller hanging up: the line is closed.
constexpr int callerHangsUp = 0;

const char* wireName(WireKind kind) {
    switch (kind) {
        case WireKind::stdioSocket: return "stdio_socket";
        case WireKind::stdioPty: return "stdio_pty";
        case WireKind::fdSocket: return "fd_socket";
        case WireKind::fdPty: return "fd_tty";
        case WireKind::listenPlain: return "listen";
        case WireKind::listenTelnet: return "listen_telnet";
        case WireKind::tcpPlain: return "tcp";
        case WireKind::tcpTelnet: return "tcp_telnet";
        case WireKind::serialPty: return "serial_pty";
    }
    return "?";
}

const char* stateName(State state) {
    switch (state) {
        case State::menu: return "menu";
        case State::typedAhead: return "typed_ahead";
        case State::unreadOutput: return "unread_output";
        case State::closingCredit: return "closing_credit";
        case State::exitFlush: return "exit_flush";
    }
    return "?";
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case callerHangsUp: return "caller_hangs_up";
    }
    return "?";
}

bool isPty(WireKind kind) {
    return kind == WireKind::stdioPty || kind == WireKind::fdPty || kind == WireKind::serialPty;
}

// A free loopback port, for the door to listen on; 0 when none was had.
std::uint16_t freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(s);
    return bound ? ntohs(address.sin_port) : 0;
}

// A socket listening on a free loopback port, which `port` is set to; -1
// when none was had.
int listenerOn(std::uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 1) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    return s;
}

int connectTo(std::uint16_t port, int timeoutMs) {
    auto start = Clock::now();
    while (msSince(start) < timeoutMs) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return s;
        }
        ::close(s);
        ::poll(nullptr, 0, 5);
    }
    return -1;
}

void smallBuffers(int fd) {
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// One run of the door with its caller's end of the line.
struct Visit {
    pid_t pid = -1;
    int caller = -1;  // the caller's end: a socket or a pseudo-terminal's master
    std::string seen;
    // The sysop's terminal, a pseudo-terminal read all along, when there is one.
    int console = -1;
    std::thread consoleReader;
    ~Visit() {
        if (consoleReader.joinable()) {
            consoleReader.join();
        }
        if (console >= 0) {
            ::close(console);
        }
    }
};

// A pseudo-terminal's master and its slave's path.
int openPty(std::string& slavePath) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        return -1;
    }
    slavePath = name;
    return master;
}

// The line between the caller and the door before the door starts: the
// caller's end (a socket or a pseudo-terminal's master) and the door's end
// when the bench makes both, else the port the door listens on or connects
// to.
struct LineEnds {
    int callerEnd = -1;
    int doorEnd = -1;
    std::string slavePath;
    int listener = -1;
    std::uint16_t port = 0;
};

bool isListen(WireKind kind) {
    return kind == WireKind::listenPlain || kind == WireKind::listenTelnet;
}

// Makes the line's ends that come before the door: a pseudo-terminal, a
// socket pair, a free port for listen: or a listener for tcp:.
bool openLine(WireKind kind, bool smallLine, LineEnds& line) {
    if (isPty(kind)) {
        line.callerEnd = openPty(line.slavePath);
        return line.callerEnd >= 0;
    }
    if (kind == WireKind::stdioSocket || kind == WireKind::fdSocket) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return false;
        }
        line.callerEnd = pair[0];
        line.doorEnd = pair[1];
        if (smallLine) {
            smallBuffers(line.callerEnd);
            smallBuffers(line.doorEnd);
        }
        return true;
    }
    if (isListen(kind)) {
        line.port = freePort();
        return line.port != 0;
    }
    line.listener = listenerOn(line.port);
    return line.listener >= 0;
}

// The door's DOOR_COM1 for the line.
std::string comSetting(WireKind kind, const LineEnds& line) {
    const std::string telnet =
        kind == WireKind::listenTelnet || kind == WireKind::tcpTelnet ? ",telnet" : "";
    std::string wire;
    switch (kind) {
        case WireKind::stdioSocket:
        case WireKind::stdioPty: wire = "stdio"; break;
        case WireKind::fdSocket:
        case WireKind::fdPty: wire = "fd:3"; break;
        case WireKind::listenPlain:
        case WireKind::listenTelnet:
            wire = "listen:127.0.0.1:" + std::to_string(line.port) + telnet;
            break;
        case WireKind::tcpPlain:
        case WireKind::tcpTelnet:
            wire = "tcp:127.0.0.1:" + std::to_string(line.port) + telnet;
            break;
        case WireKind::serialPty: wire = "serial:" + line.slavePath; break;
    }
    return "DOOR_COM1=" + wire;
}

// In the forked child: the door's end of the line on the descriptors the
// wire names, then the door itself with `envp`.
[[noreturn]] void execDoor(const DemoNode& node, WireKind kind, const LineEnds& line,
                           char* const envp[]) {
    ::setsid();
    int devNull = ::open("/dev/null", O_RDWR);
    int in = devNull;
    int out = devNull;
    int three = -1;
    if (kind == WireKind::stdioPty) {
        // The caller's terminal is the door's controlling terminal, as
        // under telnetd.
        int slave = ::open(line.slavePath.c_str(), O_RDWR);
        in = out = slave;
    } else if (kind == WireKind::fdPty) {
        three = ::open(line.slavePath.c_str(), O_RDWR | O_NOCTTY);
    } else if (kind == WireKind::stdioSocket) {
        in = out = line.doorEnd;
    } else if (kind == WireKind::fdSocket) {
        three = line.doorEnd;
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(devNull, 2);
    if (three >= 0) {
        ::dup2(three, 3);
    }
    ::close_range(4, ~0U, 0);
    if (::chdir(node.doorFolder().c_str()) != 0) {
        ::_exit(126);
    }
    char* argv[] = {const_cast<char*>(KZD_DOOR_PROGRAM), const_cast<char*>("1"), nullptr};
    ::execve(KZD_DOOR_PROGRAM, argv, envp);
    ::_exit(127);
}

// Reads the sysop's terminal until the door has closed its side.
void readConsoleAlong(Visit& visit) {
    visit.consoleReader = std::thread([fd = visit.console] {
        char buffer[8192];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || ::read(fd, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
    });
}

// The caller's end once the door runs: connected to the door's listen:
// port, or the door's tcp: connection accepted; -1 when none came.
int connectCaller(WireKind kind, bool smallLine, LineEnds& line) {
    int callerEnd = line.callerEnd;
    if (isListen(kind)) {
        callerEnd = connectTo(line.port, 5000);
    } else if (line.listener >= 0) {
        pollfd p{line.listener, POLLIN, 0};
        callerEnd = ::poll(&p, 1, 5000) == 1
                        ? ::accept4(line.listener, nullptr, nullptr, SOCK_CLOEXEC)
                        : -1;
        ::close(line.listener);
        line.listener = -1;
    }
    if (callerEnd >= 0 && smallLine && !isPty(kind)) {
        smallBuffers(callerEnd);
    }
    // A door that takes no more keys (its caller's output is full) must not
    // hold the caller's side in a write.
    if (callerEnd >= 0) {
        ::fcntl(callerEnd, F_SETFL, ::fcntl(callerEnd, F_GETFL) | O_NONBLOCK);
    }
    return callerEnd;
}

// Starts the door on `node` wired as `kind`; the caller's end is connected
// once it returns (listen: waits for the door to listen).
bool startVisit(const DemoNode& node, WireKind kind, bool smallLine, bool console, Visit& visit) {
    std::string consoleSetting = "DOOR_CONSOLE=none";
    if (console) {
        std::string consolePath;
        visit.console = openPty(consolePath);
        if (visit.console < 0) {
            return false;
        }
        consoleSetting = "DOOR_CONSOLE=" + consolePath;
    }
    LineEnds line;
    if (!openLine(kind, smallLine, line)) {
        return false;
    }
    std::string com = comSetting(kind, line);
    std::string drive = node.driveSetting();
    char* envp[] = {drive.data(), const_cast<char*>("SYSTEM=C:\\BBS"), consoleSetting.data(),
                    com.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        execDoor(node, kind, line, envp);
    }
    if (line.doorEnd >= 0) {
        ::close(line.doorEnd);
    }
    visit.pid = pid;
    if (visit.console >= 0) {
        readConsoleAlong(visit);
    }
    visit.caller = connectCaller(kind, smallLine, line);
    return visit.caller >= 0;
}

// Reads what the door sends until `text` has come since `from`.
bool readUntil(Visit& visit, const std::string& text, std::size_t from = 0, int timeoutMs = 5000) {
    auto start = Clock::now();
    while (visit.seen.find(text, from) == std::string::npos) {
        int left = timeoutMs - static_cast<int>(msSince(start));
        pollfd p{visit.caller, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) != 1) {
            return false;
        }
        char buffer[8192];
        ssize_t n = ::read(visit.caller, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        visit.seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void send(Visit& visit, const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = ::write(visit.caller, keys.data() + done, keys.size() - done);
        if (n <= 0) {
            pollfd p{visit.caller, POLLOUT, 0};
            if (::poll(&p, 1, 50) != 1) {
                return;  // the door reads no more just now
            }
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
}

const std::string right = "\x1b[C";

// Brings the visit to `state`; false when the door never got there.
bool reach(Visit& visit, State state) {
    if (!readUntil(visit, "QUIT")) {
        return false;
    }
    switch (state) {
        case State::menu: ::poll(nullptr, 0, 50); return true;
        case State::typedAhead: {
            // Far more keys than the door reads before the signal: each
            // moves the bar and redraws it.
            std::string keys;
            for (int i = 0; i < 600; ++i) {
                keys += right;
            }
            send(visit, keys);
            return true;
        }
        case State::unreadOutput: {
            // WHO and back, again and again, the caller reading none of it.
            send(visit, right);
            ::poll(nullptr, 0, 50);
            for (int i = 0; i < 40; ++i) {
                send(visit, "\r \r \r ");
            }
            ::poll(nullptr, 0, 100);
            return true;
        }
        case State::closingCredit: {
            std::size_t mark = visit.seen.size();
            send(visit, right + right + right + "\r");
            return readUntil(visit, "Thanks for writing", mark);
        }
        case State::exitFlush: {
            reach(visit, State::unreadOutput);
            // The sysop's Alt-H: the door writes the drop file, waits for
            // its output to drain (100 ticks, about 5.5 s) and then, at its
            // end, up to 2 s more for what the device thread holds. The
            // signal comes in that last wait.
            if (::write(visit.console, "\x1bh", 2) != 2) {
                return false;
            }
            ::poll(nullptr, 0, 6300);
            return true;
        }
    }
    return false;
}

// The drop file as the door left it.
DoorDropRecord dropOf(const DemoNode& node) {
    DoorDropRecord record{};
    std::ifstream in(node.root / "BBS" / "NODE1" / "SXDOOR.1", std::ios::binary);
    in.read(reinterpret_cast<char*>(&record), sizeof record);
    return record;
}

void BM_Hangup(benchmark::State& bench, WireKind kind, State state, int signal) {
    std::vector<double> samples;
    int orderlyEnds = 0;
    for (auto _ : bench) {
        DemoNode node(false);
        Visit visit;
        const bool unread = state == State::unreadOutput || state == State::exitFlush;
        if (!startVisit(node, kind, unread, state == State::exitFlush, visit) ||
            !reach(visit, state)) {
            if (visit.pid > 0) {
                ::kill(visit.pid, SIGKILL);
                ::waitpid(visit.pid, nullptr, 0);
            }
            bench.SkipWithError("the door did not reach the state");
            break;
        }
        if (::waitpid(visit.pid, nullptr, WNOHANG) == visit.pid) {
            // Its output all went (the line's buffers took it): the state
            // is not reached on this wire.
            bench.SkipWithError("the door had ended before the signal");
            break;
        }
        auto start = Clock::now();
        if (signal == callerHangsUp) {
            ::close(visit.caller);
            visit.caller = -1;
        } else {
            ::kill(visit.pid, signal);
        }
        int status = 0;
        // A door that never ends is killed after ten seconds.
        for (;;) {
            pid_t done = ::waitpid(visit.pid, &status, WNOHANG);
            if (done == visit.pid) {
                break;
            }
            if (msSince(start) > 10000) {
                ::kill(visit.pid, SIGKILL);
            }
            // Looks every 0.2 ms: finer than what is measured.
            ::poll(nullptr, 0, 0);
            ::usleep(200);
        }
        double ms = msSince(start);
        bench.SetIterationTime(ms / 1000);
        samples.push_back(ms);
        if (visit.caller >= 0) {
            ::close(visit.caller);
        }
        // The sysop's Alt-H wrote the drop file before the signal came.
        const bool carrierLost = state != State::exitFlush;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            bool(dropOf(node).carrierLost) == carrierLost) {
            ++orderlyEnds;
        }
    }
    // The runs that ended in order, the drop file written back with the
    // carrier lost (or, after the sysop's Alt-H, without): all of them, or
    // the door has a fault.
    bench.counters["drop_file_runs"] = orderlyEnds;
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples.empty() ? 0 : samples[samples.size() / 2];
    bench.counters["max_ms"] = samples.empty() ? 0 : samples.back();
}

// `sleep 60` started as the door is and signalled the same way.
void BM_Reference(benchmark::State& bench, int signal) {
    std::vector<double> samples;
    for (auto _ : bench) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
            ::execvp("sleep", argv);
            ::_exit(127);
        }
        // As long as the door takes to start, roughly, so the sleep is in
        // its sleep when signalled.
        ::poll(nullptr, 0, 50);
        auto start = Clock::now();
        ::kill(pid, signal);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            ::usleep(200);
        }
        double ms = msSince(start);
        bench.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples.empty() ? 0 : samples[samples.size() / 2];
    bench.counters["max_ms"] = samples.empty() ? 0 : samples.back();
}

void registerAll() {
    constexpr int iterations = 5;
    const WireKind wires[] = {WireKind::stdioSocket, WireKind::stdioPty,    WireKind::fdSocket,
                              WireKind::fdPty,       WireKind::listenPlain, WireKind::listenTelnet,
                              WireKind::tcpPlain,    WireKind::tcpTelnet,   WireKind::serialPty};
    const State states[] = {State::menu, State::typedAhead, State::unreadOutput,
                            State::closingCredit, State::exitFlush};
    for (WireKind wire : wires) {
        for (State state : states) {
            std::string name =
                std::string("Hangup/") + wireName(wire) + "/" + stateName(state) + "/SIGTERM";
            benchmark::RegisterBenchmark(name.c_str(), BM_Hangup, wire, state, SIGTERM)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(state == State::exitFlush ? 3 : iterations)
                ->UseManualTime();
        }
        // The other hang-up signals and the caller's own hang-up, at the menu.
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, callerHangsUp}) {
            std::string name =
                std::string("Hangup/") + wireName(wire) + "/menu/" + signalName(signal);
            benchmark::RegisterBenchmark(name.c_str(), BM_Hangup, wire, State::menu, signal)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->UseManualTime();
        }
    }
    for (int signal : {SIGTERM, SIGHUP}) {
        std::string name = std::string("Reference/") + signalName(signal);
        benchmark::RegisterBenchmark(name.c_str(), BM_Reference, signal)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations * 4)
            ->UseManualTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
