// Whole visits through the programs a sysop puts between a caller and the
// door today, none of them written here: inetutils telnetd running the
// bridge on its pseudo-terminal, the real telnet client on a terminal, a
// BBS's pty runner, a BBS that serves the line for the door to connect to,
// a serial line made of a socat pseudo-terminal pair, and ser2net serving
// that line to a telnet client. Each visit goes through every screen (main,
// who and back, delete, the sysop's chat, add with a Backspace, save, the
// closing credit), read by libvterm as a terminal shows it, starting with
// its cursor on row 4 as a client's banner leaves it; then the wall, the
// log and the drop file are read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/peer_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string telnetServer = "/usr/sbin/telnetd";
const std::string telnetClient = "/usr/bin/telnet";
const std::string socatProgram = "/usr/bin/socat";
const std::string ser2netProgram = "/usr/sbin/ser2net";
const std::string picocomProgram = "/usr/bin/picocom";
const std::string tioProgram = "/usr/bin/tio";

// What a telnet client prints before the server's first byte: three lines,
// the cursor then on row 4.
const std::string clientBanner =
    "Trying 127.0.0.1...\r\nConnected to 127.0.0.1.\r\nEscape character is '^]'.\r\n";

const std::string handle = "Ann Caller";

// A signed who line as the door writes it from a record whose handle and
// location are short: the fixed-width fields carry the record's NULs after
// them. The wall keeps them; the caller sees blanks in their place.
const char signedWhoBytes[] =
    "  @X08Handle: @X07Tom\0\0\0\0\0\0\0\0  @X08Location:@X07 Tartu\0\0\0\0\0\0\0\0"
    " @X08Date: @X0701/02/2026  @X08Time: @X0703:04";
const std::string signedWhoLine(signedWhoBytes, sizeof signedWhoBytes - 1);
const std::string signedWhoShown = "  Handle: Tom" + std::string(8, ' ') + "  Location: Tartu" +
                                   std::string(8, ' ') + " Date: 01/02/2026  Time: 03:04";
constexpr int signedWhoLineNumber = 3;

// The wall the visits start on: "wall line 1" to "wall line 11", their who
// lines "  who 1" to "  who 11" but the third, which is signed.
std::string startingWall() {
    std::string wall = numberedWall("  who ");
    const std::string plain = "  who " + std::to_string(signedWhoLineNumber) + "\r\n";
    return wall.replace(wall.find(plain), plain.size() - 2, signedWhoLine);
}
const std::string typedLine = "Hello from a real terminal";
const std::string closingCredit = "Thanks for writing on the KZD-DEZI wall. Bye now!";

// The keys a terminal sends.
const std::string enter = "\r";
const std::string right = "\x1b[C";
const std::string down = "\x1b[B";
const std::string backspace = "\x7f";
const std::string sysopF1 = "\x1bOP";

// The menu items' first columns on row 20.
constexpr int addColumn = 15;
constexpr int whoColumn = 34;
constexpr int deleteColumn = 46;
constexpr int quitColumn = 61;

// Colours as libvterm reads them, ANSI's palette index: the PC's brown is
// ANSI's yellow.
constexpr int blue = 4;
constexpr int green = 2;
constexpr int magenta = 5;
constexpr int brown = 3;
constexpr int grey = 7;

bool sameLineSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

class RealPeerVisit;

// One of the ways a caller reaches the door, and the programs it needs.
struct Wire {
    const char* name;
    std::vector<std::string> peers;
    void (*start)(RealPeerVisit& visit);
};

std::string wireName(const ::testing::TestParamInfo<Wire>& info) { return info.param.name; }
void PrintTo(const Wire& wire, std::ostream* out) { *out << wire.name; }

class RealPeerVisit : public DoorProgram, public ::testing::WithParamInterface<Wire> {
public:
    RealPeerVisit() {
        dir.write("door/kzd-dezi.dat", startingWall());
        std::filesystem::create_directories(dir / "work");
        // The sysop's pages go to this terminal; the test reads it and types
        // the sysop's keys on it.
        fcntl(console.master(), F_SETFL, O_NONBLOCK);
    }

    // --- the pieces the wires are made of ---

    // A DOOR32.SYS for an ANSI caller with 15 minutes, on a telnet line
    // whose handle line 2 gives.
    fs::path writeDoor32(const std::string& commHandle) {
        const std::vector<std::string> lines = {"2",  commHandle, "38400", "Test BBS 1.0",
                                                "7",  "Ann Real", handle,  "10",
                                                "15", "1",        "1"};
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        dir.write("door32.sys", text);
        dropFile = dir / "work" / "SXDOOR.1";
        return dir / "door32.sys";
    }
    // A System/X node for a remote caller on COM1.
    void writeRemoteNode() {
        writeNode({"--localMode=false", "--comPort=1", "--baudRate=19200", "--secondsLeft=900",
                   "--handle=" + handle, "--location=Tartu", "--graphics=ANS",
                   "--securityLevel=10"});
        dropFile = dir / "BBS" / "NODE1" / "SXDOOR.1";
    }

    // The bridge's command line: the door's folder, the bridge's work
    // folder, the test's console and error log, a caller's terminal that
    // speaks UTF-8 (as every terminal on Linux does today), then `options`,
    // the drop file and node 1.
    std::vector<std::string> bridgeCommand(const std::vector<std::string>& options,
                                           const fs::path& dropFilePath) {
        std::vector<std::string> argv = {builtProgram("tools/kzd-dezi-bridge"),
                                         "--door=" + builtProgram("app/kzd-dezi"),
                                         "--door-dir=" + (dir / "door").string(),
                                         "--work-dir=" + (dir / "work").string(),
                                         "--console=" + console.slavePath(),
                                         "--log=" + errorLog().string(),
                                         "--utf8"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dropFilePath.string());
        argv.push_back("1");
        return argv;
    }
    // The door itself on a System/X node, with `wire` and a caller's
    // terminal that speaks UTF-8 as DOOR_COM1.
    PeerCommand doorCommand(const std::string& wire) {
        PeerCommand command;
        command.argv = {builtProgram("app/kzd-dezi"), "1"};
        command.environment.push_back("TERM=xterm");
        for (const auto& [name, value] : env) {
            command.environment.push_back(name + "=" + value);
        }
        command.environment.push_back("DOOR_COM1=" + wire + ",utf8");
        command.environment.push_back("DOOR_CONSOLE=" + console.slavePath());
        command.environment.push_back("DOOR_LOG=" + errorLog().string());
        command.folder = (dir / "door").string();
        command.errors = errorPipe();
        return command;
    }
    fs::path errorLog() { return dir / "door-errors.log"; }

    // A pipe for a program's stderr, read with everything else.
    int errorPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        errorReaders.push_back(fds[0]);
        errorWriters.push_back(fds[1]);
        return fds[1];
    }
    // The writing ends are the programs' alone once they run.
    void closeErrorWriters() {
        for (int fd : errorWriters) {
            close(fd);
        }
        errorWriters.clear();
    }

    PeerProcess& startPeer(const PeerCommand& command) {
        peers.push_back(std::make_unique<PeerProcess>(command));
        return *peers.back();
    }
    // A caller's program (`argv`) on a terminal of 80 by 24; the test reads
    // the terminal and types on it.
    void startOnCallersTerminal(const std::vector<std::string>& argv) {
        callerTerminal = std::make_unique<Pty>(24, 80);
        PeerCommand command;
        command.argv = argv;
        command.environment.push_back("TERM=xterm");
        command.environment.push_back("HOME=" + dir.path().string());
        command.input = command.output = command.errors = callerTerminal->slave();
        command.controllingTerminal = true;
        startPeer(command);
        callerLine(callerTerminal->master(), false);
    }
    // The real telnet client, connecting to `port`.
    void startTelnetClient(int port) {
        startOnCallersTerminal({telnetClient, "-8", "-c", "127.0.0.1", std::to_string(port)});
    }
    // The caller's screen is read from `fd` and keys are typed on it; a
    // line that is no client's terminal starts below a client's banner.
    void callerLine(int fd, bool bannerFirst) {
        callerFd = fd;
        callerOpen = true;
        fcntl(callerFd, F_SETFL, O_NONBLOCK);
        if (bannerFirst) {
            screen.feed(clientBanner);
        }
    }
    // A socat pseudo-terminal pair, a null-modem cable between two serial
    // ports: the door's end and the caller's end, as links in the scratch
    // folder. Both ends are held open by the test too, so that socat goes
    // on when a program lets go of one.
    void startSerialPair() {
        PeerCommand command;
        command.argv = {socatProgram, "-d", "-d", "pty,raw,echo=0,link=" + doorEnd().string(),
                        "pty,raw,echo=0,link=" + callerEnd().string()};
        int errors = errorPipe();
        command.errors = errors;
        startPeer(command);
        int reader = errorReaders.back();
        ASSERT_TRUE(waitFor([&] { return contains(peerErrors[reader], "starting data transfer"); },
                            "socat's pair"))
            << peerErrors[reader];
        for (const fs::path& end : {doorEnd(), callerEnd()}) {
            int fd = open(end.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << end;
            heldEnds.push_back(fd);
        }
    }
    fs::path doorEnd() { return dir / "ttyDoor"; }
    fs::path callerEnd() { return dir / "ttyCaller"; }
    // A file in the test's scratch folder.
    fs::path scratchFile(const std::string& name, const std::string& text) {
        dir.write(name, text);
        return dir / name;
    }

    // --- the caller, the sysop and the wait between them ---

    // Reads what has come from every program, waiting up to `ms` for the
    // first of it.
    void pump(int ms) {
        std::vector<pollfd> fds;
        fds.push_back({callerOpen ? callerFd : -1, POLLIN, 0});
        fds.push_back({console.master(), POLLIN, 0});
        for (int fd : errorReaders) {
            fds.push_back({fd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), ms);
        char buffer[4096];
        if (callerOpen) {
            ssize_t n;
            while ((n = read(callerFd, buffer, sizeof buffer)) > 0) {
                screen.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                callerOpen = false;  // the client or the line has gone
            }
        }
        ssize_t n;
        while ((n = read(console.master(), buffer, sizeof buffer)) > 0) {
            consoleBytes.append(buffer, static_cast<std::size_t>(n));
        }
        for (int fd : errorReaders) {
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                peerErrors[fd].append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Reads on until `shown` holds; a failure naming `what` after 15 s.
    bool waitFor(const std::function<bool()>& shown, const std::string& what) {
        Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
        while (!shown()) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "waited in vain for " << what << "\n" << everything();
                return false;
            }
            pump(20);
        }
        return true;
    }
    // The caller's screen and what every program said, for a failure.
    std::string everything() {
        std::ostringstream out;
        out << "the caller's screen:\n";
        for (int r = 1; r <= 24; ++r) {
            out << (r < 10 ? " " : "") << r << "|" << row(r) << "\n";
        }
        for (const auto& [fd, text] : peerErrors) {
            out << "stderr: " << text << "\n";
        }
        std::string lastDrawn = consoleBytes.substr(
            consoleBytes.size() - std::min<std::size_t>(400, consoleBytes.size()));
        std::replace(lastDrawn.begin(), lastDrawn.end(), '\x1b', '~');
        out << "the sysop's terminal, " << consoleBytes.size()
            << " bytes, ending (ESC as ~): " << lastDrawn << "\n";
        if (fs::exists(errorLog())) {
            out << "error log: " << dir.read(errorLog().filename().string()) << "\n";
        }
        return out.str();
    }
    void callerTypes(const std::string& keys) {
        ASSERT_EQ(write(callerFd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void sysopTypes(const std::string& keys) {
        ASSERT_EQ(write(console.master(), keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
    }

    // The caller's screen, rows and columns counted from 1.
    std::string at(int r, int column, int count) const {
        std::string text;
        for (int c = column; c < column + count; ++c) {
            text += utf8(screen.cell(r - 1, c - 1).character);
        }
        return text;
    }
    VtCell cellAt(int r, int column) const { return screen.cell(r - 1, column - 1); }
    std::string row(int r) const {
        std::string text = screen.rowText(r - 1);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // The first row holding `text`; 0 when none does.
    int rowWith(const std::string& text) const {
        for (int r = 1; r <= 24; ++r) {
            if (contains(row(r), text)) {
                return r;
            }
        }
        return 0;
    }
    bool cursorAt(int r, int column) const {
        return screen.cursorRow() == r - 1 && screen.cursorColumn() == column - 1;
    }

    // --- the visit ---

    bool menuDrawn(int highlighted) const {
        return at(20, 67, 3) == "}\u2557\u2556" && cellAt(20, highlighted).background == blue;
    }
    void expectMainScreen(const std::vector<std::string>& wall, int highlighted) {
        EXPECT_EQ(at(1, 74, 2), "__") << everything();
        EXPECT_EQ(at(2, 10, 20), "Belvix System/X Wall");
        EXPECT_EQ(at(2, 32, 1), "\u2556") << "B7h as the caller's UTF-8";
        EXPECT_EQ(at(3, 1, 2), ",-");
        EXPECT_EQ(at(4, 1, 2), "`-");
        EXPECT_EQ(row(5), "");
        for (int i = 1; i <= 11; ++i) {
            EXPECT_EQ(row(i + 5), "      " + wall[i - 1]) << "wall line " << i;
        }
        EXPECT_EQ(at(18, 1, 2), ",-");
        EXPECT_EQ(at(19, 1, 2), "`-");
        EXPECT_EQ(at(20, addColumn, 10), "ADD A LINE");
        EXPECT_EQ(at(20, whoColumn, 3), "WHO");
        EXPECT_EQ(at(20, deleteColumn, 6), "DELETE");
        EXPECT_EQ(at(20, quitColumn, 4), "QUIT");
        for (int column : {addColumn, whoColumn, deleteColumn, quitColumn}) {
            EXPECT_EQ(cellAt(20, column).background == blue, column == highlighted)
                << "the item at column " << column;
        }
        for (int r = 21; r <= 24; ++r) {
            EXPECT_EQ(row(r), "") << "row " << r;
        }
    }

    // A whole visit: the main screen, the who view, a deletion, the sysop's
    // chat, a line added, the closing credit; each part stops the visit at
    // its first fatal failure.
    void visit() {
        std::vector<std::string> wall;
        for (int i = 1; i <= 11; ++i) {
            wall.push_back("wall line " + std::to_string(i));
        }
        const std::function<void()> parts[] = {
            [&] { seeTheFirstScreen(wall); },
            [&] { visitWhoAndBack(wall); },
            [&] { deleteTheSecondLine(wall); },
            [&] { chatWithTheSysop(); },
            [&] { addALine(); },
            [&] { seeTheClosingCredit(); },
        };
        for (const std::function<void()>& part : parts) {
            part();
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }

    // The first screen, drawn over the banner.
    void seeTheFirstScreen(const std::vector<std::string>& wall) {
        ASSERT_TRUE(waitFor([&] { return menuDrawn(addColumn) && row(16) == "      wall line 11"; },
                            "the main screen"));
        expectMainScreen(wall, addColumn);
        EXPECT_EQ(rowWith("Connected to"), 0) << "the banner is cleared away";
    }

    // WHO and back.
    void visitWhoAndBack(const std::vector<std::string>& wall) {
        callerTypes(right);
        ASSERT_TRUE(waitFor([&] { return menuDrawn(whoColumn); }, "WHO highlighted"));
        callerTypes(enter);
        ASSERT_TRUE(waitFor(
            [&] { return at(20, 1, 27) == "(Pause)...Space to Resume: " && row(16) == "  who 11"; },
            "the who view"));
        EXPECT_EQ(at(2, 10, 20), "Belvix System/X Wall");
        for (int i = 1; i <= 11; ++i) {
            EXPECT_EQ(row(i + 5),
                      i == signedWhoLineNumber ? signedWhoShown : "  who " + std::to_string(i))
                << "who line " << i;
        }
        EXPECT_EQ(at(20, 1, 27), "(Pause)...Space to Resume: ");
        callerTypes(" ");
        ASSERT_TRUE(waitFor([&] { return menuDrawn(whoColumn) && at(6, 7, 11) == "wall line 1"; },
                            "the main screen after the who view"));
        expectMainScreen(wall, whoColumn);
    }

    // DELETE: the bar down to line 2, which is deleted.
    void deleteTheSecondLine(std::vector<std::string>& wall) {
        callerTypes(right);
        ASSERT_TRUE(waitFor([&] { return menuDrawn(deleteColumn); }, "DELETE highlighted"));
        callerTypes(enter);
        ASSERT_TRUE(waitFor(
            [&] { return contains(row(20), "Press ESC") && cellAt(6, 4).background == grey; },
            "the delete view"));
        EXPECT_EQ(at(20, 13, 55), "Press ENTER in the Line to delete, or Press ESC to QUIT");
        EXPECT_EQ(at(20, 9, 3), "\u2556\u00BD{") << "B7h ABh as the caller's UTF-8";
        EXPECT_EQ(at(6, 5, 2), "\u2588\u2588") << "DBh before the bar";
        EXPECT_EQ(at(6, 7, 11), "wall line 1");
        for (int column : {1, 4, 7, 79}) {
            EXPECT_EQ(cellAt(6, column).background, grey) << "the bar at column " << column;
        }
        EXPECT_EQ(row(7), "      wall line 2");
        callerTypes(down);
        ASSERT_TRUE(waitFor([&] { return cellAt(7, 79).background == grey; }, "the bar on row 7"));
        EXPECT_EQ(at(7, 7, 11), "wall line 2");
        EXPECT_NE(cellAt(6, 7).background, grey) << "the bar has left row 6";
        EXPECT_EQ(row(6), "      wall line 1");
        callerTypes(enter);
        wall[1] = "Line Deleted By " + handle;
        ASSERT_TRUE(waitFor([&] { return menuDrawn(addColumn) && row(7) == "      " + wall[1]; },
                            "the main screen after the deletion"));
        expectMainScreen(wall, addColumn);
    }

    // The sysop's chat, at the menu: each side's line in its colour.
    void chatWithTheSysop() {
        sysopTypes(sysopF1);
        ASSERT_TRUE(
            waitFor([&] { return rowWith("This is Sysop, How can I help you?") > 0; }, "the chat"));
        EXPECT_EQ(row(22), "This is Sysop, How can I help you?") << everything();
        sysopTypes("Hello caller" + enter);
        ASSERT_TRUE(waitFor([&] { return cursorAt(24, 1); }, "the sysop's line"));
        EXPECT_EQ(row(23), "Hello caller");
        EXPECT_EQ(cellAt(23, 1).foreground, green);
        callerTypes("Hi sysop" + enter);
        ASSERT_TRUE(waitFor([&] { return rowWith("Hi sysop") > 0 && cursorAt(24, 1); },
                            "the caller's line"));
        callerTypes("exit" + enter);
        ASSERT_TRUE(waitFor([&] { return rowWith("Ending Chat.") > 0; }, "the chat's end"));
        int opening = rowWith("This is Sysop");
        EXPECT_EQ(row(opening + 1), "Hello caller");
        EXPECT_EQ(row(opening + 2), "Hi sysop");
        EXPECT_EQ(cellAt(opening + 2, 1).foreground, magenta);
        EXPECT_EQ(row(opening + 3), "exit");
        EXPECT_EQ(row(opening + 6), "Ending Chat.") << everything();
        EXPECT_TRUE(contains(consoleBytes, "Hi sysop")) << "the sysop saw the caller's line";
    }

    // ADD A LINE, with a typing error put right with Backspace.
    void addALine() {
        callerTypes(enter);
        ASSERT_TRUE(
            waitFor([&] { return at(11, 78, 1) == "]" && cursorAt(11, 2); }, "the add screen"));
        for (int r = 1; r <= 5; ++r) {
            EXPECT_EQ(row(r), "") << "row " << r;
        }
        EXPECT_EQ(at(6, 74, 2), "__");
        EXPECT_EQ(at(7, 10, 20), "Belvix System/X Wall");
        EXPECT_EQ(row(11), "[" + std::string(76, '.') + "]");
        EXPECT_EQ(row(12), "");
        EXPECT_EQ(row(13), "," + std::string(77, '-') + ".");
        EXPECT_EQ(row(14), "`" + std::string(77, '-') + "'");
        callerTypes("Hellp" + backspace);
        ASSERT_TRUE(waitFor([&] { return at(11, 1, 6) == "[Hell " && cursorAt(11, 6); },
                            "the Backspace's erasing"));
        callerTypes(typedLine.substr(4));
        ASSERT_TRUE(
            waitFor([&] { return cursorAt(11, 2 + int(typedLine.size())); }, "the typed line"));
        EXPECT_EQ(row(11), "[" + typedLine + std::string(76 - typedLine.size(), '.') + "]");
        callerTypes(enter);
        ASSERT_TRUE(waitFor(
            [&] {
                return at(14, 7, 6) == " SAVE " && cellAt(14, 8).background == brown &&
                       at(14, 19, 9) == "  ABORT  ";
            },
            "the save bar"));
        EXPECT_EQ(at(14, 19, 9), "  ABORT  ");
        EXPECT_NE(cellAt(14, 21).background, brown);
        EXPECT_EQ(at(14, 79, 1), "'");
        callerTypes(enter);
        ASSERT_TRUE(waitFor(
            [&] {
                return at(14, 7, 13) == " REAL HANDLE " && cellAt(14, 8).background == brown &&
                       at(14, 26, 12) == "  ANONYMOUS ";
            },
            "the handle bar"));
        EXPECT_EQ(at(14, 26, 12), "  ANONYMOUS ");
        EXPECT_NE(cellAt(14, 28).background, brown);
        callerTypes(enter);
    }

    // The closing credit, alone on the screen.
    void seeTheClosingCredit() {
        ASSERT_TRUE(waitFor([&] { return row(1) == closingCredit; }, "the closing credit"));
        for (int r = 2; r <= 24; ++r) {
            EXPECT_EQ(row(r), "") << "row " << r;
        }
    }

    // Waits for the door's end: `ended` tells it.
    void waitForTheEnd(PeerProcess& process) {
        EXPECT_TRUE(waitFor([&] { return process.ended(); }, "the door's end"));
        pump(0);
    }

    void expectTheWallAndTheLog() {
        std::string wall = dir.read("door/kzd-dezi.dat");
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end; (end = wall.find("\r\n", from)) != std::string::npos;
             from = end + 2) {
            lines.push_back(wall.substr(from, end - from));
        }
        EXPECT_EQ(from, wall.size()) << "every line ends with CR LF";
        ASSERT_EQ(lines.size(), 22u) << wall;
        EXPECT_EQ(lines[0], "Line Deleted By " + handle);
        for (int i = 2; i <= 10; ++i) {
            EXPECT_EQ(lines[i - 1], "wall line " + std::to_string(i + 1));
        }
        EXPECT_EQ(lines[10], typedLine) << "the wall holds exactly the typed text";
        EXPECT_EQ(lines[11].rfind("  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous", 0),
                  0u)
            << lines[11];
        for (int i = 13; i <= 21; ++i) {
            EXPECT_EQ(lines[i - 1], i - 10 == signedWhoLineNumber
                                        ? signedWhoLine
                                        : "  who " + std::to_string(i - 10))
                << "wall file line " << i;
        }
        EXPECT_EQ(lines[21].rfind("  @X08Handle: @X07" + handle, 0), 0u) << lines[21];

        std::string log = dir.read("door/kzd-dezi.log");
        const std::regex records(
            "Line Deleted By Ann Caller:wall line 2\r\n"
            "Date: [0-9/]{10}  Time: [0-9:]{5}\r\n"
            "Line Added:  Handle: Ann Caller.  Location: .{13}\r\n"
            "Date: [0-9/]{10}  Time: [0-9:]{5} Line: Hello from a real terminal\r\n");
        EXPECT_TRUE(std::regex_match(log, records)) << log;
        EXPECT_FALSE(contains(wall + log, "\x7f")) << "no DEL reached the files";

        std::string drop = dir.read(fs::relative(dropFile, dir.path()).string());
        ASSERT_EQ(drop.size(), sizeof(DoorDropRecord));
        DoorDropRecord record{};
        std::memcpy(&record, drop.data(), sizeof record);
        EXPECT_FALSE(record.carrierLost) << "the visit ended in order";
        EXPECT_TRUE(record.sysopChatted);

        std::string errors =
            fs::exists(errorLog()) ? dir.read(errorLog().filename().string()) : std::string();
        EXPECT_EQ(errors, "") << "nothing went wrong";
    }

    Pty console{26, 80};
    std::unique_ptr<Pty> callerTerminal;
    int callerFd = -1;
    bool callerOpen = false;
    VtScreen screen{24, 80};
    std::string consoleBytes;
    std::vector<int> errorReaders;
    std::vector<int> errorWriters;
    std::map<int, std::string> peerErrors;
    std::vector<int> heldEnds;
    std::vector<std::unique_ptr<PeerProcess>> peers;
    fs::path dropFile;
    // The process whose end is the door's end.
    PeerProcess* door = nullptr;
    // The caller's line is a terminal the door must hand back as it found it.
    std::optional<termios> lineSettingsBefore;
    int lineChecked = -1;
    // The door's own exit code is seen: it is the test's child.
    bool exitCodeSeen = true;

    ~RealPeerVisit() override {
        peers.clear();
        for (int fd : errorReaders) {
            close(fd);
        }
        closeErrorWriters();
        for (int fd : heldEnds) {
            close(fd);
        }
        if (callerFd >= 0 && !callerTerminal) {
            close(callerFd);
        }
    }
};

// inetutils telnetd, run by inetd or a systemd socket with the connection as
// its stdin and stdout, runs the bridge on the pseudo-terminal it allocates:
// telnet is telnetd's, the door's caller is on stdio.
void throughTelnetd(RealPeerVisit& visit) {
    int port = 0;
    int listener = loopbackListener(port);
    visit.startTelnetClient(port);
    int connection = acceptWithin(listener, 10000);
    close(listener);
    ASSERT_GE(connection, 0) << "the telnet client did not connect";
    std::string login;
    for (const std::string& word : visit.bridgeCommand({"--stdio"}, visit.writeDoor32("0"))) {
        login += (login.empty() ? "" : " ") + word;
    }
    PeerCommand command;
    command.argv = {telnetServer, "-h", "-E", login};
    command.input = command.output = command.errors = connection;
    visit.door = &visit.startPeer(command);
    close(connection);
    visit.exitCodeSeen = false;  // telnetd is the door's parent
}

// A BBS that accepts the telnet caller itself, has the client send each key
// as it is typed (the server echoes, no go-ahead), as at its login, and
// hands the socket over in DOOR32.SYS as descriptor 3: from then on telnet
// is the door's.
void throughDoor32Socket(RealPeerVisit& visit) {
    int port = 0;
    int listener = loopbackListener(port);
    visit.startTelnetClient(port);
    int connection = acceptWithin(listener, 10000);
    close(listener);
    ASSERT_GE(connection, 0) << "the telnet client did not connect";
    const std::string willEcho = "\xFF\xFB\x01", willSuppressGoAhead = "\xFF\xFB\x03";
    const std::string doEcho = "\xFF\xFD\x01", doSuppressGoAhead = "\xFF\xFD\x03";
    const std::string login = willEcho + willSuppressGoAhead + doSuppressGoAhead;
    ASSERT_EQ(write(connection, login.data(), login.size()), ssize_t(login.size()));
    std::string answers;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!(contains(answers, doEcho) && contains(answers, doSuppressGoAhead))) {
        pollfd waiting{connection, POLLIN, 0};
        char buffer[256];
        ssize_t n = poll(&waiting, 1, 100) == 1 ? read(connection, buffer, sizeof buffer) : 0;
        answers.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        ASSERT_LT(Clock::now(), deadline) << "the telnet client did not answer the login";
        visit.pump(0);
    }
    PeerCommand command;
    command.argv = visit.bridgeCommand({}, visit.writeDoor32("3"));
    command.handedOver = connection;
    command.errors = visit.errorPipe();
    visit.door = &visit.startPeer(command);
    close(connection);
}

// A BBS that runs its doors under a pseudo-terminal (a Node.js BBS's pty
// runner): the slave is the door's stdin, stdout, stderr and controlling
// terminal, and its DOOR32.SYS names no socket.
void throughPtyRunner(RealPeerVisit& visit) {
    visit.callerTerminal = std::make_unique<Pty>(24, 80);
    Pty& line = *visit.callerTerminal;
    termios settings{};
    tcgetattr(line.slave(), &settings);
    visit.lineSettingsBefore = settings;
    visit.lineChecked = line.slave();
    PeerCommand command;
    command.argv = visit.bridgeCommand({"--stdio"}, visit.writeDoor32("-1"));
    command.environment.push_back("TERM=xterm");
    command.input = command.output = command.errors = line.slave();
    command.controllingTerminal = true;
    visit.door = &visit.startPeer(command);
    visit.callerLine(line.master(), true);
}

// The same runner starting the door itself on a System/X node.
void throughPtyRunnerToTheDoor(RealPeerVisit& visit) {
    visit.writeRemoteNode();
    visit.callerTerminal = std::make_unique<Pty>(24, 80);
    Pty& line = *visit.callerTerminal;
    termios settings{};
    tcgetattr(line.slave(), &settings);
    visit.lineSettingsBefore = settings;
    visit.lineChecked = line.slave();
    PeerCommand command = visit.doorCommand("stdio");
    command.input = command.output = line.slave();
    command.controllingTerminal = true;
    visit.door = &visit.startPeer(command);
    visit.callerLine(line.master(), true);
}

// A BBS that serves the caller's line on a TCP port of its own and waits
// for the door to connect to it.
void throughConnectBack(RealPeerVisit& visit) {
    int port = 0;
    int listener = loopbackListener(port);
    PeerCommand command;
    command.argv = visit.bridgeCommand({"--connect=127.0.0.1:" + std::to_string(port)},
                                       visit.writeDoor32("0"));
    command.errors = visit.errorPipe();
    visit.door = &visit.startPeer(command);
    int connection = acceptWithin(listener, 10000);
    close(listener);
    ASSERT_GE(connection, 0) << "the door did not connect back";
    visit.callerLine(connection, true);
}

// The door on one end of a serial line, a socat pseudo-terminal pair, the
// caller's bytes read raw on the other end.
void throughSerialPair(RealPeerVisit& visit) {
    visit.writeRemoteNode();
    visit.startSerialPair();
    int callerEnd = open(visit.callerEnd().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(callerEnd, 0);
    termios raw{};
    tcgetattr(callerEnd, &raw);
    cfmakeraw(&raw);
    tcsetattr(callerEnd, TCSANOW, &raw);
    visit.callerLine(callerEnd, true);
    visit.door = &visit.startPeer(visit.doorCommand("serial:" + visit.doorEnd().string()));
}

// That serial line's far end served by ser2net on a loopback telnet port,
// with the real telnet client on it: the ser2net.yaml of the manual.
void throughSer2net(RealPeerVisit& visit) {
    visit.writeRemoteNode();
    visit.startSerialPair();
    int port = freeLoopbackPort();
    fs::path config =
        visit.scratchFile("ser2net.yaml",
                          "connection: &wall\n"
                          "  accepter: telnet,tcp,127.0.0.1," +
                              std::to_string(port) + "\n" + "  connector: serialdev," +
                              visit.callerEnd().string() + ",19200n81,local\n");
    PeerCommand server;
    server.argv = {
        ser2netProgram, "-n",           "-u", "-P", (config.parent_path() / "ser2net.pid").string(),
        "-c",           config.string()};
    server.errors = visit.errorPipe();
    visit.startPeer(server);
    ASSERT_TRUE(waitForListener(port, 10000)) << "ser2net does not listen";
    visit.door = &visit.startPeer(visit.doorCommand("serial:" + visit.doorEnd().string()));
    visit.startTelnetClient(port);
}

// A terminal program on the serial line's far end, as a sysop tries a
// serial set-up: the door starts once the program says it is ready, its
// own lines standing on the caller's screen.
void throughTerminalProgram(RealPeerVisit& visit, const std::vector<std::string>& argv,
                            const std::string& ready) {
    visit.writeRemoteNode();
    visit.startSerialPair();
    visit.startOnCallersTerminal(argv);
    ASSERT_TRUE(visit.waitFor([&] { return visit.rowWith(ready) > 0; }, argv[0] + " ready"));
    visit.door = &visit.startPeer(visit.doorCommand("serial:" + visit.doorEnd().string()));
}
void throughPicocom(RealPeerVisit& visit) {
    throughTerminalProgram(visit, {picocomProgram, "-b", "19200", visit.callerEnd().string()},
                           "Terminal ready");
}
void throughTio(RealPeerVisit& visit) {
    throughTerminalProgram(visit, {tioProgram, "-b", "19200", visit.callerEnd().string()},
                           "Connected");
}

TEST_P(RealPeerVisit, EveryScreenOfAVisitIsRight) {
    for (const std::string& peer : GetParam().peers) {
        if (!installed(peer)) {
            GTEST_SKIP() << peer << " is not installed; the Debian packages inetutils-telnetd, "
                         << "inetutils-telnet, socat, ser2net, picocom and tio bring the peers "
                         << "of these tests";
        }
    }
    GetParam().start(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(door, nullptr);
    closeErrorWriters();
    visit();
    if (HasFatalFailure()) {
        return;  // the screen it waited for is shown with the failure
    }
    waitForTheEnd(*door);
    if (exitCodeSeen) {
        EXPECT_EQ(door->exitCode(), 0) << everything();
    }
    if (lineSettingsBefore) {
        termios after{};
        tcgetattr(lineChecked, &after);
        EXPECT_TRUE(sameLineSettings(*lineSettingsBefore, after))
            << "the caller's terminal is handed back as the door found it";
    }
    expectTheWallAndTheLog();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RealPeerVisit,
    ::testing::Values(Wire{"Telnetd", {telnetServer, telnetClient}, throughTelnetd},
                      Wire{"Door32Socket", {telnetClient}, throughDoor32Socket},
                      Wire{"PtyRunner", {}, throughPtyRunner},
                      Wire{"PtyRunnerToTheDoor", {}, throughPtyRunnerToTheDoor},
                      Wire{"ConnectBack", {}, throughConnectBack},
                      Wire{"SerialPair", {socatProgram}, throughSerialPair},
                      Wire{"Ser2net", {socatProgram, ser2netProgram, telnetClient}, throughSer2net},
                      Wire{"Picocom", {socatProgram, picocomProgram}, throughPicocom},
                      Wire{"Tio", {socatProgram, tioProgram}, throughTio}),
    wireName);

}  // namespace
