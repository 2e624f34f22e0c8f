#include "platform/host/tty_modes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/descriptor_wire.h"
#include "platform/host/host_signals.h"
#include "platform/host/serial_wire.h"
#include "platform/host/sysop_terminal.h"
#include "tests/platform/host/pty_pair.h"

namespace {

// A terminal whose modes differ from the pseudo-terminal's defaults in odd
// ways, so that "put back" cannot pass by chance.
void makeUnusual(PtyPair& pty) {
    termios t = pty.modes();
    t.c_iflag |= IXANY | IUTF8;
    t.c_lflag |= ECHOCTL;
    t.c_cc[VERASE] = 8;
    t.c_cc[VINTR] = 2;
    ::cfsetispeed(&t, B2400);
    ::cfsetospeed(&t, B2400);
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &t), 0);
}

char bye[] = "bye\n";

void farewellHello(int fd, void* context) {
    const char* text = static_cast<const char*>(context);
    // Still raw here: the farewell's bytes go out unprocessed.
    termios now{};
    ::tcgetattr(fd, &now);
    ::write(fd, isRaw(now) ? text : "cooked", isRaw(now) ? std::strlen(text) : 6);
}

TEST(RawTerminal, RawWhileHeldAndPutBackExactlyHoweverItIsLetGo) {
    const std::function<void(RawTerminal&)> lettingGo[] = {
        [](RawTerminal& held) { held.restore(true); },
        [](RawTerminal& held) { RawTerminal gone = std::move(held); },
        [](RawTerminal& held) { held = RawTerminal(); },
    };
    for (const auto& letGo : lettingGo) {
        PtyPair pty;
        makeUnusual(pty);
        const termios before = pty.modes();
        RawTerminal held;
        std::string error;
        RawTerminal::Options options;
        options.farewell = farewellHello;
        options.farewellContext = bye;
        ASSERT_TRUE(RawTerminal::enter(pty.slave(), held, error, options)) << error;
        EXPECT_TRUE(held.active());
        EXPECT_TRUE(isRaw(pty.modes()));
        EXPECT_TRUE(sameModes(held.saved(), before));
        letGo(held);
        EXPECT_FALSE(held.active());
        EXPECT_TRUE(sameModes(pty.modes(), before));
        // Written raw, before the modes went back: no CR added to the LF.
        EXPECT_EQ(pty.drain(), "bye\n");
    }
}

TEST(RawTerminal, WithoutItsFarewellWhenTheHolderSaysSo) {
    PtyPair pty;
    RawTerminal held;
    std::string error;
    RawTerminal::Options options;
    options.farewell = farewellHello;
    options.farewellContext = bye;
    ASSERT_TRUE(RawTerminal::enter(pty.slave(), held, error, options)) << error;
    held.restore(false);
    EXPECT_TRUE(sameModes(pty.modes(), pty.original()));
    EXPECT_EQ(pty.drain(50), "");
}

TEST(RawTerminal, AnythingButATerminalIsRefusedAndLeftAlone) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const int flags = ::fcntl(ends[0], F_GETFL);
    RawTerminal held;
    std::string error;
    EXPECT_FALSE(RawTerminal::enter(ends[0], held, error));
    EXPECT_FALSE(held.active());
    EXPECT_EQ(error, "not a terminal");
    EXPECT_EQ(::fcntl(ends[0], F_GETFL), flags);
    ::close(ends[0]);
    ::close(ends[1]);
}

// --- Every holder of a terminal, at every end of the program ---------------------------

// A line the door makes raw: the caller's on fd:N, on stdio (stdin and stdout
// one terminal, or two), on serial:, and the sysop's terminal. `open` runs in
// a child process, whose stdin and stdout it may take.
struct Holder {
    const char* what;
    bool twoTerminals;
    std::function<std::shared_ptr<void>(PtyPair& first, PtyPair& second, std::string& error)> open;
};

std::shared_ptr<void> stdioOn(int in, int out, std::string& error) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    return std::shared_ptr<Wire>(openStdioWire(error));
}

const Holder holders[] = {
    {"fd:N on a tty", false,
     [](PtyPair& first, PtyPair&, std::string& error) -> std::shared_ptr<void> {
         int fd = ::open(first.slavePath().c_str(), O_RDWR | O_NOCTTY);
         return std::shared_ptr<Wire>(openDescriptorWire(fd, error));
     }},
    {"stdio on one tty", false,
     [](PtyPair& first, PtyPair&, std::string& error) {
         int fd = ::open(first.slavePath().c_str(), O_RDWR | O_NOCTTY);
         return stdioOn(fd, fd, error);
     }},
    {"stdio on two ttys", true,
     [](PtyPair& first, PtyPair& second, std::string& error) {
         int in = ::open(first.slavePath().c_str(), O_RDONLY | O_NOCTTY);
         int out = ::open(second.slavePath().c_str(), O_WRONLY | O_NOCTTY);
         return stdioOn(in, out, error);
     }},
    {"serial", false,
     [](PtyPair& first, PtyPair&, std::string& error) -> std::shared_ptr<void> {
         return std::shared_ptr<SerialWire>(SerialWire::open(first.slavePath(), error));
     }},
    {"the sysop's terminal", false,
     [](PtyPair& first, PtyPair&, std::string& error) -> std::shared_ptr<void> {
         return std::shared_ptr<SysopTerminal>(SysopTerminal::open(first.slavePath(), error));
     }},
};

enum class EndKind {
    closed,       // the holder lets it go
    exitCode,     // exit() with a code, as a run-time error ends the program
    hangUp,       // a hang-up signal: the program carries on, then exits
    endingSignal  // a signal that ends the program
};

struct End {
    const char* what;
    EndKind kind;
    int signal = 0;
};

const End ends[] = {
    {"closed", EndKind::closed},
    {"an exit with a run-time error's code", EndKind::exitCode},
    {"SIGTERM, then the exit", EndKind::hangUp, SIGTERM},
    {"SIGHUP, then the exit", EndKind::hangUp, SIGHUP},
    {"SIGABRT", EndKind::endingSignal, SIGABRT},
    {"SIGSEGV", EndKind::endingSignal, SIGSEGV},
    {"SIGUSR1", EndKind::endingSignal, SIGUSR1},
    {"SIGALRM", EndKind::endingSignal, SIGALRM},
};

// The child: opens the holder, checks the lines are raw, ends as `end` says.
// Exit codes above 89 name what went wrong.
[[noreturn]] void holdAndEnd(const Holder& holder, PtyPair& first, PtyPair& second,
                             const End& end) {
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    installSignalHandlers();
    std::string error;
    // Not destroyed by the endings but `closed`: what puts the lines back
    // then is the program's end.
    auto* held = new std::shared_ptr<void>(holder.open(first, second, error));
    if (!*held) {
        ::_exit(90);
    }
    if (!isRaw(first.modes()) || (holder.twoTerminals && !isRaw(second.modes()))) {
        ::_exit(91);
    }
    switch (end.kind) {
        case EndKind::closed: held->reset(); ::_exit(0);
        case EndKind::exitCode: std::exit(2);
        case EndKind::hangUp:
            ::raise(end.signal);
            // The door leaves in order after it, still raw on the way.
            if (hangUpSignalCount() != 1 || !isRaw(first.modes())) {
                ::_exit(92);
            }
            std::exit(0);
        case EndKind::endingSignal: ::raise(end.signal); ::_exit(93);
    }
    ::_exit(94);
}

TEST(RawTerminal, EveryHolderIsPutBackAtEveryEndOfTheProgram) {
    for (const Holder& holder : holders) {
        for (const End& end : ends) {
            SCOPED_TRACE(std::string(holder.what) + ", " + end.what);
            PtyPair first;
            PtyPair second;
            makeUnusual(first);
            makeUnusual(second);
            const termios firstBefore = first.modes();
            const termios secondBefore = second.modes();
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                holdAndEnd(holder, first, second, end);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            switch (end.kind) {
                case EndKind::closed:
                case EndKind::hangUp:
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                    break;
                case EndKind::exitCode:
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
                    break;
                case EndKind::endingSignal:
                    // A sanitizer's own report of a fault may end it instead.
                    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == end.signal) ||
                                (end.signal == SIGSEGV && WIFEXITED(status) &&
                                 WEXITSTATUS(status) < 90 && WEXITSTATUS(status) != 0))
                        << status;
                    break;
            }
            EXPECT_TRUE(sameModes(first.modes(), firstBefore));
            EXPECT_TRUE(sameModes(second.modes(), secondBefore));
        }
    }
}

}  // namespace
