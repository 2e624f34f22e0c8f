// The device thread: moves bytes between each wire and its UART, both ways,
// and runs the serial interrupt handler whenever a UART's interrupt line may
// be up. Nothing is ever dropped to keep up: a wire is not read while its
// UART has no room, bytes the host does not take yet are kept and sent when
// it is writable, and the UART holds its transmit interrupt while its
// outgoing queue is full. With nothing to move the thread sleeps in poll().
//
// The main line learns of device events (a byte received, a modem line
// changed, room to send) through its wait (beginWait ... endWait): an event
// is announced only once the interrupt handlers it raised have run, so the
// main line never wakes to find nothing and sleeps through what it was
// waiting for.
//
// The main line's own register accesses give the thread work (a byte to
// send, a modem line changed). With MainLineWakes::atItsWait that work waits
// for the main line's next wait or look, where the main line does it
// itself: it takes the transmit interrupts and writes what they sent to the
// wire, as a PC's processor takes its interrupts between its own
// instructions. The callers' input is then the main line's too: its wait
// watches the wires for it, and what comes is read and taken by the receive
// interrupts on the main line, so a typed key and its echo cost no hand-over
// between the threads, and a caller's flood is taken in the main line's
// waits and looks without waking either thread. The thread sees to the rest:
// output the host did not take at once, modem lines the host does not
// signal, the probe's clock, and the output still on its way at the end.
// Between the main line's waits and looks a caller's input waits in the
// host, as it would in a modem whose computer holds it back.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/host/telnet_filter.h"
#include "platform/host/utf8.h"
#include "platform/host/utf8_probe.h"
#include "platform/host/wire.h"
#include "platform/pc/brief_lock.h"
#include "platform/pc/pc.h"

class DeviceThread {
public:
    struct PortOptions {
        bool telnet = false;       // the wire speaks the telnet protocol
        bool offerTelnet = false;  // and this end starts the negotiation
        bool utf8 = false;         // the caller's side speaks UTF-8 (Utf8WireFilter)
        bool probeUtf8 = false;    // the caller's terminal is asked whether it does (Utf8Probe)
    };

    // Bytes kept for a host that does not take them yet; beyond this the
    // UART's outgoing queue is left to fill.
    static constexpr std::size_t pendingLimit = 16384;
    // Received bytes kept in the UART's line queue at most, as bytes on their
    // way down a line: few enough that a receiver holding the sender with RTS
    // gets little more than a FIFO's worth after it drops the line.
    static constexpr std::size_t lineDepth = 4 * Uart8250::fifoSize;

    // When the main line's work reaches the thread (see above).
    enum class MainLineWakes : std::uint8_t {
        atOnce,     // each access that makes work wakes the thread
        atItsWait,  // beginWait and serveMainLine do it; for a main line
                    // that waits only through them (or passes through
                    // serveMainLine at every look)
    };

    explicit DeviceThread(Pc& pc, MainLineWakes wakes = MainLineWakes::atOnce);
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;
    // Stops the thread without waiting for output.
    ~DeviceThread();

    // Joins a wire to its UART and installs the UART's activity hook; also
    // while the thread runs, which takes the wire up at its next turn.
    void attach(Uart8250& uart, std::unique_ptr<Wire> wire, PortOptions options);
    void start();
    bool running() const { return thread_.joinable(); }
    // Sends what is still on its way to the host, waiting at most `flushMs`
    // for it, stops the thread and closes the wires.
    void stop(unsigned flushMs);

    // Every caller's line is lost, as on a hang-up: DCD, DSR and CTS drop,
    // for the wires attached later too. Async-signal-safe.
    void hangUpAll();

    // Whether some caller's line has been lost (hung up, gone, or every line
    // hung up by a signal), as far as the thread has seen.
    bool lineLost() const { return lineLostSeen_.load(); }

    // The main line's wait for device events. beginWait first serves the
    // main line's work (as serveMainLine), adds to `watch` the descriptors
    // its sleep is to watch for the devices (the events, and with
    // MainLineWakes::atItsWait the callers' input), and answers true when
    // an event came since the last endWait (do not sleep then; what the
    // door wrote is then sent at its next wait or look once it comes to a
    // chunk, unless it `sleepsAnyway`). endWait
    // follows every beginWait, given the same descriptors with what the
    // sleep found (nothing when it did not sleep), and takes the input the
    // sleep saw come. Main line only, with its interrupts enabled for the
    // receive interrupts to run here.
    bool beginWait(std::vector<pollfd>& watch, bool sleepsAnyway = false);
    void endWait(const std::vector<pollfd>& watch);
    // With MainLineWakes::atItsWait, the main line's look between waits:
    // what its accesses gave the thread to do, and the callers' input come
    // since, done here on the main line when the thread is asleep (output
    // that then needs the thread's poll, such as a host that takes no more,
    // still wakes it), or handed to the thread when it is awake.
    void serveMainLine();
    // An event has come since the last endWait (a look, not a wait).
    bool eventPending();

private:
    struct Link {
        Uart8250* uart = nullptr;
        std::unique_ptr<Wire> wire;
        std::optional<TelnetFilter> telnet;
        std::optional<Utf8WireFilter> utf8;
        // Until it is done; the door's output waits while it does.
        std::optional<Utf8Probe> probe;
        std::vector<std::uint8_t> translated;  // scratch for the UTF-8 filter
        std::vector<std::uint8_t> pending;     // for the host, from pendingStart on
        std::size_t pendingStart = 0;
        std::vector<std::uint8_t> carry;  // read from the host, not yet in the UART
        std::size_t carryStart = 0;
        UartModemOutputs outputs;
        UartLineSettings settings;
        bool breakOn = false;
        unsigned breaksStarted = 0;
        UartModemInputs inputs;
        bool rtsSeen = false;       // RTS has been on: from then on it holds the receiver
        bool readable = true;       // the wire may have input; false after it had none
        bool writable = true;       // the host may take output; false after it took none
        bool outputGone = false;    // writing failed for good: output is thrown away
        bool inputWatched = false;  // the main line's wait watches it for input
        std::size_t pendingSize() const { return pending.size() - pendingStart; }
    };

    // What one poll of the thread waits on: the descriptors, and for each
    // after the wake event the link it belongs to and the events asked.
    struct PollSet {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, short>> owners;
    };

    // With atItsWait, the callers' input is the main line's to watch.
    bool inputOnMainLine() const { return mainLineWakes_ == MainLineWakes::atItsWait; }
    void run();
    // One round of the thread's loop under linksLock_: the passes, then
    // the poll set; the poll's timeout, or stopNow when the thread ends.
    static constexpr int stopNow = -2;
    int prepareRound(PollSet& set);
    // The main line's pass, under linksLock_: the thread's passes over the
    // wires, made here, with output short of a chunk held back when
    // `holdOutput`; true when the thread must look too.
    bool passOnMainLine(bool holdOutput = false);
    // Output such a pass holds back: short of a chunk, for a host that takes it.
    bool outputHeld(const Link& link) const;
    // Writes what was held back; true when the host did not take it all.
    bool sendHeldOutput();
    // linksLock_ for the main line: at once, or after the thread's round;
    // only tried while the main line holds the interrupt flag, which that
    // round may be waiting for.
    std::unique_lock<std::mutex> linksForMainLine();
    // The main line's wait watches the input of the links that want some:
    // their descriptors go into `watch`, and they are marked inputWatched
    // and listed in watchedLinks_. Main line, under linksLock_.
    void watchInput(std::vector<pollfd>& watch);
    // Whether a link that wants input has some: those not known readable
    // are looked at without a sleep, and marked readable when they are.
    // Main line, under linksLock_.
    bool lookForInput();
    // A link wants input that the main line's wait does not watch.
    bool inputUnwatched() const;
    void wakeThread();
    // Up to passesPerWake rounds of interrupts and passes over the wires;
    // true when the last round still moved bytes.
    bool movePasses();
    // Fills `set` for the links as they stand and gives the poll's timeout
    // (-1: none), no later than `timeout` when that is not -1.
    int preparePoll(PollSet& set, std::int64_t now, int timeout);
    // Marks the links readable or writable as the poll's answer says.
    void takePollAnswer(const PollSet& set);
    void onActivity();
    bool pass(Link& link);
    // The line changes and the bytes the UART sent, out to the wire; true
    // when bytes moved.
    bool moveOutput(Link& link);
    void syncLines(Link& link);
    bool takeOutput(Link& link);
    bool writeOutput(Link& link);
    // writeOutput, unless the main line's pass holds the output back.
    bool sendOutput(Link& link);
    bool moveInput(Link& link);
    bool feedUart(Link& link);
    void sendToCaller(Link& link, std::span<const std::uint8_t> bytes);
    void advanceProbe(Link& link, bool endWaitNow = false);
    static bool receiverHeld(const Link& link);
    static std::size_t lineRoom(const Link& link);
    bool wantsInput(const Link& link) const;
    bool flushed() const;
    void takeAttached();
    void announceEvent();
    int runInterrupts(bool& worthAnnouncing);

    Pc& pc_;
    const MainLineWakes mainLineWakes_;
    const std::thread::id mainLine_;
    // The links, and everything the passes over them touch: held by the
    // thread except while it sleeps in poll, and by the main line for its
    // pass.
    std::mutex linksLock_;
    std::vector<Link> links_;
    std::thread thread_;
    std::promise<void> finished_;
    // The handlers sent bytes since the last event announced.
    bool sentUnannounced_ = false;
    bool detached_ = false;

    int wakeFd_ = -1;   // eventfd: activity hooks, hang-up signals, stop
    int eventFd_ = -1;  // eventfd: device events, for the main line
    std::atomic<bool> work_{false};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> wakeSignalled_{false};
    std::atomic<bool> linesHungUp_{false};
    std::atomic<bool> lineLostSeen_{false};
    std::atomic<bool> stopRequested_{false};
    // The main line's accesses made work that waits for its wait.
    std::atomic<bool> mainLineOwes_{false};
    // The main line is in a wait that watches the links marked inputWatched.
    std::atomic<bool> mainLineWatching_{false};
    // Where the main line's wait put its descriptors, and the links whose
    // input it watches there, in order; main line only.
    std::size_t watchFrom_ = 0;
    std::vector<std::size_t> watchedLinks_;
    // Scratch of the main line's looks.
    std::vector<pollfd> lookFds_;
    std::vector<std::size_t> lookedAt_;
    // The main line's pass holds back output short of a chunk.
    bool holdOutput_ = false;
    std::atomic<std::int64_t> flushDeadlineMs_{0};

    // Wires attached while the thread runs, for it to take up.
    std::mutex attachedLock_;
    std::vector<Link> attached_;
    std::atomic<bool> attachedWaiting_{false};

    // Device events for the main line, all under eventLock_.
    BriefLock eventLock_;
    std::uint64_t events_ = 0;
    bool mainWaiting_ = false;
    bool eventSignalled_ = false;
    std::uint64_t eventsSeen_ = 0;
};
