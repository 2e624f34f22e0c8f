#include "tests/support/test_machine.h"

namespace {
constexpr std::int64_t msPerDay = 86400000;
}

std::uint32_t TestWiring::tickCount() {
    std::int64_t ms = ((clockMs % msPerDay) + msPerDay) % msPerDay;
    return static_cast<std::uint32_t>(ms * ticksPerDay / msPerDay);
}

void TestWiring::advanceTicks(std::int64_t ticks) {
    // Rounded up so that the tick count moves by exactly `ticks`.
    std::uint32_t target = static_cast<std::uint32_t>(
        ((static_cast<std::int64_t>(tickCount()) + ticks) % ticksPerDay + ticksPerDay) %
        ticksPerDay);
    clockMs += (ticks * msPerDay) / ticksPerDay;
    while (tickCount() != target) {
        ++clockMs;
    }
}

void TestWiring::setTicks(std::uint32_t ticks) {
    clockMs = (static_cast<std::int64_t>(ticks) * msPerDay + ticksPerDay - 1) / ticksPerDay;
}

void TestWiring::service(unsigned) {
    clockMs += serviceStepMs;
    if (onService) {
        onService();
    }
}

std::string TestWiring::environment(std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

TestMachine::TestMachine(int screenRows) : pc(screenRows) { installMachine(&pc, &wiring); }

TestMachine::~TestMachine() { installMachine(nullptr, nullptr); }

int TestMachine::run(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProgramEnded& ended) {
        return ended.code;
    }
    return -1;
}

std::string TestMachine::screenRow(int row) const {
    std::string text;
    for (int c = 0; c < screenColumns; ++c) {
        text += static_cast<char>(pc.video.character(row - 1, c));
    }
    return text;
}

std::uint8_t TestMachine::attributeAt(int column, int row) const {
    return pc.video.attribute(row - 1, column - 1);
}

void TestMachine::type(std::string_view keys) {
    for (char c : keys) {
        pc.keyboard.push({static_cast<std::uint8_t>(c), 0});
    }
}

void TestMachine::pressExtended(std::uint8_t scanCode) { pc.keyboard.push({0, scanCode}); }
