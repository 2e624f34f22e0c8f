#include "platform/host/host_wiring.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/host/cp437.h"
#include "platform/host/device_thread.h"
#include "platform/host/key_decoder.h"
#include "platform/host/posix_support.h"
#include "platform/host/sysop_terminal.h"
#include "platform/host/wire_setting.h"
#include "platform/wiring.h"

namespace {

void sleepMs(unsigned ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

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

// The device thread SIGTERM and SIGHUP hang up, read by the signal handler.
std::atomic<DeviceThread*> hangUpTarget{nullptr};
static_assert(std::atomic<DeviceThread*>::is_always_lock_free);

void hangUpCallerLines() {
    if (DeviceThread* devices = hangUpTarget.load()) {
        devices->hangUpAll();
    }
}

// How long the end of the program waits for the caller's last output.
constexpr unsigned finalFlushMs = 2000;

class HostWiring : public Wiring {
public:
    explicit HostWiring(int argc, char** argv, Pc& machine) : devices_(machine) {
        for (int i = 1; i < argc; ++i) {
            params_.emplace_back(argv[i]);
        }
        callerOnStdio_ = false;
        for (char n = '1'; n <= '8'; ++n) {
            std::string wire = environment(std::string("DOOR_COM") + n);
            if (wire.rfind("stdio", 0) == 0) {
                callerOnStdio_ = true;
            }
        }
    }

    ~HostWiring() override { closeCallerLines(); }

    void openConsole() {
        std::string choice = environment("DOOR_CONSOLE");
        if (choice.empty()) {
            choice = isatty(STDIN_FILENO) && !callerOnStdio_ ? "tty" : "none";
        }
        if (choice == "none") {
            return;
        }
        std::string device = choice == "tty" ? "/dev/tty" : choice;
        std::string error;
        terminal_ = SysopTerminal::open(device, error);
        if (!terminal_) {
            std::cerr << "kzd-dezi: local console " << device << ": " << error
                      << "; running without one\n";
            return;
        }
        terminalPollable_ = true;
    }

    // DOOR_COM1 ... DOOR_COM8: a UART at each configured port, joined to its
    // wire. A port whose wire cannot be had gets no UART, so the door finds
    // none there and says so itself.
    void openCallerLines() {
        int stdioPort = 0;
        for (int n = 1; n <= 8; ++n) {
            std::string name = "DOOR_COM" + std::to_string(n);
            std::string text = environment(name);
            if (text.empty()) {
                continue;
            }
            WireSetting setting;
            std::string error;
            std::unique_ptr<Wire> wire;
            bool parsed = parseWireSetting(text, setting, error);
            if (parsed && setting.kind == WireKind::stdio && stdioPort != 0) {
                error = "stdio is already the wire of DOOR_COM" + std::to_string(stdioPort);
            } else if (parsed) {
                wire = openWire(setting, error);
            }
            if (!wire) {
                std::cerr << "kzd-dezi: " << name << ": " << error << '\n';
                continue;
            }
            if (setting.kind == WireKind::stdio) {
                stdioPort = n;
            }
            const ComPortAddress& address = comPortAddresses[n - 1];
            Uart8250& uart = pc().addUart(setting.uart, address.base, address.irq);
            DeviceThread::PortOptions options;
            options.telnet = setting.telnet;
            options.offerTelnet = setting.telnet && setting.kind == WireKind::listen;
            devices_.attach(uart, std::move(wire), options);
        }
        if (devices_.hasPorts()) {
            devices_.start();
            hangUpTarget.store(&devices_);
            setLineHangUpAction(hangUpCallerLines);
        }
    }

    // The caller's last bytes go out before the wires close; SIGTERM and
    // SIGHUP then have no line to hang up.
    void closeCallerLines() {
        devices_.stop(finalFlushMs);
        setLineHangUpAction(nullptr);
        hangUpTarget.store(nullptr);
    }

    std::uint32_t tickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        std::int64_t ms = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL +
                          ts.tv_nsec / 1000000;
        // A leap second reads as the last tick of the day.
        std::int64_t ticks = ms * ticksPerDay / 86400000;
        return static_cast<std::uint32_t>(ticks < ticksPerDay ? ticks : ticksPerDay - 1);
    }

    DateTime dateTime() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        DateTime now;
        now.year = static_cast<std::uint16_t>(local.tm_year + 1900);
        now.month = static_cast<std::uint8_t>(local.tm_mon + 1);
        now.day = static_cast<std::uint8_t>(local.tm_mday);
        now.dayOfWeek = static_cast<std::uint8_t>(local.tm_wday);
        now.hour = static_cast<std::uint8_t>(local.tm_hour);
        now.minute = static_cast<std::uint8_t>(local.tm_min);
        now.second = static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
        now.hundredths = static_cast<std::uint8_t>(ts.tv_nsec / 10000000);
        return now;
    }

    void wait(unsigned milliseconds) override {
        std::int64_t until = monotonicMs() + milliseconds;
        for (;;) {
            std::int64_t left = until - monotonicMs();
            if (left <= 0) {
                return;
            }
            service(static_cast<unsigned>(left));
        }
    }

    // Sleeps until the sysop or the caller sends something, or idleMs pass.
    void service(unsigned idleMs) override {
        bool caller = devices_.running();
        if (terminal_) {
            terminal_->draw(pc().video, pc().console.takeBells());
            if (caller && terminalPollable_) {
                // The idle wait wakes for the sysop's keys and the caller's
                // bytes alike, and is back in time to end a lone ESC.
                int wait =
                    static_cast<int>(std::min<std::int64_t>(idleMs, KeyDecoder::escapeWaitMs));
                short events = devices_.idleWait(terminal_->descriptor(), wait);
                if (events & (POLLHUP | POLLERR | POLLNVAL)) {
                    // The terminal went away; readKeys finds out for itself.
                    terminalPollable_ = false;
                }
                terminal_->readKeys(pc().keyboard, 0);
            } else {
                terminal_->readKeys(pc().keyboard, idleMs);
            }
        } else {
            pc().console.takeBells();
            if (caller) {
                devices_.idleWait(-1, static_cast<int>(idleMs));
            } else {
                sleepMs(idleMs);
            }
        }
    }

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
        if (terminal_ || callerOnStdio_) {
            return;
        }
        // The text is the screen's: code page 437 with CR LF line ends.
        std::string line = "kzd-dezi: ";
        for (char c : text) {
            if (c == '\r') {
                continue;
            }
            if (c == '\n') {
                line += "\nkzd-dezi: ";
            } else {
                line += cp437::toUtf8(static_cast<std::uint8_t>(c));
            }
        }
        std::cerr << line << '\n';
    }

    [[noreturn]] void end(int code) override {
        if (terminal_) {
            terminal_->draw(pc().video, pc().console.takeBells());
            terminal_->restore();
        }
        closeCallerLines();
        std::fflush(stdout);
        std::exit(code);
    }

private:
    std::vector<std::string> params_;
    bool callerOnStdio_ = false;
    std::unique_ptr<SysopTerminal> terminal_;
    bool terminalPollable_ = false;
    DeviceThread devices_;
};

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
    // A write past the file-size limit or to a closed pipe fails with an
    // error the door reports; neither signal may end the program.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    static Pc machine(screenRowsSetting());
    static HostWiring wires(argc, argv, machine);
    installMachine(&machine, &wires);
    wires.openConsole();
    wires.openCallerLines();
}
