// The door's signals, each case in a child process of its own: the handlers
// are the process's for good once installed.
#include "platform/host/host_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Each test forks a child through EXPECT_EXIT, installs the handlers there, raises real signals
// and turns what it sees into an exit status the parent checks. Counters and descriptors set in
// the child stay there, so the tests cannot disturb one another. Only the ending-action test needs
// a second channel, a pipe, because its child dies by the signal and has no exit code to give.
std::atomic<int> actions{0};
void countAction() { actions.fetch_add(1); }

// The zero timeout makes this a snapshot: it reports an empty pipe at once instead of waiting.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Exit codes 10 and up name the check that failed.
TEST(HostSignals, HangUpSignalsAreCountedAndWakeTheMainLine) {
    EXPECT_EXIT(
        {
            installSignalHandlers();
            setHangUpAction(countAction);
            if (hangUpSignalCount() != 0 || readable(hangUpWakeDescriptor())) {
                ::_exit(10);
            }
            int raised = 0;
            for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
                ::raise(signal);
                ++raised;
                // raise() returns only after the handler has run in this thread, so both counts
                // can be compared without waiting.
                if (hangUpSignalCount() != static_cast<std::uint64_t>(raised) ||
                    actions.load() != raised) {
                    ::_exit(11);
                }
            }
            if (!readable(hangUpWakeDescriptor())) {
                ::_exit(12);
            }
            drainHangUpWake();
            if (readable(hangUpWakeDescriptor())) {
                ::_exit(13);
            }
            setHangUpAction(nullptr);
            ::raise(SIGTERM);
            ::_exit(actions.load() == raised && hangUpSignalCount() == 5 ? 0 : 14);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HostSignals, AHangUpSignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            installSignalHandlers();
            ::raise(SIGHUP);
            ::_exit(hangUpSignalCount() == 0 ? 0 : 10);
        },
        testing::ExitedWithCode(0), "");
}

// A write to a pipe nobody reads, or past the file-size limit, fails with
// its error; neither signal ends the program.
[[noreturn]] void writeToBrokenPipeAndFullFile() {
    // Must come before the writes: by default SIGPIPE and SIGXFSZ would kill the child before
    // write() could return an error.
    installSignalHandlers();
    int ends[2];
    if (::pipe(ends) != 0) {
        ::_exit(10);
    }
    ::close(ends[0]);
    if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) {
        ::_exit(11);
    }
    char name[] = "/tmp/kzd-signals-XXXXXX";
    int file = ::mkstemp(name);
    ::unlink(name);
    // With a 16-byte limit, the first 32-byte write is cut short to 16; the second starts at the
    // limit and fails with EFBIG.
    rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    char bytes[32] = {};
    ssize_t first = ::write(file, bytes, sizeof bytes);
    ssize_t second = ::write(file, bytes, sizeof bytes);
    ::_exit(first == 16 && second == -1 && errno == EFBIG ? 0 : 12);
}

TEST(HostSignals, BrokenPipesAndFullFilesAreErrorsNotDeaths) {
    EXPECT_EXIT(writeToBrokenPipeAndFullFile(), testing::ExitedWithCode(0), "");
}

// Global because an ending action takes no arguments; set before the child starts so that it
// inherits the value.
int endingPipe = -1;
void sayEnding() {
    const char word = 'e';
    (void)!::write(endingPipe, &word, 1);
}

TEST(HostSignals, OtherEndingSignalsRunTheEndingActionsAndEnd) {
    for (int signal : {SIGUSR1, SIGALRM, SIGRTMIN + 3}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        endingPipe = ends[1];
        EXPECT_EXIT(
            {
                installSignalHandlers();
                addEndingAction(sayEnding);
                addEndingAction(sayEnding);  // once only
                ::raise(signal);
                ::_exit(10);
            },
            testing::KilledBySignal(signal), "")
            << "signal " << signal;
        ::close(ends[1]);
        // Room for four bytes lets a doubled action show up as a read of 2. With both write ends
        // closed, a missing action gives 0 rather than a hang.
        char said[4] = {};
        EXPECT_EQ(::read(ends[0], said, sizeof said), 1) << "signal " << signal;
        EXPECT_EQ(said[0], 'e');
        ::close(ends[0]);
    }
}

}  // namespace
