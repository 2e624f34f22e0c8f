// The platform as a sysop's tool needs it to run the door's own code (the
// wall tool reads and changes the wall so): no PC, no console, no caller, no
// device thread; the host's clock, environment and files, waits that sleep,
// reports on stderr and a plain process exit. It is installed with no PC
// (installMachine). The tools install no signal handlers, so Ctrl-C ends one
// at once, even while it waits for a lock: a change it had not begun is
// never made afterwards. The tools that only read and write files take the
// host's drives and lock waits straight from host_files.h.
#pragma once

#include <string>
#include <vector>

#include "platform/wiring.h"

class ToolWiring : public Wiring {
public:
    // `toolName` leads each line of a report; `parameters` are the command
    // line after the program's name.
    ToolWiring(std::string toolName, std::vector<std::string> parameters);

    std::uint32_t tickCount() override { return 0; }
    DateTime dateTime() override;
    void wait(unsigned milliseconds) override;
    // Nothing a tool waits for comes as an event: the whole time passes.
    void waitForEvent(unsigned milliseconds) override { wait(milliseconds); }
    bool hangUpRequested() override { return false; }
    const std::vector<std::string>& parameters() override { return parameters_; }
    std::string environment(std::string_view name) override;
    std::int64_t memoryAvailable() override;
    // The text is the door's: code page 437, lines ended by CR LF.
    void reportElsewhere(std::string_view text) override;
    [[noreturn]] void end(int code) override;

private:
    std::string toolName_;
    std::vector<std::string> parameters_;
};
