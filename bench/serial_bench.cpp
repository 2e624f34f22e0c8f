// What a caller feels of the serial line, through the production wiring: the
// door's UART on an fd: wire (one end of a socket pair), the device thread,
// the serial driver as its interrupt handler, and the caller on the far end.
//
//   PutCharToFarEnd     bytes per second from putChar to the caller's socket
//   RoundTrip           one byte caller -> getChar -> putChar -> caller, the
//                       door waiting for it in the platform's one wait (and
//                       its echo going out at the next); the median and 99th
//                       percentile of many, in microseconds
//   RoundTripReference  the same through a plain thread echoing on a socket
//                       pair: what the host itself costs
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/host/host_wiring.h"
#include "platform/platform.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace {

int callerEnd = -1;
ComPort* port = nullptr;

// The door's main line sending, as the session does: when the transmit
// buffer is full it waits for it to drain.
void doorPut(std::uint8_t c) {
    if (outputFree(port) == 0) {
        drainOutput(port, 100);
    }
    putChar(port, c);
}

// A door's loop goes back to its wait when it has sent what it had to: the
// wait sees the last of the output onto the wire. So does the bench, until
// the caller has had it all.
void waitUntil(const std::atomic<bool>& done) {
    while (!done.load()) {
        waitForEvent(10);
    }
}

void BM_PutCharToFarEnd(benchmark::State& state) {
    constexpr std::size_t block = 1 << 20;
    for (auto _ : state) {
        std::size_t got = 0;
        std::atomic<bool> callerDone{false};
        std::thread caller([&] {
            char buffer[65536];
            while (got < block) {
                ssize_t n = ::recv(callerEnd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            callerDone.store(true);
        });
        for (std::size_t i = 0; i < block; ++i) {
            doorPut(static_cast<std::uint8_t>(i));
        }
        waitUntil(callerDone);
        caller.join();
        if (got != block) {
            state.SkipWithError("the caller did not get every byte");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}
BENCHMARK(BM_PutCharToFarEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller, on a thread of its own, times each byte from its send until
// the echo is back.
void BM_RoundTrip(benchmark::State& state) {
    std::vector<double> samples;
    std::atomic<bool> callerDone{false};
    const auto rounds = static_cast<std::size_t>(state.max_iterations);
    samples.reserve(rounds);
    std::thread caller([&] {
        for (std::size_t i = 0; i < rounds; ++i) {
            auto start = BenchClock::now();
            char sent = 'k';
            char echoed = 0;
            if (::send(callerEnd, &sent, 1, 0) != 1 || ::recv(callerEnd, &echoed, 1, 0) != 1) {
                break;
            }
            samples.push_back(microsecondsSince(start));
        }
        callerDone.store(true);
    });
    for (auto _ : state) {
        // The door's key loop: asleep in the one wait until the byte is in,
        // and the echo goes out at its next wait.
        while (!charReady(port)) {
            waitForEvent(1000);
        }
        std::uint8_t c = 0;
        getChar(port, c);
        doorPut(c);
    }
    waitUntil(callerDone);
    caller.join();
    reportLatencies(state, samples);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();

void BM_RoundTripReference(benchmark::State& state) { measureEchoReference(state); }
BENCHMARK(BM_RoundTripReference)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        return 1;
    }
    callerEnd = fds[1];
    std::string wire = "fd:" + std::to_string(fds[0]);
    ::setenv("DOOR_COM1", wire.c_str(), 1);
    ::setenv("DOOR_CONSOLE", "none", 1);
    char* doorArgs[] = {argv[0], nullptr};
    startHostPlatform(1, doorArgs);
    portOpsInit();
    uartDriverInit();
    openPort(port, 0, 8192, 8192);
    if (!port) {
        std::fprintf(stderr, "serial_bench: COM1 did not open: %u\n", portStatus);
        return 1;
    }
    setModemLines(port, true, true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closePort(port);
    return 0;
}
