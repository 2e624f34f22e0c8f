#include "platform/host/sysop_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/host/host_signals.h"
#include "platform/host/key_decoder.h"
#include "tests/support/vterm_screen.h"

namespace {

// A pseudo-terminal: the door opens the slave as the sysop's terminal, the
// test plays the sysop's terminal emulator on the master.
class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal name";
            return;
        }
        slavePath_ = name;
        // Held open by the test, so the terminal's modes outlive the door's
        // descriptor and can be read back.
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        ::tcgetattr(slave_, &original_);
    }
    ~PtyPair() {
        ::close(slave_);
        ::close(master_);
    }

    const std::string& slavePath() const { return slavePath_; }
    const termios& original() const { return original_; }
    termios modes() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now;
    }
    int unreadInput() const {
        int count = 0;
        ::ioctl(slave_, FIONREAD, &count);
        return count;
    }

    void resize(unsigned short rows, unsigned short columns) {
        winsize size{rows, columns, 0, 0};
        ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the door wrote, read until `done` finds it all there. The limit
    // on waiting is only there to end a failing test.
    std::string readUntil(const std::function<bool(const std::string&)>& done) {
        std::string got;
        while (!done(got)) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                ADD_FAILURE() << "the terminal got only " << got.size() << " bytes";
                break;
            }
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    termios original_{};
};

bool isRaw(const termios& t) {
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (ICRNL | IXON)) &&
           !(t.c_oflag & OPOST) && (t.c_cflag & CSIZE) == CS8;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

const std::string resetBytes = "\x1b[0m\x1b[?25h";
const std::string leaveAlternateScreen = "\x1b[?1049l";
// What the sysop's terminal showed before the door, the cursor below it.
const std::string shellBefore = "$ ls\r\nnotes.txt\r\n$ kzd-dezi 1\r\n";

TEST(SysopTerminal, RawWhileOpenAndPutBackAfterWithTheLastWordBelow) {
    PtyPair pty;
    ASSERT_FALSE(isRaw(pty.original()));
    std::string error;
    auto terminal = SysopTerminal::open(pty.slavePath(), error);
    ASSERT_TRUE(terminal) << error;
    EXPECT_TRUE(isRaw(pty.modes()));

    VideoMemory video;
    const std::string hello = "HELLO";
    for (std::size_t i = 0; i < hello.size(); ++i) {
        video.setCell(2, static_cast<int>(i), static_cast<std::uint16_t>(0x1F00 | hello[i]));
    }
    video.setCursor(2, 5);
    terminal->draw(video, 1);
    VtScreen vt(30, 80);
    vt.feed(shellBefore);
    std::string drawn = pty.readUntil([](const std::string& s) { return s.find('\a') != s.npos; });
    vt.feed(drawn);
    EXPECT_EQ(vt.rowText(0), std::string(80, ' ')) << "drawn on a screen of its own";
    EXPECT_EQ(vt.rowText(2).substr(0, 6), "HELLO ");
    EXPECT_EQ(vt.cell(2, 0).background, 4);
    EXPECT_EQ(vt.cursorRow(), 2);
    EXPECT_EQ(vt.cursorColumn(), 5);

    // The last word given wins; it comes after the terminal's own screen.
    terminal->keepLastWord("kzd-dezi: not this one\n");
    terminal->keepLastWord("kzd-dezi: Runtime error 2: File not found: kzd-dezi.cnf\n");
    terminal->restore();
    EXPECT_TRUE(sameModes(pty.modes(), pty.original()));
    vt.feed(pty.readUntil([](const std::string& s) { return s.find("cnf\r\n") != s.npos; }));
    EXPECT_TRUE(vt.cursorVisible());
    EXPECT_EQ(vt.rowText(0).substr(0, 5), "$ ls ");
    EXPECT_EQ(vt.rowText(1).substr(0, 10), "notes.txt ");
    EXPECT_EQ(vt.rowText(2).substr(0, 13), "$ kzd-dezi 1 ");
    EXPECT_EQ(vt.rowText(3).substr(0, 56),
              "kzd-dezi: Runtime error 2: File not found: kzd-dezi.cnf ");
    for (int row = 4; row < 30; ++row) {
        EXPECT_EQ(vt.rowText(row), std::string(80, ' ')) << "row " << row;
    }
    EXPECT_EQ(vt.cursorRow(), 4);
    EXPECT_EQ(vt.cursorColumn(), 0);

    // Dropped without restore, and with no last word: put back all the same.
    terminal = SysopTerminal::open(pty.slavePath(), error);
    ASSERT_TRUE(terminal) << error;
    EXPECT_TRUE(isRaw(pty.modes()));
    terminal.reset();
    EXPECT_TRUE(sameModes(pty.modes(), pty.original()));
    const std::string written =
        pty.readUntil([](const std::string& s) { return s.find(leaveAlternateScreen) != s.npos; });
    EXPECT_TRUE(written.ends_with(leaveAlternateScreen)) << "nothing after it";
}

TEST(SysopTerminal, ResizedTerminalIsDrawnWhole) {
    PtyPair pty;
    pty.resize(30, 100);
    std::string error;
    auto terminal = SysopTerminal::open(pty.slavePath(), error);
    ASSERT_TRUE(terminal) << error;
    VideoMemory video;
    video.setCell(0, 0, 0x0700 | 'W');
    auto frame = [&] {
        terminal->draw(video, 1);  // the bell marks the frame's end
        return pty.readUntil([](const std::string& s) { return s.find('\a') != s.npos; });
    };
    EXPECT_NE(frame().find('W'), std::string::npos);
    EXPECT_EQ(frame().find('W'), std::string::npos) << "an unchanged screen is not drawn again";
    pty.resize(40, 120);
    EXPECT_NE(frame().find('W'), std::string::npos) << "a resized terminal gets the whole screen";
}

TEST(SysopTerminal, KeysTypedOnTheTerminalReachTheKeyboardBuffer) {
    PtyPair pty;
    std::string error;
    auto terminal = SysopTerminal::open(pty.slavePath(), error);
    ASSERT_TRUE(terminal) << error;
    KeyboardBuffer keyboard;
    // As the platform's wait does: sleeps on the terminal (or until a lone
    // ESC has waited long enough), then takes what came.
    auto waitAndTake = [&] {
        pollfd p{terminal->keyDescriptor(), POLLIN, 0};
        ::poll(&p, 1, terminal->escapePending() ? int(KeyDecoder::escapeWaitMs) : 1000);
        std::vector<PcKey> keys;
        terminal->takeKeys(keys);
        for (const PcKey& key : keys) {
            keyboard.push(key);
        }
    };
    auto readAll = [&] {
        for (int tries = 0; tries < 100 && (pty.unreadInput() > 0 || tries == 0); ++tries) {
            waitAndTake();
        }
    };

    // Ctrl-C and CR arrive as keys, not as a signal or a line feed.
    pty.type("a\x03\r\x1b[A\x1bOP");
    readAll();
    const std::uint8_t expected[] = {'a', 3, 13, 0, 0x48, 0, 0x3B};
    for (std::uint8_t byte : expected) {
        ASSERT_TRUE(keyboard.waiting());
        EXPECT_EQ(keyboard.read(), byte);
    }
    EXPECT_FALSE(keyboard.waiting());

    // A lone ESC becomes the ESC key once nothing more follows.
    pty.type("\x1b");
    for (int tries = 0; tries < 100 && !keyboard.waiting(); ++tries) {
        waitAndTake();
    }
    ASSERT_TRUE(keyboard.waiting());
    EXPECT_EQ(keyboard.read(), 27);

    // Keys typed into a full buffer are lost, as on a PC.
    pty.type(std::string(KeyboardBuffer::capacity + 5, 'x'));
    readAll();
    EXPECT_EQ(pty.unreadInput(), 0);
    EXPECT_EQ(keyboard.size(), KeyboardBuffer::capacity);
}

TEST(SysopTerminal, OpenFailsWithAReason) {
    struct Case {
        const char* device;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/tty9", "No such file"},
        {"/dev/null", "not a terminal"},
        {"/", "directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(SysopTerminal::open(c.device, error), nullptr) << c.device;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.device << ": " << error;
    }
}

// In a child process: opens the terminal raw, draws, and ends by `ending`.
// Exit codes 90-91 say it never got that far.
[[noreturn]] void openDrawAndEnd(const std::string& device, const std::function<void()>& ending) {
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    installSignalHandlers();
    std::string error;
    auto terminal = SysopTerminal::open(device, error);
    if (!terminal) {
        ::_exit(90);
    }
    termios now{};
    int check = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (check < 0 || ::tcgetattr(check, &now) != 0 || !isRaw(now)) {
        ::_exit(91);
    }
    VideoMemory video;
    video.setCursorShape(0x20, 0);
    terminal->draw(video, 0);
    terminal->keepLastWord("the last word\n");
    ending();
    ::_exit(92);
}

TEST(SysopTerminal, PutBackWithTheLastWordAtEveryEndOfTheProgram) {
    const std::string lastWord = "the last word\r\n";
    // The signals that end a program, a fault among them; the hang-up
    // signals do not (host_signals_test).
    const int signals[] = {SIGABRT, SIGUSR1, SIGALRM, SIGXCPU};
    for (int signal : signals) {
        PtyPair pty;
        EXPECT_EXIT(openDrawAndEnd(pty.slavePath(), [signal] { ::raise(signal); }),
                    testing::KilledBySignal(signal), "")
            << "signal " << signal;
        EXPECT_TRUE(sameModes(pty.modes(), pty.original())) << "signal " << signal;
        const std::string written =
            pty.readUntil([&](const std::string& s) { return s.ends_with(lastWord); });
        EXPECT_NE(written.find(resetBytes), std::string::npos) << "signal " << signal;
        EXPECT_TRUE(written.ends_with(leaveAlternateScreen + lastWord)) << "signal " << signal;
    }

    PtyPair pty;
    EXPECT_EXIT(openDrawAndEnd(pty.slavePath(), [] { std::exit(3); }), testing::ExitedWithCode(3),
                "");
    EXPECT_TRUE(sameModes(pty.modes(), pty.original()));
    const std::string written =
        pty.readUntil([&](const std::string& s) { return s.ends_with(lastWord); });
    EXPECT_TRUE(written.ends_with(leaveAlternateScreen + lastWord));
}

}  // namespace
