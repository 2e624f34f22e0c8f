#include "platform/host/host_wiring.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/host/cp437.h"
#include "platform/host/sysop_terminal.h"
#include "platform/wiring.h"

namespace {

std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

class HostWiring : public Wiring {
public:
    HostWiring(int argc, char** argv) {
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
        }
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

    void service(unsigned idleMs) override {
        if (terminal_) {
            terminal_->draw(pc().video, pc().console.takeBells());
            terminal_->readKeys(pc().keyboard, idleMs);
        } else {
            pc().console.takeBells();
            sleepMs(idleMs);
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
        std::fflush(stdout);
        std::exit(code);
    }

private:
    std::vector<std::string> params_;
    bool callerOnStdio_ = false;
    std::unique_ptr<SysopTerminal> terminal_;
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
    static Pc machine(screenRowsSetting());
    static HostWiring wires(argc, argv);
    installMachine(&machine, &wires);
    wires.openConsole();
}
