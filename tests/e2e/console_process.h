// kzd-dezi-console run on a pseudo-terminal of its own, attached to a door's
// console socket, with what it draws read back through libvterm.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/vterm_screen.h"

class AttachedConsole {
public:
    // `user`: another user to run as (the test being root), its terminal
    // given to it.
    AttachedConsole(const std::string& socketPath, unsigned short rows = 25,
                    unsigned short columns = 80, std::optional<unsigned> user = std::nullopt);
    // A console still running is killed and reaped.
    ~AttachedConsole();
    AttachedConsole(const AttachedConsole&) = delete;
    AttachedConsole& operator=(const AttachedConsole&) = delete;

    // Keys typed on the console's terminal, as a terminal sends them.
    void type(std::string_view bytes);
    // Reads what the console draws until `done` holds of its screen, at
    // most `timeoutMs`; whether it came to hold.
    bool waitFor(const std::function<bool(const VtScreen&)>& done, int timeoutMs = 5000);
    // Some row of the screen holds `text`.
    bool shows(std::string_view text) const;
    // Waits for the console to end; its exit code, or -1 when it did not end
    // within `timeoutMs`.
    int wait(int timeoutMs = 5000);

    const VtScreen& screen() const { return *screen_; }
    // Everything the console wrote on its terminal.
    const std::string& bytes() const { return bytes_; }

private:
    void readAvailable();

    pid_t pid_ = -1;
    int master_ = -1;
    int rows_;
    std::unique_ptr<VtScreen> screen_;
    std::string bytes_;
};
