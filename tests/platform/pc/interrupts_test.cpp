// The CPU side: the interrupt flag, the vector table, taking the interrupts
// the UARTs raise through the controllers, and the BIOS identity.
#include "platform/pc/interrupts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/platform.h"
#include "tests/support/end_of_interrupt_spy.h"
#include "tests/support/test_machine.h"

namespace {

std::uint16_t registerPort(std::uint16_t base, UartRegister reg) {
    return static_cast<std::uint16_t>(base + static_cast<std::uint16_t>(reg));
}

// What the handlers below saw; reset by each test.
struct HandlerLog {
    std::uint16_t base = 0x3F8;
    bool secondController = false;
    int runs = 0;
    std::string received;
    bool enabledInside = true;
    int nestedServiced = -1;
};
HandlerLog handlerLog;

// A minimal serial handler: takes one byte, then ends the interrupt.
void readOneByteHandler() {
    ++handlerLog.runs;
    handlerLog.received +=
        static_cast<char>(inPort(registerPort(handlerLog.base, UartRegister::data)));
    if (handlerLog.secondController) {
        outPort(picSecondCommand, picEndOfInterrupt);
    }
    outPort(picFirstCommand, picEndOfInterrupt);
}

// Forgets the end-of-interrupt.
void noEndOfInterruptHandler() { ++handlerLog.runs; }

// Looks at the interrupt state from inside, disabling again as driver code does.
void nestingHandler() {
    ++handlerLog.runs;
    handlerLog.enabledInside = InterruptFlag::enabledHere();
    InterruptState state = disableInterrupts();
    handlerLog.nestedServiced = pc().serviceInterrupts();
    restoreInterrupts(state);
    inPort(registerPort(handlerLog.base, UartRegister::data));
    outPort(picFirstCommand, picEndOfInterrupt);
}

// A UART ready to interrupt on received data, with its IRQ open at the
// controllers and `handler` on its vector.
Uart8250& armUart(TestMachine& machine, std::uint16_t base, std::uint8_t irq,
                  InterruptHandler handler) {
    Uart8250& uart = machine.pc.addUart(UartKind::uart16550A, base, irq);
    outPort(registerPort(base, UartRegister::interruptEnable), ierReceived | ierLineStatus);
    outPort(registerPort(base, UartRegister::modemControl),
            mcrDataTerminalReady | mcrRequestToSend | mcrOut2);
    if (irq < 8) {
        outPort(picFirstMask, inPort(picFirstMask) & ~(1 << irq));
    } else {
        outPort(picSecondMask, inPort(picSecondMask) & ~(1 << (irq - 8)));
        outPort(picFirstMask, inPort(picFirstMask) & ~(1 << picCascadeIrq));
    }
    setVector(irqVector(irq), handler);
    return uart;
}

void receiveText(Uart8250& uart, std::string_view text) {
    auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ASSERT_EQ(uart.receive(bytes, text.size()), text.size());
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override { handlerLog = HandlerLog{}; }
    TestMachine machine;
};

TEST_F(Interrupts, FlagIsPerThreadDepthOverOneRecursiveLock) {
    EXPECT_TRUE(InterruptFlag::enabledHere());
    InterruptState outer = disableInterrupts();
    InterruptState inner = disableInterrupts();
    EXPECT_EQ(outer.depth, 0u);
    EXPECT_EQ(inner.depth, 1u);
    EXPECT_FALSE(InterruptFlag::enabledHere());
    bool enabledElsewhere = false;
    std::thread([&] { enabledElsewhere = InterruptFlag::enabledHere(); }).join();
    EXPECT_TRUE(enabledElsewhere);
    restoreInterrupts(inner);
    EXPECT_FALSE(InterruptFlag::enabledHere());
    restoreInterrupts(outer);
    EXPECT_TRUE(InterruptFlag::enabledHere());
}

// A nested disable only counts: another thread is shut out until the
// outermost restore, however deep the nesting went, and then gets in.
TEST_F(Interrupts, AnotherThreadGetsInOnlyAfterTheOutermostRestore) {
    InterruptFlag& flag = pc().interruptFlag;
    std::atomic<int> stage{0};
    std::atomic<bool> otherIn{false};
    InterruptState outer = flag.disable();
    std::thread other([&] {
        stage.store(1);
        InterruptState state = flag.disable();
        otherIn.store(true);
        flag.restore(state);
    });
    while (stage.load() == 0) {
        std::this_thread::yield();
    }
    for (int depth = 0; depth < 3; ++depth) {
        InterruptState a = flag.disable();
        InterruptState b = flag.disable();
        flag.restore(b);
        flag.restore(a);
        EXPECT_FALSE(otherIn.load()) << depth;
    }
    flag.restore(outer);
    other.join();
    EXPECT_TRUE(otherIn.load());
    // Two machines' flags are two locks: holding one is not holding the other.
    Pc second;
    InterruptState mine = flag.disable();
    bool secondFree = false;
    std::thread([&] {
        InterruptState state = second.interruptFlag.disable();
        secondFree = true;
        second.interruptFlag.restore(state);
    }).join();
    flag.restore(mine);
    EXPECT_TRUE(secondFree);
}

TEST(InterruptService, HandlerRunsOnlyWhenTheLineAndTheControllersLetItThrough) {
    struct Case {
        const char* what;
        std::uint8_t irq;
        std::function<void()> spoil;  // undoes one condition
        int runs;
    };
    const std::uint16_t base = 0x3F8;
    const std::vector<Case> cases = {
        {"everything open", 4, nullptr, 1},
        {"IRQ masked", 4, [] { outPort(picFirstMask, inPort(picFirstMask) | 0x10); }, 0},
        {"OUT2 off", 4,
         [=] { outPort(registerPort(base, UartRegister::modemControl), mcrDataTerminalReady); }, 0},
        {"received data not enabled", 4,
         [=] {
             outPort(registerPort(base, UartRegister::interruptEnable),
                     ierLineStatus | ierModemStatus);
         },
         0},
        {"second controller, open", 10, nullptr, 1},
        {"second controller, cascade masked", 10,
         [] { outPort(picFirstMask, inPort(picFirstMask) | 0x04); }, 0},
        {"second controller, IRQ masked", 10,
         [] { outPort(picSecondMask, inPort(picSecondMask) | 0x04); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine bench;
        handlerLog = HandlerLog{};
        handlerLog.secondController = c.irq >= 8;
        Uart8250& uart = armUart(bench, base, c.irq, readOneByteHandler);
        receiveText(uart, "k");
        if (c.spoil) {
            c.spoil();
        }
        EndOfInterruptSpy spy(bench.pc);
        EXPECT_EQ(bench.interrupts(), c.runs);
        EXPECT_EQ(handlerLog.runs, c.runs);
        EXPECT_EQ(handlerLog.received, c.runs ? "k" : "");
        EXPECT_EQ(bench.pc.pic.firstInService(), 0);
        EXPECT_EQ(bench.pc.pic.secondInService(), 0);
        if (c.runs && c.irq >= 8) {
            EXPECT_EQ(spy.log, "second first ");
        }
    }
}

TEST_F(Interrupts, ProgramEndInsideACriticalSectionEnablesInterruptsAgain) {
    Uart8250& uart = armUart(machine, 0x3F8, 4, readOneByteHandler);
    receiveText(uart, "e");
    auto endWhileDisabled = [] {
        disableInterrupts();
        disableInterrupts();
        programEnd(3);
    };
    EXPECT_EQ(machine.run(endWhileDisabled), 3);
    EXPECT_TRUE(InterruptFlag::enabledHere());
    EXPECT_EQ(machine.interrupts(), 1);
}

TEST_F(Interrupts, NothingRunsWhileDisabledOnTheCallingThread) {
    Uart8250& uart = armUart(machine, 0x3F8, 4, readOneByteHandler);
    receiveText(uart, "ab");
    InterruptState state = disableInterrupts();
    EXPECT_EQ(machine.interrupts(), 0);
    EXPECT_EQ(handlerLog.runs, 0);
    restoreInterrupts(state);
    // One handler run per byte: each leaves the line raised for the next.
    EXPECT_EQ(machine.interrupts(), 2);
    EXPECT_EQ(handlerLog.received, "ab");
    EXPECT_EQ(machine.interrupts(), 0) << "the line has fallen";
}

TEST_F(Interrupts, LimitStopsTheLoop) {
    Uart8250& uart = armUart(machine, 0x3F8, 4, readOneByteHandler);
    receiveText(uart, "xyz");
    EXPECT_EQ(machine.pc.serviceInterrupts(2), 2);
    EXPECT_EQ(handlerLog.received, "xy");
}

TEST_F(Interrupts, HandlerRunsHoldingTheFlagAndCannotBeNested) {
    Uart8250& uart = armUart(machine, 0x3F8, 4, nestingHandler);
    receiveText(uart, "ab");
    EXPECT_EQ(machine.pc.serviceInterrupts(1), 1);
    EXPECT_FALSE(handlerLog.enabledInside);
    EXPECT_EQ(handlerLog.nestedServiced, 0);
    EXPECT_TRUE(InterruptFlag::enabledHere()) << "given back after the handler";
}

TEST_F(Interrupts, HandlerWithoutEndOfInterruptIsNotEnteredAgain) {
    Uart8250& uart = armUart(machine, 0x3F8, 4, noEndOfInterruptHandler);
    receiveText(uart, "a");
    EXPECT_EQ(machine.interrupts(), 1);
    EXPECT_EQ(machine.interrupts(), 0);
    EXPECT_EQ(machine.pc.pic.firstInService(), 0x10);
    EXPECT_TRUE(uart.interruptLine()) << "still raised, only the controller holds it";
    outPort(picFirstCommand, picEndOfInterrupt);
    EXPECT_EQ(machine.pc.serviceInterrupts(1), 1);
    EXPECT_EQ(handlerLog.runs, 2);
}

TEST_F(Interrupts, SharedIrqIsRaisedByEitherUart) {
    armUart(machine, comPortAddresses[0].base, 4, readOneByteHandler);
    Uart8250& com3 = armUart(machine, comPortAddresses[2].base, 4, readOneByteHandler);
    handlerLog.base = comPortAddresses[2].base;
    receiveText(com3, "3");
    EXPECT_EQ(machine.interrupts(), 1);
    EXPECT_EQ(handlerLog.received, "3");
}

TEST_F(Interrupts, EveryVectorStartsAtTheBiosDefault) {
    for (int vector = 0; vector < 256; ++vector) {
        ASSERT_EQ(getVector(static_cast<std::uint8_t>(vector)), nullptr) << vector;
    }
    setVector(0x0C, readOneByteHandler);
    EXPECT_EQ(getVector(0x0C), &readOneByteHandler);
    EXPECT_EQ(machine.pc.vectors.get(0x0C), &readOneByteHandler);
}

TEST(InterruptService, BiosDefaultEndsTheInterruptOnTheRightControllers) {
    struct Case {
        std::uint8_t irq;
        const char* log;
    };
    for (Case c : {Case{4, "first "}, Case{3, "first "}, Case{11, "second first "}}) {
        SCOPED_TRACE(int(c.irq));
        TestMachine bench;
        handlerLog = HandlerLog{};
        Uart8250& uart = armUart(bench, 0x2F8, c.irq, nullptr);
        receiveText(uart, "!");
        EndOfInterruptSpy spy(bench.pc);
        // The default handler leaves the byte, so the line stays up.
        EXPECT_EQ(bench.pc.serviceInterrupts(1), 1);
        EXPECT_EQ(spy.log, c.log);
        EXPECT_EQ(bench.pc.pic.firstInService(), 0);
        EXPECT_EQ(bench.pc.pic.secondInService(), 0);
    }
}

TEST_F(Interrupts, BiosIdentityReachesThePlatform) {
    std::uint8_t model = 0, submodel = 0;
    EXPECT_EQ(biosModelByte(), 0xFC);
    EXPECT_FALSE(biosConfiguration(model, submodel));

    machine.pc.bios.makePs2();
    EXPECT_EQ(biosModelByte(), 0xFC);
    ASSERT_TRUE(biosConfiguration(model, submodel));
    EXPECT_EQ(model, 0xFC);
    EXPECT_EQ(submodel, 0x04);

    machine.pc.bios.modelByte = 0xF8;
    machine.pc.bios.tableModel = 0xF8;
    machine.pc.bios.tableSubmodel = 0x19;
    EXPECT_EQ(biosModelByte(), 0xF8);
    ASSERT_TRUE(biosConfiguration(model, submodel));
    EXPECT_EQ(model, 0xF8);
    EXPECT_EQ(submodel, 0x19);
}

// A busy-wait of the kind the driver does: poll a register, give up after a
// number of ticks. The tick hook is where a test lets the outside world move.
TEST_F(Interrupts, TickReadHookLetsABusyWaitSeeTheLineMove) {
    Uart8250& uart = machine.addUart(0);
    int reads = 0;
    machine.wiring.onTickRead = [&] {
        ++reads;
        machine.wiring.advanceTicks(1);
        tickCount();  // a read from inside the hook does not run it again
        if (reads == 3) {
            receiveText(uart, "w");
        }
    };
    std::uint32_t start = tickCount();
    bool ready = false;
    while (!ready && tickCount() - start < 18) {
        ready = inPort(registerPort(0x3F8, UartRegister::lineStatus)) & lsrDataReady;
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(reads, 3);  // the start, then two polls
}

// The line side is fed from another thread while the main line reads the
// receive register inside critical sections: every byte arrives, in order.
TEST_F(Interrupts, BytesFedFromAnotherThreadArriveWholeAndInOrder) {
    Uart8250& uart = machine.addUart(0);
    constexpr std::size_t total = 50000;
    std::vector<std::uint8_t> sent(total);
    for (std::size_t i = 0; i < total; ++i) {
        sent[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
    }
    std::thread feeder([&] {
        std::size_t next = 0;
        while (next < total) {
            std::size_t chunk = std::min<std::size_t>(97, total - next);
            std::size_t taken = uart.receive(sent.data() + next, chunk);
            next += taken;
            if (taken == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::uint8_t> got;
    got.reserve(total);
    while (got.size() < total) {
        InterruptState state = disableInterrupts();
        while (inPort(registerPort(0x3F8, UartRegister::lineStatus)) & lsrDataReady) {
            got.push_back(inPort(registerPort(0x3F8, UartRegister::data)));
        }
        restoreInterrupts(state);
        std::this_thread::yield();
    }
    feeder.join();
    EXPECT_EQ(got, sent);
}

}  // namespace
