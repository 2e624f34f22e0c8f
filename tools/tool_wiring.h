// The platform as the sysop's tools need it: the host's environment (for the
// DOOR_DRIVE_x mappings of DOS paths), real sleeps (for the waits of the
// shared-file lock) and a plain process exit. A tool has no caller, clock or
// screen of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/wiring.h"

class ToolWiring : public Wiring {
public:
    explicit ToolWiring(std::vector<std::string> parameters) : parameters_(std::move(parameters)) {}

    std::uint32_t tickCount() override { return 0; }
    DateTime dateTime() override { return {}; }
    void wait(unsigned milliseconds) override;
    void waitForEvent(unsigned) override {}
    bool hangUpRequested() override { return false; }
    const std::vector<std::string>& parameters() override { return parameters_; }
    std::string environment(std::string_view name) override;
    std::int64_t memoryAvailable() override;
    void reportElsewhere(std::string_view text) override;
    [[noreturn]] void end(int code) override;

private:
    std::vector<std::string> parameters_;
};
