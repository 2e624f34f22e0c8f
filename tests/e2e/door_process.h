// Runs the real kzd-dezi binary with a pseudo-terminal as the sysop's console
// and reads what it draws there through libvterm.
#pragma once

#include <map>
#include <string>
#include <vector>

struct VTerm;

class TerminalScreen {
public:
    TerminalScreen(int rows, int columns);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;
    TerminalScreen(TerminalScreen&& other) noexcept
        : vterm_(other.vterm_), rows_(other.rows_), columns_(other.columns_) {
        other.vterm_ = nullptr;
    }

    void feed(const std::string& bytes);
    // Row `row` (1-based) as UTF-8, trailing blanks removed.
    std::string row(int row) const;
    int cursorRow() const;     // 1-based
    int cursorColumn() const;  // 1-based

private:
    VTerm* vterm_;
    int rows_;
    int columns_;
};

struct DoorRun {
    int exitCode = -1;
    std::string consoleBytes;  // everything drawn on the sysop's terminal
    std::string errorOutput;   // stderr
};

// Path of a program built in this tree, from KZD_BUILD_DIR.
std::string builtProgram(const std::string& relativePath);

// Starts `program` with `args` in `workDir` with the environment `env` added
// to a clean one; DOOR_CONSOLE is the slave of a fresh pseudo-terminal unless
// `env` sets it. Waits (at most `timeoutMs`) for it to end.
DoorRun runDoor(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& workDir,
                int timeoutMs = 20000);
