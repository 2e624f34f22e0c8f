// A program run as a child process: a sysop tool's real binary for the tests
// of tools/, or a browser; its command line, environment and current folder
// as the test sets them, what it writes to stdout and stderr collected in
// files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit by itself
    std::string out;
    std::string err;
};

struct ProgramSetting {
    // Variables of the test's own environment whose names start with one of
    // these are left out of the program's.
    std::vector<std::string> leftOut = {};
    // Variables set for the program, over the test's.
    std::map<std::string, std::string> environment = {};
    // The program's current folder; empty for the test's.
    std::filesystem::path folder = {};
    // Where stdout goes, such as /dev/full; empty for a file in the scratch
    // folder, which the result then reads.
    std::filesystem::path output = {};
};

// The path of a tool's binary in the build: $KZD_BUILD_DIR/tools/<tool>.
std::string toolProgram(const std::string& tool);

class ProgramProcess {
public:
    // Starts `program` with `arguments`; its stdout and stderr go to files in
    // `scratch`, a folder that exists, and its stdin reads nothing. A program
    // that cannot be started fails the test and reads as ended with exit
    // code -1.
    ProgramProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& scratch, const ProgramSetting& setting = {});
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    // A program still running is killed and reaped.
    ~ProgramProcess();

    pid_t pid() const { return pid_; }
    // True while the program has not ended; does not wait.
    bool running();
    // Waits for the program to end and gives what it wrote.
    ProgramResult finish();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
};

// Runs the program to its end.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& scratch, const ProgramSetting& setting = {});

// The process has the file at `path` open, as /proc/PID/fd shows it: `path`
// as the kernel names the file, absolute and without symlinks. False once
// the process is gone.
bool hasOpen(pid_t pid, const std::filesystem::path& path);
