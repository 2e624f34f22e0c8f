#include "tests/e2e/ftn_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* crashmailProgram = "/usr/bin/crashmail";
constexpr const char* binkdProgram = "/usr/sbin/binkd";
constexpr int zone = 21;
constexpr int net = 1;
// The session password of every link between two systems.
constexpr const char* linkSessionPassword = "kzdlink";
// The packet password of every link between two systems.
constexpr const char* linkPacketPassword = "kzdpkt";
constexpr int tosserTimeoutMs = 20000;
constexpr int mailerTimeoutMs = 20000;

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Starts `argv` with stdin, stdout and stderr on /dev/null (the programs
// here log to their files) and gives its process id, or -1.
pid_t spawnQuiet(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    std::string tz = "TZ=UTC";
    char* envp[] = {path.data(), tz.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
        return -1;
    }
    return pid;
}

// Waits until the file at `path` holds `text` after its first `from`
// bytes, sleeping on the folder's changes, at most until `deadlineMs`, and
// no longer than the process `writer` (a child of ours) lives.
bool waitForText(const fs::path& path, std::uintmax_t from, const std::string& text,
                 std::int64_t deadlineMs, pid_t writer) {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) {
        return false;
    }
    inotify_add_watch(watch, path.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    bool found = false;
    for (;;) {
        const std::string written = readWhole(path);
        if (written.size() > from && written.find(text, from) != std::string::npos) {
            found = true;
            break;
        }
        const std::int64_t left = deadlineMs - monotonicMs();
        siginfo_t ended{};
        if (left <= 0 ||
            waitid(P_PID, static_cast<id_t>(writer), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid == writer) {
            break;
        }
        pollfd event{watch, POLLIN, 0};
        if (poll(&event, 1, static_cast<int>(left)) > 0) {
            char buffer[4096];
            while (read(watch, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(watch);
    return found;
}

}  // namespace

std::int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string whyFtnProgramsAreMissing() {
    if (access(crashmailProgram, X_OK) != 0) {
        return std::string(crashmailProgram) +
               " is missing: install the Debian package crashmail to run this test";
    }
    if (access(binkdProgram, X_OK) != 0) {
        return std::string(binkdProgram) +
               " is missing: install the Debian package binkd to run this test";
    }
    return "";
}

int freeLocalPort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

std::vector<std::string> tosserFaults(const std::string& log) {
    std::vector<std::string> faults;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("! ") || line.starts_with("% ")) {
            faults.push_back(line);
        }
    }
    return faults;
}

int waitForChild(pid_t pid, int timeoutMs) {
    int status = 0;
    // A descriptor that polls readable once the process has ended.
    int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        if (poll(&ended, 1, timeoutMs) <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(handle);
            return -1;
        }
        close(handle);
    }
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runQuietly(const std::vector<std::string>& arguments, int timeoutMs) {
    pid_t pid = spawnQuiet(arguments);
    return pid < 0 ? -1 : waitForChild(pid, timeoutMs);
}

std::string ftnAddressOf(int node) {
    return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
}

std::string tosserSettingsText(const FtnLayout& layout) {
    const std::string r = layout.root.string();
    const FtnSystemSetting& s = layout.setting;
    const std::string self = ftnAddressOf(s.node);
    const std::string door = self + ".1";
    std::string links;
    std::string exports;
    for (const FtnLayout::Link& link : layout.links) {
        links += "NODE " + ftnAddressOf(link.node) + " \"\" \"" + linkPacketPassword + "\"\n";
        exports += ftnAddressOf(link.node) + " ";
    }
    std::string areaLines;
    for (const std::string& line : s.echoAreaLines) {
        areaLines += line + "\n";
    }
    return "; crashmail settings of " + s.bbsName + ", " + self + "\n" + "SYSOP \"Sysop of " +
           s.bbsName + "\"\n" +                                                                 //
           "LOGFILE \"" + r + "/crashmail.log\"\n" +                                            //
           "LOGLEVEL 3\n" +                                                                     //
           "DUPEFILE \"" + r + "/crashmail.dupes\" 1000\n" + "DUPEMODE " + s.dupeMode + "\n" +  //
           "DEFAULTZONE " + std::to_string(zone) + "\n" +                                       //
           "INBOUND \"" + r + "/inbound\"\n" +                                                  //
           "OUTBOUND \"" + r + "/outbound\"\n" +                                                //
           "TEMPDIR \"" + r + "/temp\"\n" +                                                     //
           "CREATEPKTDIR \"" + r + "/temp\"\n" +                                                //
           "PACKETDIR \"" + r + "/packets\"\n" +                                                //
           "STATSFILE \"" + r + "/crashmail.stats\"\n" +                                        //
           "AKA " + self + "\n" +                                                               //
           "; the other BBS: packets unpacked, with a packet password\n" + links +
           "; the door, a point of this system\n" +  //
           "NODE " + door + " \"\" \"" + s.doorPassword + "\"\n" +
           "; what the tosser refuses is kept in BAD, the one message base\n" + "AREA \"BAD\" " +
           self + " MSG \"" + r + "/bad\"\n" +
           "; the wall's echo passes through: no message base\n" +  //
           "AREA \"KZD_WALL\" " + self + "\n" +                     //
           "EXPORT " + exports + door + "\n" + areaLines;
}

std::string mailerSettingsText(const FtnLayout& layout) {
    const std::string r = layout.root.string();
    const FtnSystemSetting& s = layout.setting;
    std::string nodes;
    for (const FtnLayout::Link& link : layout.links) {
        nodes += "node " + ftnAddressOf(link.node) + "@kzdnet " + link.host + " " +
                 linkSessionPassword + "\n";
    }
    return "# binkd settings of " + s.bbsName + ", " + ftnAddressOf(s.node) + "\n" +
           "domain kzdnet " + r + "/outbound " + std::to_string(zone) + "\n" + "address " +
           ftnAddressOf(s.node) + "@kzdnet\n" +             //
           "sysname \"" + s.bbsName + "\"\n" +              //
           "sysop \"Sysop of " + s.bbsName + "\"\n" +       //
           "location \"Somewhere\"\n" +                     //
           "nodeinfo 115200,TCP,BINKP\n" +                  //
           "iport " + std::to_string(layout.port) + "\n" +  //
           (layout.loopbackOnly ? "listen 127.0.0.1\n" : "") + "pid-file " + r +
           "/binkd.pid\n" +                            //
           "log " + r + "/binkd.log\n" +               //
           "loglevel 4\n" +                            //
           "conlog 0\n" +                              //
           "inbound " + r + "/inbound\n" +             //
           "inbound-nonsecure " + r + "/insecure\n" +  //
           "temp-inbound " + r + "/temp\n" +           //
           nodes;
}

std::string doorNetSettingsText(const FtnLayout& layout) {
    const std::string r = layout.root.string();
    const FtnSystemSetting& s = layout.setting;
    return "address=" + ftnAddressOf(s.node) + ".1\n" +  //
           "uplink=" + ftnAddressOf(s.node) + "\n" +     //
           "password=" + s.doorPassword + "\n" +         //
           "echo=KZD_WALL\n" +                           //
           "outbound=" + r + "/inbound\n" +              //
           "inbound=" + r + "/outbound\n" +              //
           "bbs=" + s.bbsName + "\n";
}

FtnSystem::FtnSystem(const fs::path& root, FtnSystemSetting setting)
    : root_(root), setting_(std::move(setting)), port_(freeLocalPort()) {
    for (const char* folder :
         {"inbound", "insecure", "outbound", "temp", "packets", "bad", "door"}) {
        fs::create_directories(root_ / folder);
    }
    layout_.root = root_;
    layout_.setting = setting_;
    layout_.port = port_;
    layout_.loopbackOnly = true;
    writeSettings();
}

FtnSystem::~FtnSystem() { stopMailer(); }

void FtnSystem::linkTo(const FtnSystem& other) {
    layout_.links.push_back({other.setting().node, "127.0.0.1:" + std::to_string(other.port())});
    writeSettings();
}

std::string FtnSystem::address() const { return ftnAddressOf(setting_.node); }

std::string FtnSystem::doorAddress() const { return address() + ".1"; }

fs::path FtnSystem::doorFlowFile() const {
    char name[32];
    std::snprintf(name, sizeof name, "%04x%04x.pnt", net, setting_.node);
    return outbound() / name / "00000001.flo";
}

std::string FtnSystem::doorNetSettings(const std::vector<std::string>& extraLines) const {
    std::string text = doorNetSettingsText(layout_);
    for (const std::string& line : extraLines) {
        text += line + "\n";
    }
    return text;
}

void FtnSystem::writeSettings() {
    writeWhole(tosserSettings(), tosserSettingsText(layout_));
    writeWhole(mailerSettings(), mailerSettingsText(layout_));
}

std::string FtnSystem::logSince(const fs::path& log, std::uintmax_t& seen) const {
    std::string all = readWhole(log);
    std::string fresh = seen <= all.size() ? all.substr(seen) : all;
    seen = all.size();
    return fresh;
}

std::string FtnSystem::toss() {
    EXPECT_EQ(runQuietly({crashmailProgram, "SETTINGS", tosserSettings().string(), "TOSS"},
                         tosserTimeoutMs),
              0)
        << "crashmail on " << setting_.bbsName;
    std::string log = logSince(root_ / "crashmail.log", tosserLogSeen_);
    for (const std::string& fault : tosserFaults(log)) {
        ADD_FAILURE() << "crashmail on " << setting_.bbsName << ": " << fault;
    }
    return log;
}

void FtnSystem::startMailer() {
    const fs::path log = root_ / "binkd.log";
    logSince(log, mailerLogSeen_);
    mailerPid_ = spawnQuiet({binkdProgram, "-s", mailerSettings().string()});
    const std::string listening = ":" + std::to_string(port_) + "\n";
    // The log may hold the lines of an earlier run: only what this run
    // writes counts.
    ASSERT_TRUE(
        waitForText(log, mailerLogSeen_, listening, monotonicMs() + mailerTimeoutMs, mailerPid_))
        << "binkd of " << setting_.bbsName << " does not listen on port " << port_
        << " (another program may have taken it since it was free):\n"
        << readWhole(log);
}

void FtnSystem::stopMailer() {
    if (mailerPid_ > 0) {
        kill(mailerPid_, SIGTERM);
        if (waitForChild(mailerPid_, mailerTimeoutMs) < 0) {
            ADD_FAILURE() << "binkd of " << setting_.bbsName << " did not end on SIGTERM";
        }
        mailerPid_ = -1;
    }
}

std::string FtnSystem::poll(const FtnSystem& other) {
    EXPECT_EQ(runQuietly({binkdProgram, "-p", "-P", other.address() + "@kzdnet",
                          mailerSettings().string()},
                         mailerTimeoutMs),
              0)
        << "binkd poll of " << other.address();
    std::string log = logSince(root_ / "binkd.log", mailerLogSeen_);
    EXPECT_NE(log.find("done (to " + other.address() + "@kzdnet, OK"), std::string::npos)
        << "the session with " << other.address() << " did not end well:\n"
        << log;
    return log;
}

std::string FtnSystem::listing() const {
    std::string text;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
        text += fs::relative(entry.path(), root_).string() + "\n";
    }
    return text;
}
