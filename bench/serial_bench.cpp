// What a caller feels of the serial line, through the production wiring: the
// door's UART on an fd: wire (one end of a socket pair), the device thread,
// the serial driver as its interrupt handler, and the caller on the far end.
//
//   PutCharToFarEnd     bytes per second from putChar to the caller's socket
//   RoundTrip           one byte caller -> getChar -> putChar -> caller, the
//                       door waiting for it in the platform's one wait; the
//                       median and 99th percentile of many, in microseconds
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

void BM_PutCharToFarEnd(benchmark::State& state) {
    constexpr std::size_t block = 1 << 20;
    for (auto _ : state) {
        std::size_t got = 0;
        std::thread caller([&] {
            char buffer[65536];
            while (got < block) {
                ssize_t n = ::recv(callerEnd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        });
        for (std::size_t i = 0; i < block; ++i) {
            doorPut(static_cast<std::uint8_t>(i));
        }
        caller.join();
        if (got != block) {
            state.SkipWithError("the caller did not get every byte");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}
BENCHMARK(BM_PutCharToFarEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = BenchClock::now();
        char sent = 'k';
        ::send(callerEnd, &sent, 1, 0);
        // The door's key loop: asleep in the one wait until the byte is in.
        while (!charReady(port)) {
            waitForEvent(1000);
        }
        std::uint8_t c = 0;
        getChar(port, c);
        doorPut(c);
        char echoed = 0;
        ::recv(callerEnd, &echoed, 1, 0);
        samples.push_back(microsecondsSince(start));
    }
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
