#include "tests/support/test_machine.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

namespace {
constexpr std::int64_t msPerDay = 86400000;
}

std::uint32_t TestWiring::ticksNow() const {
    std::int64_t ms = ((clockMs % msPerDay) + msPerDay) % msPerDay;
    return static_cast<std::uint32_t>(ms * ticksPerDay / msPerDay);
}

std::uint32_t TestWiring::tickCount() {
    if (onTickRead && !inTickRead_) {
        // Cleared on the way out even when the hook ends the program.
        struct Reading {
            bool& flag;
            explicit Reading(bool& f) : flag(f) { flag = true; }
            ~Reading() { flag = false; }
        } reading(inTickRead_);
        onTickRead();
    }
    return ticksNow();
}

void TestWiring::advanceTicks(std::int64_t ticks) {
    // Rounded up so that the tick count moves by exactly `ticks`.
    std::uint32_t target = static_cast<std::uint32_t>(
        ((static_cast<std::int64_t>(ticksNow()) + ticks) % ticksPerDay + ticksPerDay) %
        ticksPerDay);
    clockMs += (ticks * msPerDay) / ticksPerDay;
    while (ticksNow() != target) {
        ++clockMs;
    }
}

void TestWiring::setTicks(std::uint32_t ticks) {
    clockMs = (static_cast<std::int64_t>(ticks) * msPerDay + ticksPerDay - 1) / ticksPerDay;
}

void TestWiring::wait(unsigned milliseconds) {
    advanceMs(milliseconds);
    if (onWait) {
        onWait(milliseconds);
    }
}

int TestWiring::lockWithin(int fd, unsigned milliseconds, bool untilHangUp, unsigned& waitedMs) {
    waitedMs = 0;
    for (;;) {
        if (untilHangUp && hungUp) {
            return lockWaitHungUp;
        }
        if (waitedMs >= milliseconds) {
            return EWOULDBLOCK;
        }
        const unsigned step = std::min(lockLookMs, milliseconds - waitedMs);
        wait(step);
        waitedMs += step;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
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
        // The program may end inside a critical section; as DOS does when a
        // program ends, interrupts are enabled again.
        while (unsigned depth = InterruptFlag::depthHere()) {
            pc.interruptFlag.restore(InterruptState{depth - 1});
        }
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

std::string TestMachine::moveLine(Uart8250& uart) {
    std::string sent;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        int handled = interrupts();
        std::uint8_t bytes[512];
        std::size_t n = uart.takeTransmitted(bytes, sizeof bytes);
        sent.append(reinterpret_cast<const char*>(bytes), n);
        if (handled == 0 && n == 0) {
            break;
        }
    }
    return sent;
}

Uart8250& TestMachine::addUart(int comIndex, UartKind kind) {
    const ComPortAddress& address = comPortAddresses[comIndex];
    return pc.addUart(kind, address.base, address.irq);
}
