// The console stream and the door's console socket: the screen as a console
// rebuilds it from the frames, what a change costs, frames a console refuses,
// and the socket's life (its mode, a stale one replaced, a live one left).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/host/console_protocol.h"
#include "platform/host/console_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The socket's address, made as the door and the console make it.
sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    std::string error;
    EXPECT_TRUE(consoleSocketAddress(path.string(), address, error)) << error;
    return address;
}

std::uint16_t cellOf(std::uint8_t character, std::uint8_t attribute) {
    return static_cast<std::uint16_t>(character | attribute << 8);
}

// Every frame of `bytes`, applied to `screen`; false at the first refused.
bool applyAll(ConsoleScreen& screen, std::string_view bytes, std::string* error = nullptr) {
    ConsoleFrameReader reader;
    reader.feed(bytes);
    std::string why;
    while (auto frame = reader.next()) {
        if (!screen.apply(*frame, why)) {
            if (error) {
                *error = why;
            }
            return false;
        }
    }
    EXPECT_EQ(reader.buffered(), 0u) << "a frame was cut off";
    return true;
}

void expectSameScreen(const VideoMemory& shown, const VideoMemory& video) {
    ASSERT_EQ(shown.rows(), video.rows());
    EXPECT_EQ(shown.cells(), video.cells());
    EXPECT_EQ(shown.cursorRow(), video.cursorRow());
    EXPECT_EQ(shown.cursorColumn(), video.cursorColumn());
    EXPECT_EQ(shown.cursorVisible(), video.cursorVisible());
}

TEST(ConsoleStream, AConsoleRebuildsTheScreenFromTheFrames) {
    for (int rows : {25, 50}) {
        SCOPED_TRACE(rows);
        std::mt19937 random(rows);
        VideoMemory video(rows);
        ScreenEncoder encoder;
        ConsoleScreen screen;
        for (int round = 0; round < 200; ++round) {
            // A few cells, a whole row now and then, the cursor moved or hidden.
            const int changes = static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                video.setCell(static_cast<int>(random() % rows), static_cast<int>(random() % 80),
                              static_cast<std::uint16_t>(random()));
            }
            if (round % 37 == 0) {
                const int row = static_cast<int>(random() % rows);
                for (int column = 0; column < 80; ++column) {
                    video.setCell(row, column, cellOf('=', 0x1F));
                }
            }
            video.setCursor(static_cast<int>(random() % rows), static_cast<int>(random() % 80));
            video.setCursorShape(round % 5 == 0 ? 0x20 : 6, 7);
            const unsigned bells = round % 11 == 0 ? 2 : 0;
            ASSERT_TRUE(applyAll(screen, encoder.update(video, bells)));
            ASSERT_NE(screen.video(), nullptr);
            expectSameScreen(*screen.video(), video);
            EXPECT_EQ(screen.takeBells(), bells);
        }
    }
}

TEST(ConsoleStream, OnlyWhatChangedIsSent) {
    VideoMemory video;
    ScreenEncoder encoder;
    const std::string first = encoder.update(video, 0);
    EXPECT_EQ(first[0], consoleFrame::hello) << "a new console is greeted";
    EXPECT_GT(first.size(), 25u * 80 * 2) << "and sent every cell";
    EXPECT_EQ(encoder.update(video, 0), "") << "nothing changed, nothing sent";

    struct Case {
        const char* what;
        std::function<void()> change;
        unsigned bells;
        std::size_t bytes;
    };
    const Case cases[] = {
        // A frame is 3 bytes; a run 3 more and 2 a cell; the cursor 3.
        {"an echoed key: one cell and the cursor",
         [&] {
             video.setCell(3, 10, cellOf('k', 0x07));
             video.setCursor(3, 11);
         },
         0, 3 + 3 + 2 + 3 + 3},
        {"two cells with one between: one run",
         [&] {
             video.setCell(5, 0, cellOf('a', 0x07));
             video.setCell(5, 2, cellOf('b', 0x07));
         },
         0, 3 + 3 + 3 * 2},
        {"two cells further apart: two runs",
         [&] {
             video.setCell(6, 0, cellOf('a', 0x07));
             video.setCell(6, 3, cellOf('b', 0x07));
         },
         0, 3 + 2 * (3 + 2)},
        {"the bell alone", [] {}, 1, 3 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(encoder.update(video, c.bells).size(), c.bytes);
    }
    encoder.invalidate();
    EXPECT_EQ(encoder.update(video, 0)[0], consoleFrame::hello);
}

TEST(ConsoleStream, FramesComeWholeHoweverTheBytesAreCut) {
    const std::string keys = encodeKeys({{'a', 0x1E}, {0, 0x3B}});
    const std::string stream = keys + encodeConsoleFrame(consoleFrame::bell, "\x01") + keys;
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        ConsoleFrameReader reader;
        std::vector<ConsoleFrame> frames;
        for (std::size_t i = 0; i < stream.size(); i += cut) {
            reader.feed(std::string_view(stream).substr(i, cut));
            while (auto frame = reader.next()) {
                frames.push_back(*frame);
            }
        }
        ASSERT_EQ(frames.size(), 3u) << cut;
        std::vector<PcKey> decoded;
        ASSERT_TRUE(decodeKeys(frames[2].payload, decoded));
        EXPECT_EQ(decoded, (std::vector<PcKey>{{'a', 0x1E}, {0, 0x3B}}));
    }
    std::vector<PcKey> none;
    EXPECT_FALSE(decodeKeys("abc", none)) << "keys come in pairs";
}

TEST(ConsoleStream, AConsoleRefusesWhatBreaksTheRules) {
    const std::string hello = encodeConsoleFrame(consoleFrame::hello, {"\x01\x19", 2});
    auto cells = [](std::string_view payload) {
        return encodeConsoleFrame(consoleFrame::cells, payload);
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cells before the hello", cells({"\x00\x00\x01"
                                          "a\x07",
                                          5})},
        {"another version", encodeConsoleFrame(consoleFrame::hello, {"\x02\x19", 2})},
        {"a screen of 24 rows", encodeConsoleFrame(consoleFrame::hello, {"\x01\x18", 2})},
        {"a row off the screen", hello + cells({"\x19\x00\x01"
                                                "a\x07",
                                                5})},
        {"a run past column 80", hello + cells({"\x00\x4F\x02"
                                                "a\x07"
                                                "b\x07",
                                                7})},
        {"an empty run", hello + cells({"\x00\x00\x00", 3})},
        {"a run cut short", hello + cells({"\x00\x00\x02"
                                           "a\x07",
                                           5})},
        {"a cursor off the screen",
         hello + encodeConsoleFrame(consoleFrame::cursor, "\x00\x50\x01")},
        {"a frame after the goodbye", hello + encodeConsoleFrame(consoleFrame::goodbye, "bye") +
                                          cells({"\x00\x00\x01"
                                                 "a\x07",
                                                 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleScreen screen;
        std::string error;
        EXPECT_FALSE(applyAll(screen, c.bytes, &error));
        EXPECT_FALSE(error.empty());
    }
    // A kind of frame this console does not know is passed over.
    ConsoleScreen screen;
    EXPECT_TRUE(applyAll(screen, hello + encodeConsoleFrame('Z', "later") +
                                     encodeConsoleFrame(consoleFrame::goodbye, "Bye now.")));
    EXPECT_TRUE(screen.ended());
    EXPECT_EQ(screen.goodbyeText(), "Bye now.");
}

// The door's goodbye and refusal texts reach the console's terminal as
// printable characters only: no sequence a terminal would act on survives,
// whole or cut off.
TEST(ConsoleStream, TextsFromTheDoorArePrintedOnlyAsPrintableCharacters) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string printed;
    };
    const Case cases[] = {
        {"plain text", "The door has ended.", "The door has ended."},
        {"colours", "\x1b[1;31mRed\x1b[0m alert", "Red alert"},
        {"a cursor move and a clear", "\x1b[2J\x1b[10;5HBye", "Bye"},
        {"a private mode", "\x1b[?1049lBye\x1b[?25l", "Bye"},
        {"a window title ended by BEL", "\x1b]0;owned\aBye", "Bye"},
        {"a window title ended by ST", "\x1b]2;owned\x1b\\Bye", "Bye"},
        {"a device control string", "\x1bP1$qm\x1b\\Bye", "Bye"},
        {"a clipboard write", "\x1b]52;c;b3duZWQ=\aBye", "Bye"},
        {"a character set", "\x1b(0qqq\x1b(B ok", "qqq ok"},
        {"a reset", "\033cBye", "Bye"},
        {"8-bit control sequences", "\2332J\2350;owned\234Bye", "Bye"},
        {"control bytes", std::string("a\ab\bc\000d\177e\016f", 11), "abcdef"},
        {"line ends and tabs", "one\r\ntwo\tthree\n", "one two three"},
        {"bytes past ASCII", "caf\xc3\xa9 \xff!", "caf !"},
        {"a sequence cut off at the end", "Bye\x1b[12;", "Bye"},
        {"a title never ended", "Bye\x1b]0;and everything after", "Bye"},
        {"a lone escape at the end", "Bye\x1b", "Bye"},
        {"too long", std::string(60000, 'a'), std::string(printableTextLimit, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printableText(c.bytes), c.printed);
        for (std::uint8_t type : {consoleFrame::goodbye, consoleFrame::refusal}) {
            ConsoleScreen screen;
            ASSERT_TRUE(applyAll(screen, encodeConsoleFrame(type, c.bytes)));
            EXPECT_TRUE(screen.ended());
            EXPECT_EQ(screen.turnedAway(), type == consoleFrame::refusal);
            EXPECT_EQ(screen.goodbyeText(), c.printed);
        }
    }
}

TEST(ConsoleStream, ARefusedFrameChangesNothingAndEveryFrameAfterItIsRefused) {
    const std::string hello = encodeConsoleFrame(consoleFrame::hello, {"\x01\x19", 2});
    auto cells = [](std::string_view payload) {
        return encodeConsoleFrame(consoleFrame::cells, payload);
    };
    const std::string shown = hello +
                              cells({"\x00\x00\x01"
                                     "a\x07",
                                     5}) +
                              encodeConsoleFrame(consoleFrame::cursor, "\x01\x01\x01");
    struct Case {
        const char* what;
        std::string frame;
    };
    const Case refused[] = {
        // The first run of each cells frame is on the screen: drawing it
        // would change the cell the good frames left.
        {"a second run off the screen", cells({"\x00\x00\x01"
                                               "b\x07"
                                               "\x19\x00\x01"
                                               "c\x07",
                                               10})},
        {"a second run cut short", cells({"\x00\x00\x01"
                                          "b\x07"
                                          "\x01\x00\x02"
                                          "c\x07",
                                          10})},
        {"a second run cut off in its header", cells({"\x00\x00\x01"
                                                      "b\x07"
                                                      "\x01\x00",
                                                      7})},
        {"a cursor off the screen", encodeConsoleFrame(consoleFrame::cursor, "\x19\x00\x01")},
        {"another version", encodeConsoleFrame(consoleFrame::hello, {"\x02\x19", 2})},
    };
    // Each would be taken on its own.
    const Case later[] = {
        {"cells", cells({"\x00\x00\x01"
                         "z\x07",
                         5})},
        {"the cursor", encodeConsoleFrame(consoleFrame::cursor, "\x02\x02\x00")},
        {"a bell", encodeConsoleFrame(consoleFrame::bell, "\x01")},
        {"a hello", encodeConsoleFrame(consoleFrame::hello, {"\x01\x32", 2})},
        {"the goodbye", encodeConsoleFrame(consoleFrame::goodbye, "bye")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ConsoleScreen screen;
        ASSERT_TRUE(applyAll(screen, shown));
        const VideoMemory before = *screen.video();
        std::string error;
        EXPECT_FALSE(applyAll(screen, c.frame, &error));
        EXPECT_FALSE(error.empty());
        expectSameScreen(*screen.video(), before);
        for (const Case& next : later) {
            SCOPED_TRACE(next.what);
            error.clear();
            EXPECT_FALSE(applyAll(screen, next.frame, &error));
            EXPECT_FALSE(error.empty());
            expectSameScreen(*screen.video(), before);
            EXPECT_EQ(screen.takeBells(), 0u);
            EXPECT_FALSE(screen.ended());
        }
    }
}

// A console's end of the socket.
class ConsoleEnd {
public:
    explicit ConsoleEnd(const std::filesystem::path& path) {
        const sockaddr_un address = addressOf(path);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ConsoleEnd() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What the door sent, applied to the screen; false once the door closed.
    bool read(ConsoleScreen& screen, int waitMs = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) {
            return true;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            return false;
        }
        reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        received_ += static_cast<std::size_t>(n);
        std::string error;
        while (auto frame = reader_.next()) {
            EXPECT_TRUE(screen.apply(*frame, error)) << error;
        }
        return true;
    }
    std::size_t received() const { return received_; }

private:
    std::size_t received_ = 0;
    int fd_ = -1;
    bool connected_ = false;
    ConsoleFrameReader reader_;
};

class ConsoleSocket : public ::testing::Test {
protected:
    std::unique_ptr<ConsoleServer> open(std::string* error = nullptr) {
        std::string why;
        auto server = ConsoleServer::open(path.string(), why);
        if (error) {
            *error = why;
        }
        return server;
    }
    // The door's side takes what came until `done`, at most a second.
    std::vector<PcKey> serviceUntil(ConsoleServer& server, const std::function<bool()>& done,
                                    std::size_t keyCount = 0) {
        std::vector<PcKey> keys;
        for (int i = 0; i < 100 && !done() && (keyCount == 0 || keys.size() < keyCount); ++i) {
            std::vector<pollfd> fds;
            server.addWaitDescriptors(fds);
            ::poll(fds.data(), fds.size(), 10);
            server.service(keys);
        }
        return keys;
    }

    TempDir dir;
    std::filesystem::path path = dir / "node1.console";
};

TEST_F(ConsoleSocket, ServedWithMode0600AndRemovedAtTheEnd) {
    auto server = open();
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ConsoleEnd console(path);
    ASSERT_TRUE(console.connected());
    serviceUntil(*server, [&] { return server->attached() == 1; });
    VideoMemory video;
    video.setCell(0, 0, cellOf('Z', 0x1E));
    server->draw(video, 0);
    ConsoleScreen screen;
    ASSERT_TRUE(console.read(screen));
    ASSERT_NE(screen.video(), nullptr);
    EXPECT_EQ(screen.video()->cells(), video.cells());

    // Keys from the console; the door's side gets them as sent.
    console.send(encodeKeys({{'x', 0x2D}, {0, 0x3B}}));
    std::vector<PcKey> keys = serviceUntil(
        *server, [] { return false; }, 2);
    EXPECT_EQ(keys, (std::vector<PcKey>{{'x', 0x2D}, {0, 0x3B}}));

    server->close("The door has ended.", 500);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    while (console.read(screen)) {
    }
    EXPECT_TRUE(screen.ended());
    EXPECT_EQ(screen.goodbyeText(), "The door has ended.");
}

TEST_F(ConsoleSocket, AStaleSocketIsReplacedALiveOneAndOtherFilesLeftAlone) {
    // A socket left by a door that died: bound, then its descriptor closed.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto server = open();
    ASSERT_TRUE(server) << "the stale socket is replaced";
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

    // Another door's socket, served: refused, and it still serves.
    int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    std::string error;
    EXPECT_FALSE(open(&error));
    EXPECT_NE(error.find("another door serves"), std::string::npos) << error;
    ConsoleEnd console(path);
    EXPECT_TRUE(console.connected());
    ::close(other);
    std::filesystem::remove(path);

    dir.write("node1.console", "a sysop's notes");
    EXPECT_FALSE(open(&error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_EQ(dir.read("node1.console"), "a sysop's notes");

    path = dir / std::string(120, 'p');
    EXPECT_FALSE(open(&error));
    EXPECT_NE(error.find("bytes"), std::string::npos) << error;
}

TEST_F(ConsoleSocket, ManyConsolesOneTooManyAndOneThatDoesNotRead) {
    auto server = open();
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<ConsoleEnd>> consoles;
    for (std::size_t i = 0; i < ConsoleServer::maxConsoles; ++i) {
        consoles.push_back(std::make_unique<ConsoleEnd>(path));
    }
    serviceUntil(*server, [&] { return server->attached() == ConsoleServer::maxConsoles; });
    ASSERT_EQ(server->attached(), ConsoleServer::maxConsoles);
    ConsoleEnd extra(path);
    ASSERT_TRUE(extra.connected());
    ConsoleScreen turnedAway;
    serviceUntil(*server, [&] { return !extra.read(turnedAway, 10) || turnedAway.ended(); });
    EXPECT_TRUE(turnedAway.turnedAway()) << "a refusal, not the door's end";
    EXPECT_EQ(turnedAway.video(), nullptr) << "and no screen";
    EXPECT_NE(turnedAway.goodbyeText().find("Too many"), std::string::npos);
    EXPECT_EQ(server->attached(), ConsoleServer::maxConsoles);

    // The first console reads nothing while the screen changes over and
    // over; the others keep up. Once it reads again it catches up with the
    // screen as it is, however much it missed.
    VideoMemory video;
    ConsoleScreen keepingUp;
    for (int round = 0; round < 1000; ++round) {
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                video.setCell(row, column,
                              cellOf(static_cast<std::uint8_t>('a' + round % 26), 0x07));
            }
        }
        server->draw(video, 0);
        consoles[1]->read(keepingUp, 0);
        std::vector<PcKey> keys;
        server->service(keys);
    }
    ConsoleScreen slow;
    for (int i = 0; i < 200 && !(slow.video() && slow.video()->cells() == video.cells()); ++i) {
        consoles[0]->read(slow, 10);
        server->draw(video, 0);
        std::vector<PcKey> keys;
        server->service(keys);
    }
    ASSERT_NE(slow.video(), nullptr);
    EXPECT_EQ(slow.video()->cells(), video.cells());
    EXPECT_GT(consoles[1]->received(), 4'000'000u) << "every change to the one that kept up";
    EXPECT_LT(consoles[0]->received(), 1'500'000u) << "what it missed was not kept for it";
    EXPECT_EQ(server->attached(), ConsoleServer::maxConsoles);

    // A console that detaches is let go.
    consoles.pop_back();
    serviceUntil(*server, [&] { return server->attached() == ConsoleServer::maxConsoles - 1; });
    EXPECT_EQ(server->attached(), ConsoleServer::maxConsoles - 1);
}

TEST_F(ConsoleSocket, AConsoleSendingGarbageIsLetGo) {
    auto server = open();
    ASSERT_TRUE(server);
    ConsoleEnd console(path);
    serviceUntil(*server, [&] { return server->attached() == 1; });
    console.send(encodeConsoleFrame(consoleFrame::keys, "odd"));
    std::vector<PcKey> keys = serviceUntil(*server, [&] { return server->attached() == 0; });
    EXPECT_EQ(server->attached(), 0u);
    EXPECT_TRUE(keys.empty());
}

// Out of descriptors, a console that comes cannot be taken in; the socket
// stays readable, and the door must not spin on it meanwhile.
TEST_F(ConsoleSocket, OutOfDescriptorsTheDoorStopsLookingForAWhile) {
    ChildProcess door([&](ChildReport&) {
        rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        auto server = open();
        if (!server) {
            return 1;
        }
        ConsoleEnd console(path);
        // Every descriptor taken but those in use.
        std::vector<int> taken;
        for (int fd; (fd = ::dup(0)) >= 0;) {
            taken.push_back(fd);
        }
        std::vector<PcKey> keys;
        server->service(keys);
        std::vector<pollfd> fds;
        server->addWaitDescriptors(fds);
        if (!fds.empty() || server->attached() != 0) {
            return 2;  // still waited on: every wait would end at once
        }
        for (int fd : taken) {
            ::close(fd);
        }
        // After the pause the console is taken in.
        for (int tries = 0; tries < 300 && server->attached() == 0; ++tries) {
            ::usleep(10000);
            server->service(keys);
        }
        return server->attached() == 1 ? 0 : 3;
    });
    EXPECT_EQ(door.wait(), 0);
}

// Nobody but the door's own user and root reaches its console: the
// socket's mode keeps others out, and should it be opened up, the door still
// turns them away by the connection's credentials. Root attaches to the
// console of a door run as another user.
TEST_F(ConsoleSocket, OnlyTheDoorsOwnUserAndRootAttach) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    constexpr uid_t nobody = 65534;
    constexpr uid_t someoneElse = 65533;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // What a console of `user` gets: "refused" when it cannot connect, else
    // the screen or the door's refusal.
    auto consoleOf = [&](uid_t user) {
        return std::make_unique<ChildProcess>([&, user](ChildReport& report) {
            if (::setgid(user) != 0 || ::setuid(user) != 0) {
                return 1;
            }
            ConsoleEnd console(path);
            if (!console.connected()) {
                report.say("refused\n");
                return 0;
            }
            ConsoleScreen screen;
            for (int reads = 0;
                 reads < 100 && !screen.ended() && !screen.video() && console.read(screen, 50);) {
                ++reads;
            }
            report.say(screen.turnedAway() ? "turned away: " + screen.goodbyeText() + "\n"
                       : screen.video()    ? "attached\n"
                                           : "nothing\n");
            return 0;
        });
    };
    // The door's side serves while a console tries.
    auto serving = [&](ConsoleServer& server, ChildProcess& other) {
        std::atomic<bool> done{false};
        std::thread door([&] {
            VideoMemory video;
            for (int i = 0; i < 500 && !done.load(); ++i) {
                std::vector<PcKey> keys;
                std::vector<pollfd> fds;
                server.addWaitDescriptors(fds);
                ::poll(fds.data(), fds.size(), 10);
                server.service(keys);
                server.draw(video, 0);
            }
        });
        EXPECT_EQ(other.wait(), 0);
        done.store(true);
        door.join();
        return other.report();
    };

    {
        SCOPED_TRACE("a door run as root");
        auto server = open();
        ASSERT_TRUE(server);
        EXPECT_EQ(serving(*server, *consoleOf(nobody)), "refused\n") << "mode 0600";
        std::filesystem::permissions(path, std::filesystem::perms(0666));
        EXPECT_EQ(serving(*server, *consoleOf(nobody)),
                  "turned away: Only the door's own user and root may attach to its console.\n");
        EXPECT_EQ(server->attached(), 0u);
        // The door's own user still attaches.
        ConsoleEnd own(path);
        serviceUntil(*server, [&] { return server->attached() == 1; });
        EXPECT_EQ(server->attached(), 1u);
    }

    // A door run as nobody, in a folder of its own, serves until told to
    // stop; root attaches, another user is turned away.
    SCOPED_TRACE("a door run as nobody");
    const std::filesystem::path folder = dir / "run";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    path = folder / "node1.console";
    const std::filesystem::path stop = folder / "stop";
    ChildProcess door([&](ChildReport& report) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            return 1;
        }
        std::string error;
        auto server = ConsoleServer::open(path.string(), error);
        if (!server) {
            report.say(error);
            return 2;
        }
        std::filesystem::permissions(path, std::filesystem::perms(0666));
        report.say("serving\n");
        VideoMemory video;
        for (int i = 0; i < 1000 && !std::filesystem::exists(stop); ++i) {
            std::vector<PcKey> keys;
            std::vector<pollfd> fds;
            server->addWaitDescriptors(fds);
            ::poll(fds.data(), fds.size(), 10);
            server->service(keys);
            server->draw(video, 0);
        }
        return 0;
    });
    ASSERT_TRUE(door.waitForReport("serving\n")) << door.report();
    auto asRoot = consoleOf(0);
    EXPECT_EQ(asRoot->wait(), 0);
    EXPECT_EQ(asRoot->report(), "attached\n");
    auto asSomeoneElse = consoleOf(someoneElse);
    EXPECT_EQ(asSomeoneElse->wait(), 0);
    EXPECT_EQ(asSomeoneElse->report(),
              "turned away: Only the door's own user and root may attach to its console.\n");
    dir.write("run/stop", "");
    EXPECT_EQ(door.wait(), 0);
}

}  // namespace
