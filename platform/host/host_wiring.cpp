#include "platform/host/host_wiring.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/host/console_server.h"
#include "platform/host/cp437.h"
#include "platform/host/day_clock.h"
#include "platform/host/descriptor_wire.h"
#include "platform/host/device_thread.h"
#include "platform/host/host_signals.h"
#include "platform/host/key_decoder.h"
#include "platform/host/posix_support.h"
#include "platform/host/report_log.h"
#include "platform/host/sysop_terminal.h"
#include "platform/host/wire_setting.h"
#include "platform/wiring.h"

namespace {

// A "NAME:   123 kB" line of a /proc status file, in bytes; -1 when absent.
std::int64_t procKilobytes(const char* file, std::string_view name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() &&
            line[name.size()] == ':') {
            std::istringstream fields(line.substr(name.size() + 1));
            std::int64_t kb = 0;
            fields >> kb;
            return kb * 1024;
        }
    }
    return -1;
}

std::string hexText(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// The device thread the hang-up signals hang up, read by the signal handler
// (which reaches nothing but globals).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<DeviceThread*> hangUpTarget{nullptr};
static_assert(std::atomic<DeviceThread*>::is_always_lock_free);

void hangUpCallerLines() {
    if (DeviceThread* devices = hangUpTarget.load()) {
        devices->hangUpAll();
    }
}

// How long the end of the program waits for the caller's last output, and
// for the last frames to attached consoles.
constexpr unsigned finalFlushMs = 2000;
constexpr unsigned consoleFlushMs = 500;
// The least time between two looks at the host's screens and keys that do
// not sleep, on the coarse clock (so a look comes at most once a jiffy).
constexpr std::int64_t lookIntervalMs = 1;

// The sysop's keys that have come and wait for room in the keyboard buffer,
// so a burst (a paste into a chat) is not cut at the buffer's 15 keys. Keys
// beyond this many are lost.
constexpr std::size_t sysopKeysQueued = 4096;

// DOOR_LOG: a file the door's reports are appended to as well, for a BBS
// that shows the door's stderr to the caller or drops it. One that cannot
// be had is said on stderr, and the door runs on without it.
std::unique_ptr<ReportLog> openDoorLog() {
    const char* path = std::getenv("DOOR_LOG");
    if (!path || !*path) {
        return nullptr;
    }
    std::string error;
    std::unique_ptr<ReportLog> log = ReportLog::open(path, error);
    if (!log) {
        std::cerr << "kzd-dezi: DOOR_LOG " << path << " " << error
                  << "; reports go to stderr alone\n";
    }
    return log;
}

// DOOR_CONSOLE: a terminal ("tty" or a device), a console socket, or both.
struct ConsoleChoice {
    std::string terminal;  // "" for none, else the device
    std::string socket;    // "" for none
};

ConsoleChoice parseConsoleChoice(const std::string& choice) {
    constexpr std::string_view socketPrefix = "socket:";
    constexpr std::string_view withSocket = "+socket:";
    ConsoleChoice parsed;
    std::string terminal = choice;
    if (choice.starts_with(socketPrefix)) {
        parsed.socket = choice.substr(socketPrefix.size());
        terminal.clear();
    } else if (std::size_t plus = choice.find(withSocket); plus != std::string::npos) {
        parsed.socket = choice.substr(plus + withSocket.size());
        terminal = choice.substr(0, plus);
    }
    if (terminal == "tty") {
        parsed.terminal = "/dev/tty";
    } else if (terminal != "none") {
        parsed.terminal = terminal;
    }
    return parsed;
}

// What DOOR_COMn asks for, read before the door opens a descriptor of its
// own: an fd:N the BBS did not pass is refused then, so a descriptor the
// door opens later can never be taken for the caller's.
struct CallerSetting {
    std::string name;  // "DOOR_COM1"
    WireSetting wire;
    std::uint16_t base = 0;
    std::uint8_t irq = 0;
    // Why this port gets no wire; empty when it can be opened.
    std::string problem;
};

std::vector<CallerSetting> readCallerSettings() {
    std::vector<CallerSetting> settings;
    std::string stdioName;
    for (int n = 1; n <= comPortCount; ++n) {
        CallerSetting setting;
        setting.name = "DOOR_COM" + std::to_string(n);
        const char* text = std::getenv(setting.name.c_str());
        if (!text || !*text) {
            continue;
        }
        const ComPortAddress& standard = comPortAddresses[n - 1];
        if (parseWireSetting(text, setting.wire, setting.problem)) {
            setting.base = setting.wire.base ? setting.wire.base : standard.base;
            setting.irq = setting.wire.irq ? setting.wire.irq : standard.irq;
        } else {
            setting.base = standard.base;
            setting.irq = standard.irq;
        }
        for (const CallerSetting& other : settings) {
            if (setting.problem.empty() && other.base == setting.base) {
                setting.problem = "its UART would be at " + hexText(setting.base) + ", where " +
                                  other.name + " has one";
            }
        }
        if (setting.problem.empty() && setting.wire.kind == WireKind::stdio) {
            if (!stdioName.empty()) {
                setting.problem = "stdio is already the wire of " + stdioName;
            } else if (callerDescriptorUsable(STDIN_FILENO, O_RDONLY, setting.problem) &&
                       callerDescriptorUsable(STDOUT_FILENO, O_WRONLY, setting.problem)) {
                stdioName = setting.name;
            }
        }
        if (setting.problem.empty() && setting.wire.kind == WireKind::descriptor) {
            callerDescriptorUsable(setting.wire.descriptor, O_RDWR, setting.problem);
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

// The two descriptors lead to one file: the same terminal, socket or pipe.
bool sameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

class HostWiring;

// A COM port the environment wires to a caller. It answers the UART's ports
// on the I/O bus and opens the wire at the driver's first access, so a
// local visit never opens one and a listen: or tcp: wire waits for nothing
// before the door has checked its command line and files. A wire that cannot
// be had is reported and leaves no UART there: the driver finds none (8906).
// Once the driver lets the UART's interrupt out (OUT2), the port checks that
// the interrupt reaches a handler, and says so when it never can.
class CallerPort final : public IoDevice {
public:
    CallerPort(HostWiring& host, CallerSetting setting)
        : host_(host), setting_(std::move(setting)) {}

    std::uint16_t base() const { return setting_.base; }

    std::uint8_t read(std::uint16_t port) override {
        Uart8250* uart = line();
        return uart ? uart->read(port) : 0xFF;
    }

    void write(std::uint16_t port, std::uint8_t value) override {
        Uart8250* uart = line();
        if (!uart) {
            return;
        }
        uart->write(port, value);
        if (static_cast<UartRegister>((port - setting_.base) & 7) == UartRegister::modemControl) {
            watchInterruptRoute(*uart);
        }
    }

private:
    enum class State : std::uint8_t { untried, open, failed };

    // The port's UART, once open. Once it is, the port answers only its
    // modem control register: the UART takes the others itself.
    Uart8250* line() {
        Uart8250* uart = uart_.load(std::memory_order_acquire);
        return uart ? uart : firstLook();
    }
    // Opens the port at the driver's first look, or answers nullptr.
    Uart8250* firstLook();
    void watchInterruptRoute(const Uart8250& uart);

    HostWiring& host_;
    const CallerSetting setting_;
    // Interrupt handlers on the device thread reach an open port too.
    std::atomic<State> state_{State::untried};
    std::atomic<Uart8250*> uart_{nullptr};
    // The main line's: OUT2 as last written, and whether the route was told.
    bool out2Seen_ = false;
    bool routeTold_ = false;
};

class HostWiring : public Wiring {
public:
    HostWiring(int argc, char** argv, Pc& machine, std::vector<CallerSetting> settings)
        : clock_(DayClock::startingNow()),
          mainThread_(std::this_thread::get_id()),
          devices_(machine, DeviceThread::MainLineWakes::atItsWait) {
        for (int i = 1; i < argc; ++i) {
            params_.emplace_back(argv[i]);
        }
        for (CallerSetting& setting : settings) {
            if (setting.problem.empty() && setting.wire.kind == WireKind::stdio) {
                callerOnStdio_ = true;
                callerDescriptors_.push_back(STDIN_FILENO);
                callerDescriptors_.push_back(STDOUT_FILENO);
            } else if (setting.problem.empty() && setting.wire.kind == WireKind::descriptor) {
                callerDescriptors_.push_back(setting.wire.descriptor);
            }
            ports_.push_back(std::make_unique<CallerPort>(*this, std::move(setting)));
        }
        hangUpTarget.store(&devices_);
        setHangUpAction(hangUpCallerLines);
    }

    ~HostWiring() override { closeCallerLines(); }

    // Claims the ports of every configured COM port on the bus.
    void plugCallerPorts(Pc& machine) {
        for (const auto& port : ports_) {
            machine.io.attach(port->base(), 8, port.get());
        }
    }

    void openConsole() {
        std::string choice = environment("DOOR_CONSOLE");
        if (choice.empty()) {
            choice = isatty(STDIN_FILENO) && !callerOnStdio_ ? "tty" : "none";
        }
        const ConsoleChoice console = parseConsoleChoice(choice);
        // The socket first: a warning about it then stands on the terminal's
        // own screen, not on the alternate screen that goes with the door.
        if (!console.socket.empty()) {
            std::string error;
            consoleServer_ = ConsoleServer::open(console.socket, error);
            if (!consoleServer_) {
                std::cerr << "kzd-dezi: console socket " << console.socket << ": " << error
                          << "; running without it\n";
            }
        }
        if (!console.terminal.empty()) {
            std::string error;
            terminal_ = SysopTerminal::open(console.terminal, error);
            if (!terminal_) {
                std::cerr << "kzd-dezi: local console " << console.terminal << ": " << error
                          << "; running without one\n";
            }
        }
        // Reports go to stderr for the BBS's log, unless it is the terminal
        // that shows them already or the caller's own line.
        stderrForReports_ = ::fcntl(STDERR_FILENO, F_GETFL) >= 0;
        if (terminal_ && sameFile(STDERR_FILENO, terminal_->keyDescriptor())) {
            stderrForReports_ = false;
        }
        for (int fd : callerDescriptors_) {
            if (sameFile(STDERR_FILENO, fd)) {
                stderrForReports_ = false;
            }
        }
    }

    // The caller's last bytes go out before the wires close, unless a
    // hang-up signal comes meanwhile: it ends the wait for them at once.
    // Afterwards the signals have no line to hang up.
    void closeCallerLines() {
        devices_.stop(hangUpSignalCount() > 0 ? 0 : finalFlushMs);
        setHangUpAction(nullptr);
        hangUpTarget.store(nullptr);
    }

    std::uint32_t tickCount() override {
        return onMainLine() ? clock_.ticksNow() : clock_.ticks(monotonicMs());
    }

    DateTime dateTime() override { return localDateTime(); }

    void wait(unsigned milliseconds) override { waitUntil(milliseconds, false); }

    // A hang-up ends this wait early, a signal's or the caller's own.
    bool waitUnlessHungUp(unsigned milliseconds) override { return waitUntil(milliseconds, true); }

    // The host's screens and keys are looked at once a jiffy (a few ms) at
    // most, more often than anyone sees or types. While a caller floods the
    // line the door's key loops look at every byte and its output waits at
    // every buffer it fills: drawing and asking the host for keys each time
    // would take the door's time from the caller's bytes. A wait that
    // sleeps draws first all the same, so the screens are never behind
    // while the door sleeps.
    void waitForEvent(unsigned milliseconds) override {
        const std::int64_t now = DayClock::coarseMs();
        const bool lookStands = now - lastLookMs_ < lookIntervalMs;
        if (!lookStands) {
            lastLookMs_ = now;
            draw();
            takeInput();
        } else if (!sysopKeys_.empty() || altHPending_) {
            // Keys taken already wait for room in the keyboard buffer.
            takeInput();
        }
        if (milliseconds > 0 && !pc().keyboard.waiting()) {
            // Its beginWait serves the devices.
            sleep(milliseconds, true, lookStands);
        } else if (!lookStands) {
            devices_.serveMainLine();
        }
    }

    bool hangUpRequested() override { return hangUpSignalCount() > 0; }

    bool localConsolePresent() override { return terminal_ || consoleServer_; }

    const std::vector<std::string>& parameters() override { return params_; }

    std::string environment(std::string_view name) override {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::string(value) : std::string();
    }

    std::int64_t memoryAvailable() override {
        std::int64_t available = procKilobytes("/proc/meminfo", "MemAvailable");
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            std::int64_t used = procKilobytes("/proc/self/status", "VmSize");
            std::int64_t room = static_cast<std::int64_t>(limit.rlim_cur) - (used < 0 ? 0 : used);
            if (available < 0 || room < available) {
                available = room;
            }
        }
        return available < 0 ? 0 : available;
    }

    void reportElsewhere(std::string_view text) override {
        appendToDoorLog(cp437::reportLines(text, ""));
        const std::string line = cp437::reportLines(text, "kzd-dezi: ");
        // The local screen goes with the door: the sysop's terminal is left
        // showing the last report.
        if (terminal_) {
            terminal_->keepLastWord(line + "\n");
        }
        if (stderrForReports_) {
            std::cerr << line << std::endl;
        }
    }

    [[noreturn]] void end(int code) override {
        draw();
        if (terminal_) {
            terminal_->restore();
        }
        if (consoleServer_) {
            // Consoles that do not read are not waited for once a hang-up
            // signal has asked the door to end.
            consoleServer_->close("The door has ended.",
                                  hangUpSignalCount() > 0 ? 0 : consoleFlushMs);
        }
        closeCallerLines();
        std::fflush(stdout);
        std::exit(code);
    }

    // A problem of a caller's port, on the local screen at once (the door's
    // next screen may clear it) and for the log.
    void reportPortProblem(const std::string& text) {
        if (consoleColumn() != 1) {
            consoleLineEnd();
        }
        consoleWrite(text);
        consoleLineEnd();
        draw();
        reportElsewhere(text);
    }

    DeviceThread& devices() { return devices_; }
    bool onMainLine() const { return std::this_thread::get_id() == mainThread_; }
    void lineOpened() { linesOpen_ = true; }

private:
    // Sleeps `milliseconds` in the one wait; with `endAtHangUp`, no longer
    // than until a hang-up signal comes or a caller's line is lost.
    // Whether a hang-up ended the wait (or had come before it), when one is
    // to end it.
    bool waitUntil(unsigned milliseconds, bool endAtHangUp) {
        const std::int64_t until = monotonicMs() + milliseconds;
        drawAndTakeInput();
        auto hungUp = [&] {
            return endAtHangUp && (hangUpSignalCount() > 0 || devices_.lineLost());
        };
        for (std::int64_t left = milliseconds; left > 0 && !hungUp();
             left = until - monotonicMs()) {
            sleep(left, false);
        }
        return hungUp();
    }

    // A report in DOOR_LOG, with the node the command line names (none
    // when it names no node); a record that cannot be written is said where
    // the report goes.
    void appendToDoorLog(const std::string& lines) {
        if (!log_) {
            return;
        }
        int node = 0;
        std::string_view first = params_.empty() ? std::string_view() : params_.front();
        auto [end, failed] = std::from_chars(first.data(), first.data() + first.size(), node);
        if (failed != std::errc() || end != first.data() + first.size() || node < 1 || node > 255) {
            node = 0;
        }
        std::string error;
        if (!log_->append("kzd-dezi", node, lines, error) && stderrForReports_) {
            std::cerr << "kzd-dezi: DOOR_LOG " << log_->path() << " " << error << std::endl;
        }
    }

    // Serves the devices, draws what changed on the local screen and takes
    // the sysop's keys; a hang-up signal on a visit with no caller's line
    // becomes the sysop's Alt-H, so the door ends as that key ends it.
    void drawAndTakeInput() {
        devices_.serveMainLine();
        draw();
        takeInput();
    }

    // The local screen on the terminal and on every attached console.
    void draw() {
        const unsigned bells = pc().console.takeBells();
        if (terminal_) {
            terminal_->draw(pc().video, bells);
        }
        if (consoleServer_) {
            consoleServer_->draw(pc().video, bells);
        }
    }

    void takeInput() {
        keysIn_.clear();
        if (terminal_) {
            terminal_->takeKeys(keysIn_);
        }
        if (consoleServer_) {
            consoleServer_->service(keysIn_);
        }
        for (const PcKey& key : keysIn_) {
            if (sysopKeys_.size() < sysopKeysQueued) {
                sysopKeys_.push_back(key);
            }
        }
        std::uint64_t hangUps = hangUpSignalCount();
        if (hangUps != hangUpsHandled_) {
            hangUpsHandled_ = hangUps;
            if (!linesOpen_) {
                // The keys still queued here belong to a visit that is to
                // end now, and the Alt-H must not be lost to a full buffer:
                // it waits for room ahead of every key typed after it.
                sysopKeys_.clear();
                altHPending_ = true;
            }
        }
        if (altHPending_ && pc().keyboard.push({0, scanCode::altH})) {
            altHPending_ = false;
        }
        while (!altHPending_ && !sysopKeys_.empty() &&
               pc().keyboard.size() < KeyboardBuffer::capacity) {
            pc().keyboard.push(sysopKeys_.front());
            sysopKeys_.pop_front();
        }
    }

    // Sleeps up to `ms` until a device event, a key or a hang-up signal;
    // with `untilEvent`, not at all when one came since the last sleep.
    // With `drawFirst`, the screens are drawn before it sleeps. The keys are
    // taken after a sleep, and after a wait that did not sleep when the
    // jiffy's look is past or a hang-up signal came (a local visit's Alt-H).
    void sleep(std::int64_t ms, bool untilEvent, bool drawFirst = false) {
        const bool devices = devices_.running();
        std::vector<pollfd>& fds = waitDescriptors_;
        fds.clear();
        fds.push_back({hangUpWakeDescriptor(), POLLIN, 0});
        bool pending = devices && devices_.beginWait(fds, !untilEvent);
        std::uint64_t hangUps = hangUpSignalCount();
        const bool hangUpCame = hangUps != hangUpsSlept_;
        if (hangUpCame) {
            hangUpsSlept_ = hangUps;
            pending = true;
        }
        int timeout =
            untilEvent && pending ? 0 : static_cast<int>(std::min<std::int64_t>(ms, 60000));
        if (terminal_ && terminal_->escapePending()) {
            timeout = std::min<int>(timeout, KeyDecoder::escapeWaitMs);
        }
        if (int keys = terminal_ ? terminal_->keyDescriptor() : -1; keys >= 0) {
            fds.push_back({keys, POLLIN, 0});
        }
        if (consoleServer_) {
            consoleServer_->addWaitDescriptors(fds);
        }
        // An event already there is not slept for; a hang-up's wake is
        // drained by the next sleep.
        const bool sleeps = !(untilEvent && pending);
        if (sleeps && drawFirst) {
            draw();
        }
        if (sleeps && ::poll(fds.data(), fds.size(), timeout) > 0 && (fds[0].revents & POLLIN)) {
            drainHangUpWake();
        }
        if (devices) {
            devices_.endWait(fds);
        }
        clock_.newPass();
        if (sleeps || hangUpCame || DayClock::coarseMs() - lastLookMs_ >= lookIntervalMs) {
            takeInput();
        }
    }

    DayClock clock_;
    std::thread::id mainThread_;
    std::vector<std::string> params_;
    bool callerOnStdio_ = false;
    std::vector<int> callerDescriptors_;
    bool stderrForReports_ = true;
    std::unique_ptr<ReportLog> log_ = openDoorLog();
    std::unique_ptr<SysopTerminal> terminal_;
    std::unique_ptr<ConsoleServer> consoleServer_;
    std::vector<PcKey> keysIn_;
    std::deque<PcKey> sysopKeys_;
    std::vector<pollfd> waitDescriptors_;
    DeviceThread devices_;
    std::vector<std::unique_ptr<CallerPort>> ports_;
    bool linesOpen_ = false;
    // A hang-up signal's Alt-H that waits for room in the keyboard buffer.
    bool altHPending_ = false;
    std::uint64_t hangUpsHandled_ = 0;
    std::uint64_t hangUpsSlept_ = 0;
    std::int64_t lastLookMs_ = 0;
};

Uart8250* CallerPort::firstLook() {
    if (state_.load() == State::untried) {
        // Only the main line reaches a port that is not open yet: the
        // driver's first look at it.
        state_.store(State::failed);
        std::string error = setting_.problem;
        const bool network =
            setting_.wire.kind == WireKind::listen || setting_.wire.kind == WireKind::connect;
        if (error.empty() && network && hangUpSignalCount() > 0) {
            // Asked to end already: no caller is waited for.
            error = "the door was asked to end before its caller's line was open";
        }
        std::unique_ptr<Wire> wire;
        if (error.empty()) {
            wire = openWire(setting_.wire, error, hangUpWakeDescriptor());
        }
        if (!wire) {
            host_.reportPortProblem(setting_.name + ": " + error);
            return nullptr;
        }
        Uart8250& uart = pc().addUart(setting_.wire.uart, setting_.base, setting_.irq, this);
        DeviceThread::PortOptions options;
        options.telnet = setting_.wire.telnet;
        options.offerTelnet = setting_.wire.telnet && setting_.wire.kind == WireKind::listen;
        options.utf8 = setting_.wire.utf8 == Utf8Mode::on;
        options.probeUtf8 = setting_.wire.utf8 == Utf8Mode::probe;
        host_.devices().attach(uart, std::move(wire), options);
        host_.devices().start();
        host_.lineOpened();
        state_.store(State::open);
        uart_.store(&uart, std::memory_order_release);
    }
    return uart_.load();
}

void CallerPort::watchInterruptRoute(const Uart8250& uart) {
    if (!host_.onMainLine()) {
        return;  // a handler's write: flow control, never OUT2 rising
    }
    const bool out2 = uart.modemOutputs().out2;
    const bool rose = out2 && !out2Seen_;
    out2Seen_ = out2;
    if (!rose || routeTold_) {
        return;
    }
    const int irq = uart.irq();
    const std::uint8_t vector = irqVector(irq);
    std::string why;
    if (!pc().pic.passes(irq)) {
        why = "which is masked at the interrupt controller";
    } else if (!pc().vectors.get(vector)) {
        why = "whose vector " + hexText(vector) + " leads to no handler";
    } else {
        return;
    }
    routeTold_ = true;
    host_.reportPortProblem(
        setting_.name + ": the door will not hear its caller: the UART at " +
        hexText(setting_.base) + " raises IRQ " + std::to_string(irq) + ", " + why +
        ". Give the port address " + hexText(setting_.base) + ", IRQ " + std::to_string(irq) +
        " and vector " + hexText(vector) + " in the node's configuration, or place the UART " +
        "where the configuration has it with " + setting_.name + "'s base= and irq= options.");
}

int screenRowsSetting() {
    const char* value = std::getenv("DOOR_SCREEN_ROWS");
    if (!value || !*value) {
        return 25;
    }
    std::string rows(value);
    if (rows == "25" || rows == "43" || rows == "50") {
        return std::stoi(rows);
    }
    std::cerr << "kzd-dezi: DOOR_SCREEN_ROWS must be 25, 43 or 50, not \"" << rows
              << "\"; using 25\n";
    return 25;
}

}  // namespace

void startHostPlatform(int argc, char** argv) {
    // The caller's descriptors are looked at before the door opens any of
    // its own.
    std::vector<CallerSetting> settings = readCallerSettings();
    installSignalHandlers();
    static Pc machine(screenRowsSetting());
    static HostWiring wires(argc, argv, machine, std::move(settings));
    installMachine(&machine, &wires);
    wires.openConsole();
    wires.plugCallerPorts(machine);
}
