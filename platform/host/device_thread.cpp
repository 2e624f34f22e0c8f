#include "platform/host/device_thread.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>

#include "platform/host/posix_support.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

// Hooks that fire on the device thread itself need no wake: every pass over
// the wires that moved something is followed by a run of the interrupts, and
// every run that took an interrupt by another pass.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per thread, for those hooks
thread_local bool onDeviceThread = false;
// The same for the main line's pass over the wires (serveMainLine): the pass
// itself sees to what its own accesses set going.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): per thread, for those hooks
thread_local bool mainLinePassing = false;

// One pass's reading and writing per wire, so that one busy wire cannot hold
// the others back.
constexpr int readsPerPass = 4;
constexpr int writesPerPass = 4;
// Passes in a row before the thread looks at its descriptors again.
constexpr int passesPerWake = 64;
// Interrupts taken in one run between passes.
constexpr int interruptsPerRun = 10000;
constexpr std::size_t chunk = 4096;
// How often the thread looks again at a UART holding received bytes that
// nobody has read, when it has more for it.
constexpr int lineRecheckMs = 50;

void signalEvent(int fd) {
    std::uint64_t one = 1;
    // Async-signal-safe; a full counter is as good as a written one.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainEvent(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Takes a signal that has been or is about to be written; a writer that
// never comes (it cannot, but a bound costs nothing) is given up after
// signalWaitMs.
constexpr int signalWaitMs = 1000;

void takeSignal(int fd) {
    std::uint64_t count = 0;
    for (;;) {
        if (::read(fd, &count, sizeof count) >= 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        pollfd written{fd, POLLIN, 0};
        if (errno != EAGAIN || ::poll(&written, 1, signalWaitMs) <= 0) {
            return;
        }
    }
}

int makeEvent() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::system_category(), "eventfd");
    }
    return fd;
}

// The line control bits that make the format: word length, stop bits, parity.
constexpr std::uint8_t lineFormatBits = lcrWordLength | lcrTwoStopBits | lcrParity;

void compact(std::vector<std::uint8_t>& bytes, std::size_t& start) {
    if (start == bytes.size()) {
        bytes.clear();
        start = 0;
    } else if (start >= chunk && start * 2 >= bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
}

}  // namespace

DeviceThread::DeviceThread(Pc& pc, MainLineWakes wakes)
    : pc_(pc),
      mainLineWakes_(wakes),
      mainLine_(std::this_thread::get_id()),
      wakeFd_(makeEvent()),
      eventFd_(makeEvent()) {}

DeviceThread::~DeviceThread() {
    stop(0);
    if (!detached_) {
        ::close(wakeFd_);
        ::close(eventFd_);
    }
}

void DeviceThread::attach(Uart8250& uart, std::unique_ptr<Wire> wire, PortOptions options) {
    Link link;
    link.uart = &uart;
    link.wire = std::move(wire);
    if (options.telnet) {
        link.telnet.emplace();
        if (options.offerTelnet) {
            link.telnet->offer(link.pending);
        }
    }
    if (options.utf8) {
        link.utf8.emplace();
    } else if (options.probeUtf8) {
        link.probe.emplace(monotonicMs());
        sendToCaller(link, Utf8Probe::question());
    }
    // Changes from here on go to the host; the state the UART starts in is
    // not forced on a line the BBS may have set up.
    const UartLineView view = uart.lineView();
    link.outputs = view.outputs;
    link.settings = view.settings;
    link.breakOn = view.breakOn;
    link.breaksStarted = view.breaksStarted;
    link.inputs = link.wire->modemInputs();
    uart.setModemInputs(link.inputs);
    uart.setActivityHook([this] { onActivity(); });
    if (!thread_.joinable()) {
        links_.push_back(std::move(link));
        return;
    }
    {
        std::lock_guard lock(attachedLock_);
        attached_.push_back(std::move(link));
    }
    attachedWaiting_.store(true);
    work_.store(true);
    signalEvent(wakeFd_);
}

void DeviceThread::takeAttached() {
    if (!attachedWaiting_.exchange(false)) {
        return;
    }
    std::lock_guard lock(attachedLock_);
    for (Link& link : attached_) {
        links_.push_back(std::move(link));
    }
    attached_.clear();
}

void DeviceThread::start() {
    if (thread_.joinable() || links_.empty()) {
        return;
    }
    // Signals for the program go to the main line; SIGPIPE stays blocked
    // here, so a write to a closed pipe fails with EPIPE instead.
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGWINCH, SIGCHLD, SIGALRM}) {
        sigaddset(&blocked, s);
    }
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void DeviceThread::stop(unsigned flushMs) {
    if (detached_) {
        return;
    }
    if (thread_.joinable()) {
        flushDeadlineMs_.store(monotonicMs() + flushMs);
        stopRequested_.store(true);
        signalEvent(wakeFd_);
        // A thread that cannot finish (its handler waiting for the main line,
        // say) is left behind rather than hanging the end of the program.
        auto finished = finished_.get_future();
        if (finished.wait_for(std::chrono::milliseconds(flushMs + 1000)) !=
            std::future_status::ready) {
            thread_.detach();
            detached_ = true;
            return;
        }
        thread_.join();
    }
    attachedWaiting_.store(true);
    takeAttached();
    for (Link& link : links_) {
        link.uart->setActivityHook([] {});
    }
    links_.clear();
}

void DeviceThread::hangUpAll() {
    linesHungUp_.store(true);
    signalEvent(wakeFd_);
}

void DeviceThread::onActivity() {
    if (onDeviceThread || mainLinePassing) {
        return;
    }
    if (mainLineWakes_ == MainLineWakes::atItsWait && std::this_thread::get_id() == mainLine_) {
        mainLineOwes_.store(true);
        return;
    }
    wakeThread();
}

void DeviceThread::wakeThread() {
    work_.store(true);
    if (sleeping_.load() && !wakeSignalled_.exchange(true)) {
        signalEvent(wakeFd_);
    }
}

std::unique_lock<std::mutex> DeviceThread::linksForMainLine() {
    std::unique_lock links(linksLock_, std::try_to_lock);
    if (!links.owns_lock() && InterruptFlag::enabledHere()) {
        links.lock();
    }
    return links;
}

void DeviceThread::serveMainLine() {
    if (!inputOnMainLine() || !thread_.joinable() || detached_) {
        // Nothing is left to the main line; or no thread yet, whose first
        // round takes it all.
        return;
    }
    std::unique_lock links(linksLock_, std::try_to_lock);
    // Input come since the last wait: the thread does not watch for it.
    const bool inputCame = links.owns_lock() && lookForInput();
    if (!mainLineOwes_.exchange(false) && !inputCame) {
        return;
    }
    if (!links.owns_lock()) {
        // The thread is awake and goes round once more before it sleeps.
        wakeThread();
        return;
    }
    const bool threadMustLook = passOnMainLine();
    links.unlock();
    if (threadMustLook) {
        wakeThread();
    }
}

bool DeviceThread::passOnMainLine(bool holdOutput) {
    mainLinePassing = true;
    holdOutput_ = holdOutput;
    // Counted for the main line's beginWait, which follows, or taken at
    // once by the main line that just woke; it is not waiting, so nothing
    // is signalled.
    const bool more = movePasses();
    mainLinePassing = false;
    bool threadMustLook = more;
    for (const Link& link : links_) {
        // What only the thread's own pass or poll sees to: output the host
        // did not take (not output held back), the probe's clock, an
        // interrupt still raised (the main line's interrupts were
        // disabled). A line the pass found gone has its carrier dropped by
        // the pass itself.
        threadMustLook = threadMustLook || (link.pendingSize() > 0 && !outputHeld(link)) ||
                         link.uart->transmitPending() > 0 || link.uart->interruptLine() ||
                         link.probe.has_value();
    }
    holdOutput_ = false;
    return threadMustLook;
}

bool DeviceThread::outputHeld(const Link& link) const {
    return holdOutput_ && link.writable && !link.outputGone && link.pendingSize() < chunk;
}

bool DeviceThread::sendHeldOutput() {
    bool hostRefused = false;
    for (Link& link : links_) {
        writeOutput(link);
        hostRefused = hostRefused || link.pendingSize() > 0;
    }
    return hostRefused;
}

bool DeviceThread::lookForInput() {
    bool came = false;
    lookFds_.clear();
    lookedAt_.clear();
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const Link& link = links_[i];
        if (!wantsInput(link)) {
            continue;
        }
        if (link.readable) {
            came = true;  // the last read left more
        } else {
            lookFds_.push_back({link.wire->inputDescriptor(), POLLIN, 0});
            lookedAt_.push_back(i);
        }
    }
    if (!lookFds_.empty() && ::poll(lookFds_.data(), lookFds_.size(), 0) > 0) {
        for (std::size_t i = 0; i < lookedAt_.size(); ++i) {
            if (lookFds_[i].revents != 0) {
                links_[lookedAt_[i]].readable = true;
                came = true;
            }
        }
    }
    return came;
}

void DeviceThread::watchInput(std::vector<pollfd>& watch) {
    watchedLinks_.clear();
    for (std::size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        link.inputWatched = wantsInput(link);
        if (link.inputWatched) {
            watch.push_back({link.wire->inputDescriptor(), POLLIN, 0});
            watchedLinks_.push_back(i);
        }
    }
}

bool DeviceThread::inputUnwatched() const {
    return std::ranges::any_of(
        links_, [this](const Link& link) { return !link.inputWatched && wantsInput(link); });
}

// The count, the main line's waiting and the decision to signal change
// together under one lock: a signal is written only for an event counted
// while the main line waits, and endWait takes it together with the count.
// So no signal outlives the event it was for, to wake the main line later to
// nothing. The write itself comes after the lock is let go: the main line it
// wakes may run at once, even in the thread's place, and would find the lock
// still held.
void DeviceThread::announceEvent() {
    bool signal = false;
    {
        std::lock_guard hold(eventLock_);
        ++events_;
        signal = mainWaiting_ && !eventSignalled_;
        eventSignalled_ = eventSignalled_ || signal;
    }
    if (signal) {
        signalEvent(eventFd_);
    }
}

bool DeviceThread::beginWait(std::vector<pollfd>& watch, bool sleepsAnyway) {
    watchFrom_ = watch.size();
    watch.push_back({eventFd_, POLLIN, 0});
    watchedLinks_.clear();
    if (inputOnMainLine() && thread_.joinable() && !detached_) {
        std::unique_lock links = linksForMainLine();
        if (links.owns_lock()) {
            mainLineOwes_.store(false);
            // A wait that an event keeps from sleeping returns to a door
            // that waits or looks again at once: what it wrote goes with
            // what follows, in chunks while a caller floods the line
            // instead of a write for every buffer of the driver's. A wait
            // that sleeps sends it first, and one that sleeps all the same holds
            // nothing back.
            bool threadMustLook = passOnMainLine(!sleepsAnyway);
            if (!eventPending()) {
                threadMustLook = sendHeldOutput() || threadMustLook;
            }
            watchInput(watch);
            mainLineWatching_.store(true);
            links.unlock();
            if (threadMustLook) {
                wakeThread();
            }
        } else if (mainLineOwes_.exchange(false)) {
            // Only with the main line's interrupts disabled: its wait takes
            // no input, as a processor with interrupts off takes none.
            wakeThread();
        }
    }
    std::lock_guard hold(eventLock_);
    mainWaiting_ = true;
    return events_ != eventsSeen_;
}

bool DeviceThread::eventPending() {
    std::lock_guard hold(eventLock_);
    return events_ != eventsSeen_;
}

void DeviceThread::endWait(const std::vector<pollfd>& watch) {
    bool signalled = false;
    {
        std::lock_guard hold(eventLock_);
        mainWaiting_ = false;
        signalled = eventSignalled_;
        eventSignalled_ = false;
        eventsSeen_ = events_;
    }
    if (signalled) {
        // Decided under the lock, so written now or in a moment.
        takeSignal(eventFd_);
    }
    mainLineWatching_.store(false);
    bool inputCame = false;
    for (std::size_t i = 0; i < watchedLinks_.size(); ++i) {
        inputCame = inputCame || watch[watchFrom_ + 1 + i].revents != 0;
    }
    if (!inputCame) {
        return;
    }
    // What came is read and taken now: the door looks for it as soon as
    // its wait returns. Its event is counted for the next wait.
    std::unique_lock links = linksForMainLine();
    if (!links.owns_lock()) {
        return;  // seen again by the next wait
    }
    for (std::size_t i = 0; i < watchedLinks_.size(); ++i) {
        if (watch[watchFrom_ + 1 + i].revents != 0) {
            links_[watchedLinks_[i]].readable = true;
        }
    }
    const bool threadMustLook = passOnMainLine();
    links.unlock();
    if (threadMustLook) {
        wakeThread();
    }
}

// Received bytes wait in the host while nobody takes them from the UART: until
// the driver has opened the port (OUT2 lets its interrupts through), so what
// a caller types before then is not thrown away by the driver's own start,
// and while the driver holds the sender with RTS.
bool DeviceThread::receiverHeld(const Link& link) {
    return !link.outputs.out2 || (link.rtsSeen && !link.outputs.rts);
}

std::size_t DeviceThread::lineRoom(const Link& link) {
    std::size_t queued = Uart8250::lineQueueSize - link.uart->receiveRoom();
    return queued < lineDepth ? lineDepth - queued : 0;
}

bool DeviceThread::wantsInput(const Link& link) const {
    if (link.probe && link.probe->waiting()) {
        // The answer is looked for whether or not the UART takes bytes yet.
        return !link.wire->lineLost() && link.probe->takesMore();
    }
    return !link.wire->lineLost() && !receiverHeld(link) && link.carryStart == link.carry.size() &&
           link.pendingSize() < pendingLimit && lineRoom(link) > 0;
}

// What is still on its way to a caller, except to one whose line is gone:
// nobody is there to wait for.
bool DeviceThread::flushed() const {
    for (const Link& link : links_) {
        if (!link.outputGone && !link.wire->lineLost() &&
            (link.pendingSize() > 0 || link.uart->transmitPending() > 0)) {
            return false;
        }
    }
    return true;
}

void DeviceThread::syncLines(Link& link) {
    Wire& wire = *link.wire;
    // One look at the UART for all of it: the flag it takes is the one the
    // main line's critical sections hold.
    const UartLineView view = link.uart->lineView();
    const UartModemOutputs& outputs = view.outputs;
    if (outputs != link.outputs) {
        bool dtrDropped = link.outputs.dtr && !outputs.dtr;
        link.outputs = outputs;
        link.rtsSeen = link.rtsSeen || outputs.rts;
        if (dtrDropped && wire.hangsUpOnDtrDrop() && !wire.lineLost()) {
            advanceProbe(link, true);
            // What the door sent before it hung up still goes, as far as
            // the host takes it now.
            takeOutput(link);
            link.writable = true;
            writeOutput(link);
            wire.hangUp();
        }
        wire.setModemOutputs(outputs);
    }
    const UartLineSettings& settings = view.settings;
    if (settings.divisor != link.settings.divisor ||
        (settings.lineControl & lineFormatBits) != (link.settings.lineControl & lineFormatBits)) {
        wire.setLineSettings(settings);
        link.settings = settings;
    }
    // A break in this UART lasts only as long as the driver's register
    // writes, so the count of breaks begun tells of one the look missed.
    const unsigned breaks = view.breaksStarted;
    const bool breakOn = view.breakOn;
    bool began = breaks != link.breaksStarted;
    if (began || breakOn != link.breakOn) {
        // What was sent before the break goes out before it.
        advanceProbe(link, true);
        takeOutput(link);
        writeOutput(link);
    }
    link.breaksStarted = breaks;
    if (began && link.telnet) {
        link.telnet->sendBreak(link.pending);
    }
    if (breakOn != link.breakOn) {
        link.breakOn = breakOn;
        wire.setBreak(breakOn);
    } else if (began && !breakOn) {
        wire.sendBreak();
    }
}

bool DeviceThread::takeOutput(Link& link) {
    std::uint8_t bytes[chunk];
    bool moved = false;
    if (link.outputGone) {
        // Nobody is there: the line swallows what the door still sends.
        while (link.uart->takeTransmitted(bytes, sizeof bytes) > 0) {
            moved = true;
        }
        return moved;
    }
    if (link.probe && link.probe->waiting()) {
        return false;  // the caller's terminal is still being asked
    }
    while (link.pendingSize() < pendingLimit) {
        std::size_t room = std::min(sizeof bytes, pendingLimit - link.pendingSize());
        std::size_t n = link.uart->takeTransmitted(bytes, room);
        if (n == 0) {
            break;
        }
        std::span<const std::uint8_t> out(bytes, n);
        if (link.utf8) {
            // The code page's characters as UTF-8 first; telnet then frames that.
            link.translated.clear();
            link.utf8->toPeer(out, link.translated);
            out = link.translated;
        }
        sendToCaller(link, out);
        moved = true;
    }
    return moved;
}

void DeviceThread::sendToCaller(Link& link, std::span<const std::uint8_t> bytes) {
    if (link.telnet) {
        link.telnet->toPeer(bytes, link.pending);
    } else {
        link.pending.insert(link.pending.end(), bytes.begin(), bytes.end());
    }
}

// The probe's wait ends when the answer came, its time is up, the line is
// lost or `endWaitNow` says so; the door's bytes flow from then on, after the
// blanks over the probe's mark, and what the caller typed meanwhile goes to
// the door before anything typed later.
void DeviceThread::advanceProbe(Link& link, bool endWaitNow) {
    if (!link.probe) {
        return;
    }
    Utf8Probe& probe = *link.probe;
    const std::int64_t now = monotonicMs();
    const bool lost = link.wire->lineLost();
    if (probe.waiting() && (endWaitNow || lost || probe.waitOver(now))) {
        Utf8Probe::Verdict verdict = probe.endWait();
        if (verdict.utf8) {
            link.utf8.emplace();
            link.utf8->fromPeer(verdict.typed, link.carry);
        } else {
            link.carry.insert(link.carry.end(), verdict.typed.begin(), verdict.typed.end());
        }
        sendToCaller(link, verdict.erase);
    }
    probe.endLateWindow(now, lost, link.carry);
    if (probe.done()) {
        link.probe.reset();
    }
}

bool DeviceThread::writeOutput(Link& link) {
    if (link.outputGone) {
        link.pending.clear();
        link.pendingStart = 0;
        return false;
    }
    bool moved = false;
    for (int i = 0; i < writesPerPass && link.writable && link.pendingSize() > 0; ++i) {
        long n = link.wire->write(link.pending.data() + link.pendingStart, link.pendingSize());
        if (n > 0) {
            link.pendingStart += static_cast<std::size_t>(n);
            moved = true;
        } else if (n == 0) {
            link.writable = false;
        } else {
            link.outputGone = true;
            link.pending.clear();
            link.pendingStart = 0;
        }
    }
    compact(link.pending, link.pendingStart);
    return moved;
}

bool DeviceThread::feedUart(Link& link) {
    if (link.carryStart == link.carry.size() || receiverHeld(link)) {
        return false;
    }
    std::size_t count = std::min(link.carry.size() - link.carryStart, lineRoom(link));
    std::size_t taken =
        count == 0 ? 0 : link.uart->receive(link.carry.data() + link.carryStart, count);
    link.carryStart += taken;
    compact(link.carry, link.carryStart);
    return taken > 0;
}

bool DeviceThread::moveInput(Link& link) {
    bool moved = false;
    for (int i = 0; i < readsPerPass; ++i) {
        moved = feedUart(link) || moved;
        if (!link.readable || !wantsInput(link)) {
            break;
        }
        std::uint8_t bytes[chunk];
        long n = link.wire->read(bytes, sizeof bytes);
        if (n <= 0) {
            link.readable = false;
            break;
        }
        moved = true;
        // Less than asked for is all the host had: the next read would only
        // find nothing, and poll says when more comes.
        const bool drained = static_cast<std::size_t>(n) < sizeof bytes;
        std::span<const std::uint8_t> data(bytes, static_cast<std::size_t>(n));
        link.carry.clear();
        link.carryStart = 0;
        // Telnet is taken off first, then the probe takes its answer out
        // and UTF-8 is read as the code page.
        std::vector<std::uint8_t>& unframed =
            link.utf8 || link.probe ? link.translated : link.carry;
        unframed.clear();
        if (link.telnet) {
            unsigned breaks = link.telnet->fromPeer(data, unframed, link.pending);
            for (unsigned b = 0; b < breaks; ++b) {
                link.uart->injectLineError(lsrBreak);
            }
        } else {
            unframed.assign(data.begin(), data.end());
        }
        if (link.probe) {
            link.probe->fromCaller(link.translated, link.carry);
            advanceProbe(link);
        } else if (link.utf8) {
            link.utf8->fromPeer(link.translated, link.carry);
        }
        if (drained) {
            link.readable = false;
            feedUart(link);
            break;
        }
    }
    return moved;
}

// Runs the interrupts and answers how many were taken; `worthAnnouncing`
// says whether their handlers did what the main line may be waiting for:
// took a received byte, the modem status or a line error, or sent the last
// of what the driver had (bytes went, and its transmit interrupt is off now,
// in this run or a later one). Bytes sent while more follow wake nobody: the
// main line waits for its transmit buffer to empty, not for each step.
int DeviceThread::runInterrupts(bool& worthAnnouncing) {
    auto total = [this] {
        Uart8250::DriverActivity sum;
        sum.transmitInterruptOn = true;  // off when any UART's is off
        for (const Link& link : links_) {
            Uart8250::DriverActivity activity = link.uart->driverActivity();
            sum.taken += activity.taken;
            sum.sent += activity.sent;
            sum.transmitInterruptOn = sum.transmitInterruptOn && activity.transmitInterruptOn;
        }
        return sum;
    };
    const Uart8250::DriverActivity before = total();
    const int handled = pc_.serviceInterrupts(interruptsPerRun);
    if (handled == 0) {
        return 0;
    }
    const Uart8250::DriverActivity after = total();
    sentUnannounced_ = sentUnannounced_ || after.sent != before.sent;
    worthAnnouncing =
        after.taken != before.taken || (sentUnannounced_ && !after.transmitInterruptOn);
    if (worthAnnouncing) {
        sentUnannounced_ = false;
    }
    return handled;
}

bool DeviceThread::moveOutput(Link& link) {
    syncLines(link);
    bool moved = takeOutput(link);
    if (moved) {
        // A line change made before bytes that were just taken is seen
        // before the pass ends, however quickly it was undone: a DTR pulse
        // between two bytes still hangs up.
        syncLines(link);
    }
    return sendOutput(link) || moved;
}

bool DeviceThread::sendOutput(Link& link) { return !outputHeld(link) && writeOutput(link); }

bool DeviceThread::pass(Link& link) {
    advanceProbe(link);
    bool moved = moveOutput(link);
    moved = moveInput(link) || moved;
    // Telnet answers made while reading go out in the same pass.
    moved = sendOutput(link) || moved;
    UartModemInputs inputs = link.wire->modemInputs();
    if (link.wire->lineLost()) {
        lineLostSeen_.store(true);
    }
    if (inputs != link.inputs) {
        link.inputs = inputs;
        link.uart->setModemInputs(inputs);
        moved = true;
    }
    return moved;
}

bool DeviceThread::movePasses() {
    bool moved = false;
    // Announced once the round is over: a main line woken by the first of
    // many deliveries would take bytes while the next are stored beside
    // them, the two sides taking the buffer's counts from each other at
    // every byte; woken after the last, it finds them all.
    bool announce = false;
    for (int i = 0; i < passesPerWake; ++i) {
        // The interrupts first: what the main line wrote while the thread
        // slept is then all in the UART, and a pass sends it in one write.
        bool worthAnnouncing = false;
        const int handled = runInterrupts(worthAnnouncing);
        announce = announce || worthAnnouncing;
        moved = false;
        for (Link& link : links_) {
            moved = pass(link) || moved;
        }
        // A run that hit its limit without moving anything is a line no
        // handler clears; going round again would only spin.
        if (!moved && (handled == 0 || handled == interruptsPerRun)) {
            break;
        }
    }
    if (announce) {
        announceEvent();
    }
    return moved;
}

int DeviceThread::preparePoll(PollSet& set, std::int64_t now, int timeout) {
    set.fds.clear();
    set.owners.clear();
    set.fds.push_back({wakeFd_, POLLIN, 0});
    for (std::size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        short in = !inputOnMainLine() && wantsInput(link) ? POLLIN : 0;
        short out = !link.outputGone && link.pendingSize() > 0 ? POLLOUT : 0;
        int inFd = link.wire->inputDescriptor();
        int outFd = link.wire->outputDescriptor();
        if (inFd == outFd && (in | out)) {
            set.fds.push_back({inFd, static_cast<short>(in | out), 0});
            set.owners.emplace_back(i, static_cast<short>(in | out));
        } else {
            if (in) {
                set.fds.push_back({inFd, in, 0});
                set.owners.emplace_back(i, in);
            }
            if (out) {
                set.fds.push_back({outFd, out, 0});
                set.owners.emplace_back(i, out);
            } else if (inFd != outFd && !link.outputGone && !link.wire->lineLost()) {
                // Watched for nothing but its reader's going (a pipe's error,
                // a terminal's hang-up), which nothing else would show until
                // the door next writes.
                set.fds.push_back({outFd, 0, 0});
                set.owners.emplace_back(i, 0);
            }
        }
        int look = link.wire->lineLost() ? -1 : link.wire->modemPollMs();
        bool moreForUart =
            link.carryStart < link.carry.size() || (link.readable && !link.wire->lineLost());
        if (lineRoom(link) == 0 && moreForUart) {
            // The UART is read in the interrupt, on this thread; should
            // the main line read it instead, nothing would wake the
            // thread to deliver the rest, so it looks again.
            look = look < 0 ? lineRecheckMs : std::min(look, lineRecheckMs);
        }
        if (link.probe) {
            // The probe's wait, or its late window, ends by the clock.
            int due = static_cast<int>(std::min<std::int64_t>(link.probe->msUntilDue(now), 1000));
            look = look < 0 ? due : std::min(look, due);
        }
        if (look >= 0 && (timeout < 0 || look < timeout)) {
            timeout = look;
        }
    }
    return timeout;
}

void DeviceThread::takePollAnswer(const PollSet& set) {
    for (std::size_t i = 0; i < set.owners.size(); ++i) {
        short got = set.fds[i + 1].revents;
        auto [index, asked] = set.owners[i];
        // Hang-up and error show when the descriptor is next used.
        if ((asked & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            links_[index].readable = true;
        }
        if ((asked & POLLOUT) && (got & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) {
            links_[index].writable = true;
        }
        if (asked == 0 && (got & (POLLHUP | POLLERR | POLLNVAL))) {
            links_[index].wire->loseLine();
        }
    }
}

void DeviceThread::run() {
    onDeviceThread = true;
    PollSet set;
    int ready = 0;
    for (;;) {
        std::unique_lock links(linksLock_);
        if (ready > 0) {
            takePollAnswer(set);
        }
        const int timeout = prepareRound(set);
        if (timeout == stopNow) {
            break;
        }
        links.unlock();
        ready = ::poll(set.fds.data(), set.fds.size(), timeout);
        sleeping_.store(false);
        if (ready > 0 && (set.fds[0].revents & POLLIN)) {
            drainEvent(wakeFd_);
        }
        wakeSignalled_.store(false);
        work_.store(false);
    }
    finished_.set_value();
}

int DeviceThread::prepareRound(PollSet& set) {
    takeAttached();
    if (linesHungUp_.load()) {
        for (Link& link : links_) {
            link.wire->loseLine();
        }
    }
    // The last round ended with bytes still moving: look again at once.
    const bool more = movePasses();
    std::int64_t now = monotonicMs();
    int timeout = -1;
    if (stopRequested_.load()) {
        std::int64_t deadline = flushDeadlineMs_.load();
        if (flushed() || now >= deadline) {
            return stopNow;
        }
        timeout = static_cast<int>(std::min<std::int64_t>(deadline - now, 1000));
    }
    timeout = preparePoll(set, now, timeout);
    if (more) {
        timeout = 0;
    }
    if (mainLineWatching_.load() && inputUnwatched()) {
        // The main line's wait was set before this round made room for
        // input: it is woken to wait again, watching it too.
        announceEvent();
    }
    // Set before work_ is looked at: a waker that finds it set signals.
    sleeping_.store(true);
    if (work_.exchange(false)) {
        timeout = 0;
    }
    return timeout;
}
