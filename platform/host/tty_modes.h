// Terminal lines the door puts in raw mode: the sysop's terminal, a caller's
// tty on stdio or fd:N, a serial line. Each one's modes are saved when it is
// made raw and put back exactly at every end of the program: when its holder
// lets it go, at exit (a run-time error's end included), and before a signal
// ends the program (the signals' ending actions, host_signals.h). A hang-up
// signal does not end the program; the door leaves in order and its holders
// let their lines go on the way.
#pragma once

#include <termios.h>

#include <string>

// Raw modes, as cfmakeraw: no echo, no line editing, no signals from keys, no
// CR/LF mapping either way, no output processing, no software flow control,
// 8-bit bytes unchanged, each read giving what has come.
void makeRawModes(termios& modes);

class RawTerminal {
public:
    // Written to the terminal just before its modes go back (colours and
    // cursor as they were); called in a signal handler too, so it must be
    // async-signal-safe. Not called when the holder says its terminal takes
    // no more output.
    using Farewell = void (*)(int fd, void* context);

    struct Options {
        // Changes to the raw modes before they are set (a serial line's own
        // control flags).
        void (*adjust)(termios& modes) = nullptr;
        Farewell farewell = nullptr;
        void* farewellContext = nullptr;
    };

    RawTerminal() = default;
    RawTerminal(RawTerminal&& other) noexcept;
    RawTerminal& operator=(RawTerminal&& other) noexcept;
    // Puts the modes back (with the farewell).
    ~RawTerminal() { restore(true); }

    // Saves the modes of terminal `fd` and makes it raw. False, with the
    // reason in `error`, when `fd` is no terminal or its modes cannot be set;
    // nothing is changed then.
    static bool enter(int fd, RawTerminal& out, std::string& error, const Options& options);
    static bool enter(int fd, RawTerminal& out, std::string& error) {
        return enter(fd, out, error, Options{});
    }

    bool active() const { return slot_ >= 0; }
    // The modes as they were found.
    const termios& saved() const;
    // Puts the saved modes back now, after the farewell when `farewell` is
    // true; does nothing once done.
    void restore(bool farewell);

private:
    int slot_ = -1;
};
