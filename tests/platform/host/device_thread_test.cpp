// The device thread in its production shape: real wires on host descriptors,
// the UART model, and the serial driver as the interrupt handler, with the
// test playing the door on the main line and the caller on the far end of
// the wire. These tests also run under ThreadSanitizer (`make tsan`).
#include "platform/host/device_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/descriptor_wire.h"
#include "platform/host/host_signals.h"
#include "platform/host/network_wire.h"
#include "platform/host/telnet_filter.h"
#include "serial/interrupt_service.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "tests/support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: only a failing test waits this long.
constexpr auto patience = std::chrono::seconds(120);

template <typename Done>
bool waitFor(Done done) {
    auto until = Clock::now() + patience;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A byte sequence where a lost, doubled or swapped byte shows.
std::uint8_t patternByte(std::uint32_t i, std::uint32_t seed) {
    std::uint32_t x = (i + seed) * 2654435761u;
    x ^= x >> 15;
    return static_cast<std::uint8_t>(x ^ (i >> 8));
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads from the caller's end until `size` bytes came or the line ended.
std::string callerReads(int fd, std::size_t size) {
    std::string got;
    auto until = Clock::now() + patience;
    while (got.size() < size && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// The far end has ended the call (end of file or reset).
bool callerSeesEnd(int fd) {
    auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
    return false;
}

void callerSends(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// The caller's side of a megabyte each way: sends pattern 1 and checks that
// pattern 2 comes, counting in `got` what came right, until both are done,
// a byte is wrong (`bad`) or patience runs out.
void callerExchanges(int caller, std::uint32_t size, std::atomic<std::uint32_t>& got,
                     std::atomic<bool>& bad) {
    setNonBlocking(caller);
    std::uint32_t sent = 0;
    std::uint32_t taken = 0;
    auto until = Clock::now() + patience;
    while ((sent < size || taken < size) && Clock::now() < until && !bad) {
        pollfd p{caller, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
        ::poll(&p, 1, 100);
        if (sent < size && (p.revents & POLLOUT)) {
            std::uint8_t buffer[8192];
            std::uint32_t n = std::min<std::uint32_t>(sizeof buffer, size - sent);
            for (std::uint32_t i = 0; i < n; ++i) {
                buffer[i] = patternByte(sent + i, 1);
            }
            ssize_t w = ::send(caller, buffer, n, MSG_NOSIGNAL);
            if (w > 0) {
                sent += static_cast<std::uint32_t>(w);
            }
        }
        if (p.revents & POLLIN) {
            std::uint8_t buffer[8192];
            ssize_t r = ::recv(caller, buffer, sizeof buffer, 0);
            for (ssize_t i = 0; i < r; ++i) {
                if (buffer[i] != patternByte(taken, 2)) {
                    bad = true;
                    break;
                }
                ++taken;
            }
            got = taken;
        }
    }
}

class DeviceThreadTest : public ::testing::Test {
protected:
    explicit DeviceThreadTest(
        DeviceThread::MainLineWakes wakes = DeviceThread::MainLineWakes::atOnce)
        : devices(machine.pc, wakes) {
        portOpsInit();
        uartDriverInit();
        portStatus = statusOk;
    }

    ~DeviceThreadTest() override {
        closeAllPorts();
        devices.stop(2000);
        for (int fd : closeAtEnd_) {
            ::close(fd);
        }
    }

    // A socket pair: the door's end as an fd: wire on COM `com` (0-based),
    // the caller's end returned.
    int plugSocketPair(int com, DeviceThread::PortOptions options = {}) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        closeAtEnd_.push_back(fds[0]);
        closeAtEnd_.push_back(fds[1]);
        std::string error;
        auto wire = openDescriptorWire(fds[0], error);
        EXPECT_NE(wire, nullptr) << error;
        plug(com, std::move(wire), options);
        return fds[1];
    }

    // A loopback call on an ephemeral port: the door's end as a listen: wire.
    int plugLoopbackCall(int com, DeviceThread::PortOptions options = {}) {
        std::string error;
        auto listener = CallerListener::open("127.0.0.1", 0, error);
        EXPECT_NE(listener, nullptr) << error;
        int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        closeAtEnd_.push_back(caller);
        auto wire = listener->accept(error);
        EXPECT_NE(wire, nullptr) << error;
        plug(com, std::move(wire), options);
        return caller;
    }

    void plug(int com, std::unique_ptr<Wire> wire, DeviceThread::PortOptions options) {
        const ComPortAddress& address = comPortAddresses[com];
        Uart8250& uart = machine.pc.addUart(UartKind::uart16550A, address.base, address.irq);
        devices.attach(uart, std::move(wire), options);
    }

    ComPort* open(int com, std::uint16_t inSize = 4096, std::uint16_t outSize = 4096) {
        ComPort* port = nullptr;
        openPort(port, static_cast<std::uint8_t>(com), inSize, outSize);
        EXPECT_EQ(portStatus, statusOk);
        EXPECT_NE(port, nullptr);
        // DTR and RTS up, as the door raises them when it takes the line.
        setModemLines(port, true, true);
        return port;
    }

    // The door's main line sends, waiting for room as the session does.
    static bool doorSends(ComPort* port, std::string_view bytes) {
        for (char c : bytes) {
            if (!waitFor([&] { return outputFree(port) > 0; })) {
                return false;
            }
            putChar(port, static_cast<std::uint8_t>(c));
        }
        return true;
    }

    static std::string doorReads(ComPort* port, std::size_t size) {
        std::string got;
        waitFor([&] {
            while (charReady(port)) {
                std::uint8_t c;
                getChar(port, c);
                got += static_cast<char>(c);
            }
            return got.size() >= size;
        });
        return got;
    }

    // The receiver holds the sender back with RTS, so nothing overflows the
    // driver's buffer however slowly the main line reads.
    static void holdWithRts(ComPort* port) {
        portOps.setHardwareFlow(port, true, port->inSize * 3 / 4, port->inSize / 4,
                                interruptService::hwFlowHoldWithRts);
        ASSERT_EQ(portStatus, statusOk);
    }

    // The door's one wait, as the host's wiring makes it: up to `ms` for a
    // device event; false when it slept that long for none.
    bool doorWaits(int ms) {
        std::vector<pollfd> watch;
        bool woken = devices.beginWait(watch) || ::poll(watch.data(), watch.size(), ms) > 0;
        devices.endWait(watch);
        return woken;
    }

    // The door goes on waiting, as its loops do, until a wait finds nothing
    // to return for.
    void doorWaitsOn() {
        while (doorWaits(0)) {
        }
    }

    // Whatever the opening raised is seen first.
    void doorTakesTheOpeningsEvents() {
        std::vector<pollfd> watch;
        while (devices.beginWait(watch)) {
            devices.endWait(watch);
            watch.clear();
        }
        devices.endWait(watch);
    }

    // The door waits until a byte is in the driver's buffer, counting the
    // wakes that find none in `emptyWakes`; false when no event comes in 10 s.
    bool doorAwaitsAByte(ComPort* port, int& emptyWakes) {
        for (;;) {
            if (!doorWaits(10000)) {
                return false;
            }
            if (charReady(port)) {
                return true;
            }
            ++emptyWakes;
        }
    }

    // The door sends a megabyte and reads the caller's while the caller
    // does the same; between turns that move nothing the door waits as
    // `idle` does. Every byte comes, once and in order, both ways.
    template <typename Idle>
    void exchangeAMegabyte(Idle idle);

    TestMachine machine;
    DeviceThread devices;

private:
    std::vector<int> closeAtEnd_;
};

template <typename Idle>
void DeviceThreadTest::exchangeAMegabyte(Idle idle) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0);
    holdWithRts(port);

    constexpr std::uint32_t size = 1 << 20;
    std::atomic<std::uint32_t> callerGot{0};
    std::atomic<bool> callerBad{false};
    std::thread callerSide([&] { callerExchanges(caller, size, callerGot, callerBad); });

    // The door: sends its stream and reads the caller's, as fast as it can.
    std::uint32_t sent = 0;
    std::uint32_t got = 0;
    bool doorBad = false;
    std::uint16_t lostCodes = 0;
    auto until = Clock::now() + patience;
    while ((sent < size || got < size) && Clock::now() < until && !doorBad) {
        bool progress = false;
        while (sent < size && outputFree(port) > 0) {
            putChar(port, patternByte(sent++, 2));
            progress = true;
        }
        while (charReady(port)) {
            std::uint8_t c;
            getChar(port, c);
            if (portStatus == statusBufferFull + warningClass) {
                ++lostCodes;
            }
            if (c != patternByte(got, 1)) {
                doorBad = true;
                break;
            }
            ++got;
            progress = true;
        }
        if (!progress) {
            idle();
        }
    }
    // The door goes on waiting, as a door does, while its last bytes go.
    while (callerGot < size && !callerBad && Clock::now() < until) {
        idle();
    }
    callerSide.join();
    EXPECT_FALSE(doorBad) << "the door got a wrong byte at " << got;
    EXPECT_FALSE(callerBad) << "the caller got a wrong byte at " << callerGot;
    EXPECT_EQ(got, size);
    EXPECT_EQ(callerGot, size);
    EXPECT_EQ(port->rxLost, 0);
    EXPECT_EQ(lostCodes, 0);
}

TEST_F(DeviceThreadTest, AMegabyteEachWayNothingLostOrReordered) {
    exchangeAMegabyte([] { std::this_thread::yield(); });
}

// A main line that waits only through its one wait (the door's, with
// MainLineWakes::atItsWait): what it sends goes out from its waits, by its
// own hand while the thread sleeps.
class DeviceThreadWaitedFor : public DeviceThreadTest {
protected:
    DeviceThreadWaitedFor() : DeviceThreadTest(DeviceThread::MainLineWakes::atItsWait) {}
};

TEST_F(DeviceThreadWaitedFor, AMegabyteEachWayNothingLostOrReordered) {
    exchangeAMegabyte([this] { doorWaits(10); });
}

// Output that a wait returning at once for an event holds back, to send
// with what follows, is on its way before the main line sleeps: from the
// next wait, which would sleep, or at once from a wait that sleeps all the
// same.
TEST_F(DeviceThreadWaitedFor, OutputHeldBackGoesBeforeTheMainLineSleeps) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0);
    doorTakesTheOpeningsEvents();
    for (const bool sleepsAnyway : {false, true}) {
        SCOPED_TRACE(sleepsAnyway ? "a wait that sleeps all the same" : "the next wait");
        callerSends(caller, "k");
        int emptyWakes = 0;
        ASSERT_TRUE(doorAwaitsAByte(port, emptyWakes));
        std::uint8_t c = 0;
        getChar(port, c);
        putChar(port, c);
        // The caller takes the echo, then sends a key that ends the sleep.
        std::string echo;
        std::thread callerSide([&] {
            echo = callerReads(caller, 1);
            callerSends(caller, "w");
        });
        // Far longer than the caller waits for the echo.
        constexpr int longSleepMs = 3 * 60 * 1000;
        std::vector<pollfd> watch;
        const bool slept = !devices.beginWait(watch, sleepsAnyway) || sleepsAnyway;
        if (slept) {
            ::poll(watch.data(), watch.size(), longSleepMs);
        }
        devices.endWait(watch);
        if (!slept) {
            doorWaits(longSleepMs);  // the next wait, which sleeps
        }
        callerSide.join();
        EXPECT_EQ(echo, "k");
        ASSERT_TRUE(doorAwaitsAByte(port, emptyWakes));
        getChar(port, c);
        ASSERT_EQ(c, 'w');
    }
}

// A main line busy between its waits takes what the caller types at its
// looks (the host's wiring looks at every jiffy) and echoes it from there:
// nothing else watches the line for it meanwhile.
TEST_F(DeviceThreadWaitedFor, KeysComeAndAreEchoedAtTheMainLinesLooks) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0);
    doorTakesTheOpeningsEvents();
    std::string got;
    for (char key : std::string_view("look")) {
        callerSends(caller, std::string(1, key));
        const auto until = Clock::now() + patience;
        while (!charReady(port) && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the door's work
            devices.serveMainLine();
        }
        ASSERT_TRUE(charReady(port)) << "key " << key << " never came";
        std::uint8_t c = 0;
        getChar(port, c);
        putChar(port, c);
        devices.serveMainLine();
        got += callerReads(caller, 1);
    }
    EXPECT_EQ(got, "look");
}

// Each key's echo reaches the caller from the waits that follow it, by the
// first that would sleep at the latest, and every wake finds a key; a
// stream far larger than the socket's buffers, to a caller who does not
// read for a while, all comes once the caller reads: what the host did not
// take goes on from the thread.
TEST_F(DeviceThreadWaitedFor, EchoesAndAStreamTheCallerReadsLateAllArrive) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0, 4096, 1024);
    int emptyWakes = 0;
    for (int i = 0; i < 200; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        callerSends(caller, std::string(1, key));
        ASSERT_TRUE(doorAwaitsAByte(port, emptyWakes)) << "no event for key " << i;
        std::uint8_t c = 0;
        getChar(port, c);
        ASSERT_EQ(c, key);
        putChar(port, c);
        doorWaitsOn();
        ASSERT_EQ(callerReads(caller, 1), std::string(1, key)) << "echo " << i;
    }
    EXPECT_LE(emptyWakes, 1);  // the opening's own event, at most

    std::string stream;
    for (std::uint32_t i = 0; i < 300000; ++i) {
        stream += static_cast<char>(patternByte(i, 5));
    }
    std::string got;
    std::thread callerSide([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        got = callerReads(caller, stream.size());
    });
    for (char c : stream) {
        while (outputFree(port) == 0) {
            doorWaits(100);
        }
        putChar(port, static_cast<std::uint8_t>(c));
    }
    while (port->outCount != 0) {
        doorWaits(100);
    }
    doorWaitsOn();
    callerSide.join();
    EXPECT_EQ(got, stream);
}

TEST_F(DeviceThreadTest, AReceiverThatDoesNotReadHoldsTheCallerBack) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0, 1024, 1024);
    holdWithRts(port);

    // The caller sends until the line takes no more: the thread has stopped
    // reading, and the socket's buffers fill.
    setNonBlocking(caller);
    std::uint32_t sent = 0;
    int refusals = 0;
    auto until = Clock::now() + patience;
    while (refusals < 20 && Clock::now() < until) {
        std::uint8_t buffer[4096];
        for (std::uint32_t i = 0; i < sizeof buffer; ++i) {
            buffer[i] = patternByte(sent + i, 3);
        }
        ssize_t n = ::send(caller, buffer, sizeof buffer, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
            refusals = 0;
        } else {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
            ++refusals;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_EQ(refusals, 20) << "the line took everything: nobody holds the caller back";
    // Far more than the driver's buffer was sent, and it holds what it can.
    EXPECT_GT(sent, 4u * port->inSize);
    EXPECT_LE(port->inCount, port->inSize);

    // The door reads at last: every byte comes, in order.
    std::uint32_t got = 0;
    bool bad = false;
    waitFor([&] {
        while (charReady(port)) {
            std::uint8_t c;
            getChar(port, c);
            bad = bad || c != patternByte(got, 3);
            ++got;
        }
        return got >= sent || bad;
    });
    EXPECT_FALSE(bad);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port->rxLost, 0);

    // The other way: a caller that does not read. The door's output waits
    // in the driver, the UART and the thread; none of it is lost.
    std::string stream;
    for (std::uint32_t i = 0; i < 300000; ++i) {
        stream += static_cast<char>(patternByte(i, 4));
    }
    std::thread door([&] { EXPECT_TRUE(doorSends(port, stream)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callerReads(caller, stream.size()), stream);
    door.join();
}

// Every wake-up of the main line finds what woke it: a byte the caller sent
// is in the driver's receive buffer by the time the event is announced, so
// the door never wakes to nothing and sleeps through the byte.
TEST_F(DeviceThreadTest, AnEventIsAnnouncedOnlyOnceItsHandlerHasRun) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0);
    doorTakesTheOpeningsEvents();
    int emptyWakes = 0;
    for (int i = 0; i < 300; ++i) {
        callerSends(caller, "k");
        ASSERT_TRUE(doorAwaitsAByte(port, emptyWakes)) << "no event for byte " << i;
        std::uint8_t c = 0;
        getChar(port, c);
        ASSERT_EQ(c, 'k');
    }
    EXPECT_EQ(emptyWakes, 0);
}

// The main line sleeps for what it waits for and no more: an echo it sends
// wakes it not (it waits for no byte to go), while a full transmit buffer it
// waits on wakes it once the last byte has gone, however slowly the caller
// takes them, so a wait for the buffer to empty never sleeps past that.
TEST_F(DeviceThreadTest, SentBytesWakeTheMainLineOnlyOnceTheBufferHasEmptied) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0, 4096, 64);
    doorTakesTheOpeningsEvents();
    // A one-byte echo for every key: every wake finds a key.
    int emptyWakes = 0;
    for (int i = 0; i < 200; ++i) {
        callerSends(caller, "k");
        ASSERT_TRUE(doorAwaitsAByte(port, emptyWakes)) << "no event for byte " << i;
        std::uint8_t c = 0;
        getChar(port, c);
        putChar(port, c);
        ASSERT_EQ(callerReads(caller, 1), "k");
    }
    EXPECT_EQ(emptyWakes, 0);
    // The buffer filled again and again while the caller reads in bursts:
    // each wait for it to empty is woken.
    std::string sent;
    for (int round = 0; round < 20; ++round) {
        std::string block(64, static_cast<char>('a' + round));
        for (char c : block) {
            putChar(port, static_cast<std::uint8_t>(c));
        }
        ASSERT_EQ(portStatus, statusOk);
        sent += block;
        while (port->outCount != 0) {
            ASSERT_TRUE(doorWaits(10000))
                << "the buffer of round " << round << " emptied unannounced";
        }
    }
    EXPECT_EQ(callerReads(caller, sent.size()), sent);
}

// A caller's line found gone by the main line's own write, while the thread
// reads nothing from it (the driver holds the sender, its buffer full): the
// carrier still drops.
TEST_F(DeviceThreadWaitedFor, ALineTheMainLineFindsGoneDropsTheCarrier) {
    int caller = plugSocketPair(0);
    devices.start();
    ComPort* port = open(0, 1024, 1024);
    holdWithRts(port);
    doorTakesTheOpeningsEvents();
    callerSends(caller, std::string(2000, 'k'));
    const auto held = Clock::now() + std::chrono::seconds(5);
    while (port->inCount < port->inSize * 3 / 4 && Clock::now() < held) {
        doorWaits(100);
    }
    ASSERT_GE(port->inCount, port->inSize * 3 / 4) << "the sender was never held";
    ASSERT_TRUE(carrierDetect(port));
    // The caller takes nothing more, and sends nothing: only a write shows it.
    ASSERT_EQ(::shutdown(caller, SHUT_RD), 0);
    putChar(port, 'x');
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (carrierDetect(port) && Clock::now() < until) {
        doorWaits(100);
    }
    EXPECT_FALSE(carrierDetect(port));
    EXPECT_TRUE(devices.lineLost());
}

// A caller on two pipes, as on stdin and stdout, whose reading end goes
// while the door has nothing to send and the caller's writing end stays
// open: the carrier drops all the same.
TEST_F(DeviceThreadTest, ACallerWhoStopsReadingAPipeIsGoneAtOnce) {
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string error;
    HostDescriptor input;
    HostDescriptor output;
    ASSERT_TRUE(HostDescriptor::adopt(in[0], O_RDONLY, true, input, error)) << error;
    ASSERT_TRUE(HostDescriptor::adopt(out[1], O_WRONLY, true, output, error)) << error;
    plug(0,
         std::make_unique<DescriptorWire>(std::move(input), std::move(output), RawTerminal{},
                                          RawTerminal{}),
         {});
    devices.start();
    ComPort* port = open(0);
    ASSERT_TRUE(doorSends(port, "hello"));
    std::string got;
    while (got.size() < 5) {
        pollfd p{out[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char buffer[16];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(got, "hello");
    ASSERT_TRUE(carrierDetect(port));
    ::close(out[0]);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (carrierDetect(port) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(carrierDetect(port));
    ::close(in[1]);
}

bool ignored(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

TEST(DeviceThread, CarrierDropsWhenTheCallerGoesOrASignalComes) {
    enum class End { callerCloses, hangUpSignal, terminateSignal };
    static DeviceThread* target = nullptr;
    for (End end : {End::callerCloses, End::hangUpSignal, End::terminateSignal}) {
        int signal = end == End::hangUpSignal ? SIGHUP : SIGTERM;
        if (end != End::callerCloses && ignored(signal)) {
            continue;  // left ignored by whoever started the tests
        }
        TestMachine machine;
        portOpsInit();
        uartDriverInit();
        DeviceThread devices(machine.pc);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::string error;
        Uart8250& uart = machine.pc.addUart(UartKind::uart16550A, 0x3F8, 4);
        devices.attach(uart, openDescriptorWire(fds[0], error), {});
        devices.start();
        ComPort* port = nullptr;
        openPort(port, 0, 256, 256);
        ASSERT_NE(port, nullptr);
        setModemLines(port, true, true);
        EXPECT_TRUE(carrierDetect(port));

        if (end == End::callerCloses) {
            ::close(fds[1]);
            fds[1] = -1;
        } else {
            installSignalHandlers();
            target = &devices;
            setHangUpAction([] { target->hangUpAll(); });
            ::raise(signal);
        }
        // The program is still here, and the door sees its carrier go.
        EXPECT_TRUE(waitFor([&] { return !carrierDetect(port); })) << static_cast<int>(end);
        EXPECT_FALSE(modemStatus(port) & (msrDsr | msrCts)) << static_cast<int>(end);
        setHangUpAction(nullptr);
        closeAllPorts();
        devices.stop(2000);
        ::close(fds[0]);
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
}

TEST_F(DeviceThreadTest, DtrDropHangsUpAListenWireButNotAnInheritedOne) {
    int inherited = plugSocketPair(0);
    int dialledIn = plugLoopbackCall(1);
    devices.start();
    ComPort* com1 = open(0);
    ComPort* com2 = open(1);

    ASSERT_TRUE(doorSends(com1, "before "));
    ASSERT_TRUE(doorSends(com2, "hello, "));
    // Bytes sent after DTR went up have arrived, so the thread has seen it up.
    EXPECT_EQ(callerReads(inherited, 7), "before ");
    EXPECT_EQ(callerReads(dialledIn, 7), "hello, ");
    ASSERT_TRUE(doorSends(com2, "goodbye"));
    // As a door does before it hangs up: the driver has sent it all.
    ASSERT_TRUE(waitFor([&] { return com2->outCount == 0; }));
    setDtr(com1, false);
    setDtr(com2, false);
    // What was sent before DTR dropped still arrives; then the call the door
    // took itself ends.
    EXPECT_EQ(callerReads(dialledIn, 7), "goodbye");
    EXPECT_TRUE(callerSeesEnd(dialledIn));
    EXPECT_TRUE(waitFor([&] { return !carrierDetect(com2); }));

    // The BBS's line stays: bytes still go both ways, carrier stays on.
    ASSERT_TRUE(doorSends(com1, "after"));
    EXPECT_EQ(callerReads(inherited, 5), "after");
    callerSends(inherited, "still");
    EXPECT_EQ(doorReads(com1, 5), "still");
    EXPECT_TRUE(carrierDetect(com1));
}

TEST_F(DeviceThreadTest, TelnetCallerThroughTheThread) {
    int caller = plugLoopbackCall(0, {true, true});
    devices.start();
    ComPort* port = open(0);

    // The offer comes first, before the door sends anything.
    const std::string offer = {'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03', '\xFF', '\xFB',
                               '\x00', '\xFF', '\xFD', '\x03', '\xFF', '\xFD', '\x00'};
    EXPECT_EQ(callerReads(caller, offer.size()), offer);

    // The caller's answers and requests never reach the door as keys; a
    // request of its own is answered.
    callerSends(caller, std::string("\xFF\xFD\x01"
                                    "hi\r\n"
                                    "\xFF\xFD\x18"
                                    "\xFF\xFF",
                                    12));
    EXPECT_EQ(doorReads(port, 4), std::string("hi\r\xFF"));
    EXPECT_EQ(callerReads(caller, 3), std::string("\xFF\xFC\x18"));  // WONT TERMINAL-TYPE

    ASSERT_TRUE(doorSends(port, std::string("\xFF"
                                            "ok\r\n",
                                            5)));
    EXPECT_EQ(callerReads(caller, 6), std::string("\xFF\xFF"
                                                  "ok\r\n"));

    // A break either way: the driver's goes out as IAC BRK after the NUL it
    // sends first; the caller's shows in the door's line status.
    portOps.sendBreak(port);
    EXPECT_EQ(callerReads(caller, 3), std::string("\0\xFF\xF3", 3));
    callerSends(caller, "\xFF\xF3");
    EXPECT_TRUE(waitFor([&] { return (port->lsrShadow & lsrBreak) != 0; }));
}

// utf8=auto: the door's first bytes wait behind the question until the
// caller's terminal answers or the wait's time is up; then the mark is blanked
// and the door's bytes follow, and the keys typed meanwhile reach the door in
// order, without the answer.
TEST_F(DeviceThreadTest, TheUtf8ProbeGoesFirstAndKeepsTheCallersKeys) {
    struct Case {
        const char* what;
        bool telnet;
        std::string question;  // after the telnet offer
        std::string callerTypes;
        std::string doorGets;
        std::string callerGets;  // after the question
    };
    const std::string offer = {'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03', '\xFF', '\xFB',
                               '\x00', '\xFF', '\xFD', '\x03', '\xFF', '\xFD', '\x00'};
    const Case cases[] = {
        {"a UTF-8 terminal over telnet", true, std::string("\r\0\xC3\xA4\x1b[6n", 8),
         "ab\xFF\xFD\x01\x1b[4;2R\xC3\xA9", "ab\x82",
         // CR NUL as telnet sends a CR; the door's C4h as UTF-8.
         std::string("\r\0 \r\0\xE2\x94\x80 hi", 11)},
        {"an unanswered probe on a socket", false, "\r\xC3\xA4\x1b[6n", "W\x1b[A", "W\x1b[A",
         "\r        \r\xC4 hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceThread::PortOptions options;
        options.telnet = c.telnet;
        options.offerTelnet = c.telnet;
        options.probeUtf8 = true;
        const int com = c.telnet ? 0 : 1;
        int caller = c.telnet ? plugLoopbackCall(com, options) : plugSocketPair(com, options);
        devices.start();
        ComPort* port = open(com);
        ASSERT_TRUE(doorSends(port, "\xC4 hi"));
        const std::string first = (c.telnet ? offer : "") + c.question;
        EXPECT_EQ(callerReads(caller, first.size()), first);
        callerSends(caller, c.callerTypes);
        EXPECT_EQ(doorReads(port, c.doorGets.size()), c.doorGets);
        EXPECT_EQ(callerReads(caller, c.callerGets.size()), c.callerGets);
    }
}

TEST_F(DeviceThreadTest, StopWaitsForWhatIsStillOnItsWay) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A small socket buffer, so most of what the door sends is still in the
    // UART and the thread when it stops.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string error;
    plug(0, openDescriptorWire(fds[0], error), {});
    devices.start();
    ComPort* port = open(0);
    std::string text;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        text += static_cast<char>(patternByte(i, 5));
    }
    ASSERT_TRUE(doorSends(port, text));
    ASSERT_TRUE(waitFor([&] { return port->outCount == 0; }));

    // The caller starts reading only after the stop has begun.
    std::string got;
    std::thread callerSide([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        got = callerReads(fds[1], text.size());
    });
    devices.stop(5000);
    callerSide.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
