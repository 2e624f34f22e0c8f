#include "tests/support/program_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool leftOut(std::string_view variable, const ProgramSetting& setting) {
    std::string_view name = variable.substr(0, variable.find('='));
    if (setting.environment.contains(std::string(name))) {
        return true;
    }
    for (const std::string& prefix : setting.leftOut) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string toolProgram(const std::string& tool) {
    const char* buildDir = std::getenv("KZD_BUILD_DIR");
    if (buildDir == nullptr) {
        ADD_FAILURE() << "KZD_BUILD_DIR is not set";
        return tool;
    }
    return std::string(buildDir) + "/tools/" + tool;
}

ProgramProcess::ProgramProcess(const std::string& program,
                               const std::vector<std::string>& arguments, const fs::path& scratch,
                               const ProgramSetting& setting) {
    const std::string name = fs::path(program).filename().string();
    outPath_ = scratch / (name + ".stdout");
    errPath_ = scratch / (name + ".stderr");

    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        if (!leftOut(*v, setting)) {
            variables.emplace_back(*v);
        }
    }
    for (const auto& [variable, value] : setting.environment) {
        variables.push_back(variable + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const fs::path& output = setting.output.empty() ? outPath_ : setting.output;
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!setting.folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, setting.folder.c_str());
    }
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
        pid_ = -1;
        ended_ = true;
    }
}

ProgramProcess::~ProgramProcess() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    std::error_code ec;
    fs::remove(outPath_, ec);
    fs::remove(errPath_, ec);
}

bool ProgramProcess::running() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

ProgramResult ProgramProcess::finish() {
    ProgramResult result;
    if (pid_ < 0) {
        return result;
    }
    if (!ended_) {
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    result.out = readBytes(outPath_);
    result.err = readBytes(errPath_);
    return result;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& scratch, const ProgramSetting& setting) {
    return ProgramProcess(program, arguments, scratch, setting).finish();
}

bool hasOpen(pid_t pid, const fs::path& path) {
    std::error_code ec;
    for (const fs::directory_entry& fd :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == path) {
            return true;
        }
    }
    return false;
}
