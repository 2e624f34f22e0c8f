// A pseudo-terminal for the tests of terminal lines: the door's side is the
// slave, the far side (a caller's terminal emulator, a modem) the master.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

class PtyPair {
public:
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        slavePath_ = name;
        // Held open by the test, so the terminal's modes outlive the door's
        // descriptors and can be read back.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave_, 0);
        ::tcgetattr(slave_, &original_);
    }
    ~PtyPair() {
        ::close(slave_);
        ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // The modes the terminal had when the test opened it.
    const termios& original() const { return original_; }
    termios modes() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now;
    }

    // Everything the master has to read within `ms`.
    std::string drain(int ms = 200) const {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, ms) == 1) {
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

// Raw as the door sets a line: no echo, no line editing, no signal keys, no
// CR/LF mapping or output processing, 8 bits.
inline bool isRaw(const termios& t) {
    return !(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
           !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) && !(t.c_oflag & OPOST) &&
           (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB) && t.c_cc[VMIN] == 1;
}

// Every flag, control character and speed the same.
inline bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}
