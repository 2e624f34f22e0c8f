// One BBS's FidoNet-technology system on this machine, as its sysop would
// set it up: the crashmail tosser and the binkd mailer with their settings,
// folders and logs under one root, the door as a point of the system, and
// one echo routed through it as a pass-through area (no message base).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Why the network's programs cannot run here ("" when they can): the
// message names the Debian package that is missing.
std::string whyFtnProgramsAreMissing();

// Milliseconds on the monotonic clock.
std::int64_t monotonicMs();

// A TCP port on the loopback interface that nobody listens on right now.
int freeLocalPort();

// The lines of a crashmail log that report a fault: crashmail exits with 0
// whatever went wrong and only its log says so, with "!" before a fault in
// tossing and "%" before a fault of the system.
std::vector<std::string> tosserFaults(const std::string& log);

struct FtnSystemSetting {
    std::string bbsName;
    int node = 100;  // in zone 21, net 1
    // The packet password between the door point and the tosser.
    std::string doorPassword = "kzdpoint";
    // What crashmail does with a message it has seen before.
    std::string dupeMode = "KILL";
    // Lines added to the echo's area, such as IGNORESEENBY.
    std::vector<std::string> echoAreaLines = {};
};

// A system's settings files as its sysop writes them, for a system whose
// network folders all sit under `root`.
struct FtnLayout {
    std::filesystem::path root;
    FtnSystemSetting setting;
    // The linked systems: each one's node number and where its mailer is
    // reached ("host" or "host:port").
    struct Link {
        int node = 0;
        std::string host;
    };
    std::vector<Link> links;
    // The mailer's port, and whether it listens on the loopback interface
    // alone.
    int port = 24554;
    bool loopbackOnly = false;
};
std::string ftnAddressOf(int node);                        // 21:1/N
std::string tosserSettingsText(const FtnLayout& layout);   // crashmail.prefs
std::string mailerSettingsText(const FtnLayout& layout);   // binkd.cfg
std::string doorNetSettingsText(const FtnLayout& layout);  // kzd-dezi-net.cnf

class FtnSystem {
public:
    FtnSystem(const std::filesystem::path& root, FtnSystemSetting setting);
    FtnSystem(const FtnSystem&) = delete;
    FtnSystem& operator=(const FtnSystem&) = delete;
    // A mailer still serving is stopped.
    ~FtnSystem();

    // Links this system to `other` for the echo: a node of the tosser with
    // the echo exported to it, and a node of the mailer with its port.
    // Writes the settings anew.
    void linkTo(const FtnSystem& other);

    const FtnSystemSetting& setting() const { return setting_; }
    std::string address() const;      // 21:1/N
    std::string doorAddress() const;  // 21:1/N.1
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    // The tosser's inbound, where the mailer leaves what it receives and
    // the door drops its packets.
    std::filesystem::path tosserInbound() const { return root_ / "inbound"; }
    // The system's binkley-style outbound, shared by the tosser and the
    // mailer; the door takes its point's mail here.
    std::filesystem::path outbound() const { return root_ / "outbound"; }
    // The flow file the tosser writes for the door's point.
    std::filesystem::path doorFlowFile() const;
    std::filesystem::path doorDir() const { return root_ / "door"; }
    std::filesystem::path tosserSettings() const { return root_ / "crashmail.prefs"; }
    std::filesystem::path mailerSettings() const { return root_ / "binkd.cfg"; }
    // The door's network settings, kzd-dezi-net.cnf, as this system's sysop
    // writes them, with `extraLines` (name=value) after them.
    std::string doorNetSettings(const std::vector<std::string>& extraLines = {}) const;

    // Runs crashmail TOSS once, and gives what it logged in this run. A run
    // that logs a fault fails the test.
    std::string toss();
    // Starts binkd as a server and waits until it listens.
    void startMailer();
    void stopMailer();
    // Runs binkd as a sysop polls a link: -p -P, until the queue is empty.
    // Gives what it logged in this run; a session that did not end well
    // fails the test.
    std::string poll(const FtnSystem& other);

    // Everything under the root now, as paths relative to it, for messages.
    std::string listing() const;

private:
    void writeSettings();
    std::string logSince(const std::filesystem::path& log, std::uintmax_t& seen) const;

    std::filesystem::path root_;
    FtnSystemSetting setting_;
    FtnLayout layout_;
    int port_ = 0;
    pid_t mailerPid_ = -1;
    std::uintmax_t tosserLogSeen_ = 0;
    std::uintmax_t mailerLogSeen_ = 0;
};

// Runs a program of the system with stdin, stdout and stderr on /dev/null
// (the network's programs log to their own files), at most `timeoutMs`,
// and gives its exit code as waitForChild does.
int runQuietly(const std::vector<std::string>& arguments, int timeoutMs = 20000);

// Waits at most `timeoutMs` for the process `pid` (a child of ours) to end,
// sleeping until it does; kills it when the time is up. Gives its exit code
// (128 + the signal's number when a signal ended it), or -1 when it had to
// be killed.
int waitForChild(pid_t pid, int timeoutMs);
