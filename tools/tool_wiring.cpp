#include "tools/tool_wiring.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

#include "platform/host/cp437.h"
#include "platform/host/day_clock.h"

ToolWiring::ToolWiring(std::string toolName, std::vector<std::string> parameters)
    : toolName_(std::move(toolName)), parameters_(std::move(parameters)) {}

DateTime ToolWiring::dateTime() { return localDateTime(); }

void ToolWiring::wait(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string ToolWiring::environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
}

std::int64_t ToolWiring::memoryAvailable() { return std::numeric_limits<std::int32_t>::max(); }

void ToolWiring::reportElsewhere(std::string_view text) {
    std::cerr << cp437::reportLines(text, toolName_ + ": ") << std::endl;
}

void ToolWiring::end(int code) {
    std::cout.flush();
    std::exit(code);
}
