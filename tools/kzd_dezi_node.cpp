// kzd-dezi-node: the sysop's tool for writing and showing a node's CONFIG and
// SXDOOR files. See nodeToolUsage for the command line.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/wiring.h"
#include "tools/node_tool.h"

namespace {

// The platform as the tool needs it: the host's environment (for the
// DOOR_DRIVE_x mappings of DOS paths) and a plain process exit. The tool has
// no caller, clock or screen of its own.
class ToolWiring : public Wiring {
public:
    explicit ToolWiring(std::vector<std::string> parameters) : parameters_(std::move(parameters)) {}

    std::uint32_t tickCount() override { return 0; }
    DateTime dateTime() override { return {}; }
    void wait(unsigned milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void waitForEvent(unsigned) override {}
    bool hangUpRequested() override { return false; }
    const std::vector<std::string>& parameters() override { return parameters_; }
    std::string environment(std::string_view name) override {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::string(value) : std::string();
    }
    std::int64_t memoryAvailable() override { return std::numeric_limits<std::int32_t>::max(); }
    void reportElsewhere(std::string_view text) override { std::cerr << text << "\n"; }
    [[noreturn]] void end(int code) override { std::exit(code); }

private:
    std::vector<std::string> parameters_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommand parsed = parseNodeCommand(arguments);
    if (!parsed.error.empty()) {
        std::cerr << parsed.error;
        return 1;
    }
    Pc machine;
    ToolWiring wiring(arguments);
    installMachine(&machine, &wiring);
    int code = runNodeCommand(parsed.command, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
