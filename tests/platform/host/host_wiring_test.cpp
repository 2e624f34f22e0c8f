// The production start-up and end in a child process (the platform starts
// once per process): DOOR_COMn read, each port's wire opened when the door
// first reaches it, a port without a good wire refused with a reason on
// stderr, the caller's bytes moved by the device thread, and the last output
// sent before the program ends.
#include "platform/host/host_wiring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/platform.h"
#include "platform/wiring.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

// A loopback port nobody listens on.
std::uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The door's side, in the child. Exit codes 20-29 say what went wrong;
// 7 is the door's own end.
[[noreturn]] void runDoor() {
    char name[] = "kzd-dezi";
    char node[] = "1";
    char* argv[] = {name, node, nullptr};
    startHostPlatform(2, argv);
    // No wire is opened before the door reaches its port.
    for (const ComPortAddress& address : comPortAddresses) {
        if (pc().uartAt(address.base)) {
            ::_exit(20);
        }
    }
    portOpsInit();
    uartDriverInit();
    ComPort* port = nullptr;
    for (std::uint8_t com : {0, 2, 3, 4}) {
        openPort(port, com, 256, 256);
        if (port || portStatus != statusNoUart || pc().uartAt(comPortAddresses[com].base)) {
            ::_exit(21);
        }
    }
    openPort(port, 1, 256, 256);
    if (!port || !pc().uartAt(comPortAddresses[1].base)) {
        ::_exit(22);
    }
    setModemLines(port, true, true);
    // The door's key loop: an idle wait the caller's bytes end early.
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < 4 && std::chrono::steady_clock::now() < until) {
        if (charReady(port)) {
            std::uint8_t c;
            getChar(port, c);
            got += static_cast<char>(c);
        } else {
            keyWaiting();
        }
    }
    if (got != "ping") {
        ::_exit(23);
    }
    for (char c : std::string(3000, 'p')) {
        while (outputFree(port) == 0) {
            waitForEvent(10);
        }
        putChar(port, static_cast<std::uint8_t>(c));
    }
    // As the session does before it ends: the driver has sent it all. What
    // the UART and the device thread still hold, the end sends.
    while (port->outCount != 0 && std::chrono::steady_clock::now() < until) {
        waitForEvent(10);
    }
    programEnd(7);
}

std::string readAll(int fd, std::size_t most) {
    std::string got;
    while (got.size() < most) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(HostWiring, CallerLinesFromTheEnvironment) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    std::uint16_t refused = closedPort();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        ::close(fds[1]);
        ::setenv("DOOR_CONSOLE", "none", 1);
        ::setenv("DOOR_COM1", "bogus", 1);
        ::setenv("DOOR_COM2", ("fd:" + std::to_string(fds[0]) + ",uart=16450").c_str(), 1);
        ::setenv("DOOR_COM3", ("tcp:127.0.0.1:" + std::to_string(refused)).c_str(), 1);
        ::setenv("DOOR_COM4", "fd:999", 1);
        ::setenv("DOOR_COM5", "stdio,uart=16550C", 1);
        runDoor();
    }
    ::close(errors[1]);
    ::close(fds[0]);
    // Sent while the door starts, most likely before it opens its port: the
    // bytes wait for it.
    ASSERT_EQ(::send(fds[1], "ping", 4, 0), 4);

    // Everything the door sent comes, and the door ends as it chose to.
    EXPECT_EQ(readAll(fds[1], 3000), std::string(3000, 'p'));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::string said = readAll(errors[0], 4096);
    for (const char* reason : {"kzd-dezi: DOOR_COM1: unknown wire \"bogus\"",
                               "kzd-dezi: DOOR_COM3: 127.0.0.1:", ": Connection refused",
                               "kzd-dezi: DOOR_COM4: descriptor 999 is not open",
                               "kzd-dezi: DOOR_COM5: unknown UART \"16550C\""}) {
        EXPECT_NE(said.find(reason), std::string::npos) << reason << " in:\n" << said;
    }
    ::close(errors[0]);
    ::close(fds[1]);
}

// A hang-up signal on a visit that has no caller's line (a local caller)
// is the sysop's Alt-H, which ends the visit as that key does.
[[noreturn]] void localVisitHungUp() {
    char name[] = "kzd-dezi";
    char* argv[] = {name, nullptr};
    startHostPlatform(1, argv);
    if (keyWaiting() || hangUpRequested()) {
        ::_exit(10);
    }
    ::raise(SIGTERM);
    if (!hangUpRequested()) {
        ::_exit(11);
    }
    // The wait returns at once with the key.
    waitForEvent(60000);
    if (!keyWaiting() || keyRead() != 0 || keyRead() != scanCode::altH) {
        ::_exit(12);
    }
    waitForEvent(0);
    ::_exit(keyWaiting() ? 13 : 0);
}

TEST(HostWiring, AHangUpWithoutACallersLineIsTheSysopsAltH) {
    EXPECT_EXIT(
        {
            ::setenv("DOOR_CONSOLE", "none", 1);
            ::unsetenv("DOOR_COM1");
            localVisitHungUp();
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
