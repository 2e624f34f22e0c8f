// DOS files on the host: path mapping, error numbers, text and block files,
// and shared files changed under their lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

class DosFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dosfile_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        machine.wiring.env["DOOR_DRIVE_C"] = dir;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir, ignored);
    }

    // Writes `bytes` to the file at `relative` under the test folder,
    // creating the folders on the way.
    void put(const std::string& relative, std::string_view bytes) {
        fs::path p = fs::path(dir) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    void makeFolder(const std::string& relative) {
        fs::create_directories(fs::path(dir) / relative);
    }

    std::string contents(const std::string& relative) {
        std::ifstream in(fs::path(dir) / relative, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs `body`, which must end the program with `number`; the one report
    // made must give that number and, when `name` is not empty, end with it.
    void expectError(int number, const std::string& name, const std::function<void()>& body) {
        machine.wiring.reports.clear();
        EXPECT_EQ(machine.run(body), number) << name;
        ASSERT_EQ(machine.wiring.reports.size(), 1u) << name;
        const std::string& report = machine.wiring.reports[0];
        std::string head = "Runtime error " + std::to_string(number) + ":";
        EXPECT_EQ(report.compare(0, head.size(), head), 0) << report;
        if (!name.empty()) {
            std::string tail = ": " + name;
            ASSERT_GE(report.size(), tail.size()) << report;
            EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
        }
    }

    // Runs `body` in a child whose files may not grow past `room` (writes
    // past it fail with EFBIG, as on a full disk) and which an alarm ends
    // after childSeconds: the child's exit code (128 + SIGALRM for a body
    // that waited or ran on), with its reports, one a line, in `reports`.
    static constexpr unsigned childSeconds = 5;
    int runInChild(const std::function<void()>& body, std::string& reports,
                   rlim_t room = RLIM_INFINITY) {
        ChildProcess node([&](ChildReport& report) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit fileSize{room, room};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            ::alarm(childSeconds);
            int code = machine.run(body);
            for (const std::string& line : machine.wiring.reports) {
                report.say(line + "\n");
            }
            return code < 0 ? 0 : code;
        });
        int code = node.wait();
        reports = node.report();
        return code;
    }

    std::set<std::string> listing(const std::string& relative) {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(dir) / relative)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Every line of the file at `path`; a failure ends the program.
    static std::vector<std::string> linesOf(const Text& path) {
        std::vector<std::string> lines;
        TextFile f;
        textFileOpen(f, path);
        while (!textFileAtEnd(f)) {
            lines.push_back(textFileReadLine(f).str());
        }
        textFileClose(f);
        return lines;
    }

    std::vector<std::string> readAllLines(const Text& path) {
        std::vector<std::string> lines;
        EXPECT_EQ(machine.run([&] { lines = linesOf(path); }), -1);
        return lines;
    }

    TestMachine machine;
    std::string dir;
};

// --- Path mapping ----------------------------------------------------------------

TEST_F(DosFileTest, MapsDrivesSeparatorsAndCase) {
    put("BBS/Node1/DOOR.SYS", "x");
    put("Mixed/Wall.DAT", "x");
    put("Mixed/WALL.dat", "x");
    put("Mixed/caf\x82.txt", "x");
    makeFolder("BBS/Data");

    struct Case {
        const char* dos;
        std::string host;  // under the test folder
    } cases[] = {
        {"C:\\BBS\\Node1\\DOOR.SYS", "/BBS/Node1/DOOR.SYS"},
        {"c:\\bbs\\NODE1\\door.sys", "/BBS/Node1/DOOR.SYS"},
        {"C:BBS\\node1\\Door.Sys", "/BBS/Node1/DOOR.SYS"},
        {"C:/BBS/Node1/door.sys", "/BBS/Node1/DOOR.SYS"},
        {"C:\\bbs\\data\\", "/BBS/Data/"},
        {"C:\\", "/"},
        // Missing names are kept as given, also below a missing folder.
        {"C:\\bbs\\node1\\New.Txt", "/BBS/Node1/New.Txt"},
        {"C:\\bbs\\Gone\\x.TXT", "/BBS/Gone/x.TXT"},
        // Exact case wins; otherwise the first in byte order.
        {"C:\\Mixed\\Wall.DAT", "/Mixed/Wall.DAT"},
        {"C:\\Mixed\\wall.dat", "/Mixed/WALL.dat"},
        // Only ASCII letters fold; other bytes are compared as they are.
        {"C:\\MIXED\\CAF\x82.TXT", "/Mixed/caf\x82.txt"},
        {"C:\\MIXED\\CAF\x90.TXT", "/Mixed/CAF\x90.TXT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostPath(c.dos), dir + c.host) << c.dos;
    }

    // A path without a drive is the host's own, absolute or relative.
    std::string dosDir = dir;
    std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
    EXPECT_EQ(hostPath(Text(dosDir + "\\bbs\\node1\\door.sys")), dir + "/BBS/Node1/DOOR.SYS");

    // A drive folder given with a trailing separator maps the same.
    machine.wiring.env["DOOR_DRIVE_C"] = dir + "/";
    EXPECT_EQ(hostPath("C:\\BBS\\Node1\\door.sys"), dir + "/BBS/Node1/DOOR.SYS");

    // A drive without a folder maps nowhere: nothing is looked up.
    EXPECT_EQ(hostPath("D:\\BBS\\X"), "D:/BBS/X");
}

TEST_F(DosFileTest, RelativePathsStartAtTheCurrentFolder) {
    put("BBS/Node1/DOOR.SYS", "line\r\n");
    std::string previous = fs::current_path();
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::string mapped = hostPath("bbs\\node1\\door.sys");
    bool exists = fileExists("bbs\\NODE1\\DOOR.SYS");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(mapped, "BBS/Node1/DOOR.SYS");
    EXPECT_TRUE(exists);
}

TEST_F(DosFileTest, FileExistsOnlyForFiles) {
    put("BBS/DOOR.SYS", "x");
    makeFolder("BBS/Node1");
    EXPECT_TRUE(fileExists("C:\\BBS\\DOOR.SYS"));
    EXPECT_TRUE(fileExists("C:\\bbs\\door.sys"));
    EXPECT_FALSE(fileExists("C:\\BBS\\Node1"));
    EXPECT_FALSE(fileExists("C:\\BBS\\"));
    EXPECT_FALSE(fileExists("C:\\BBS\\MISSING.SYS"));
    EXPECT_FALSE(fileExists("C:\\GONE\\DOOR.SYS"));
    machine.wiring.env["DOOR_DRIVE_D"] = dir + "/BBS";
    EXPECT_TRUE(fileExists("D:\\door.sys"));
    EXPECT_FALSE(fileExists("E:\\BBS\\DOOR.SYS"));  // no folder for drive E
}

// --- Errors ----------------------------------------------------------------------

TEST_F(DosFileTest, OpeningFailuresGiveTheirDosErrors) {
    put("BBS/PLAIN.TXT", "abc");
    makeFolder("BBS/Folder");

    using Open = std::function<void(const Text&)>;
    Open textOpen = [](const Text& p) {
        TextFile f;
        textFileOpen(f, p);
    };
    Open textCreate = [](const Text& p) {
        TextFile f;
        textFileCreate(f, p);
    };
    Open textAppend = [](const Text& p) {
        TextFile f;
        textFileAppend(f, p);
    };
    Open blockOpen = [](const Text& p) {
        BlockFile f;
        blockFileOpen(f, p, FileSharing::denyNone);
    };
    Open blockCreate = [](const Text& p) {
        BlockFile f;
        blockFileCreate(f, p);
    };
    struct Case {
        const char* what;
        Open open;
        const char* path;
        int number;
    } cases[] = {
        {"text open", textOpen, "C:\\BBS\\MISSING.TXT", errorFileNotFound},
        {"text append", textAppend, "C:\\BBS\\MISSING.TXT", errorFileNotFound},
        {"block open", blockOpen, "C:\\BBS\\MISSING.DAT", errorFileNotFound},
        {"text open", textOpen, "C:\\GONE\\FILE.TXT", errorPathNotFound},
        {"text create", textCreate, "C:\\GONE\\FILE.TXT", errorPathNotFound},
        {"text append", textAppend, "C:\\BBS\\GONE\\FILE.TXT", errorPathNotFound},
        {"block open", blockOpen, "C:\\GONE\\FILE.DAT", errorPathNotFound},
        {"block create", blockCreate, "C:\\GONE\\FILE.DAT", errorPathNotFound},
        {"through a file", textOpen, "C:\\BBS\\PLAIN.TXT\\X", errorPathNotFound},
        {"unmapped drive", textOpen, "Q:\\BBS\\PLAIN.TXT", errorPathNotFound},
        {"unmapped drive", blockCreate, "Q:\\NEW.DAT", errorPathNotFound},
        {"text open", textOpen, "C:\\BBS\\FOLDER", errorAccessDenied},
        {"text create", textCreate, "C:\\BBS\\FOLDER", errorAccessDenied},
        {"text append", textAppend, "C:\\BBS\\FOLDER", errorAccessDenied},
        {"block open", blockOpen, "C:\\BBS\\FOLDER", errorAccessDenied},
        {"block create", blockCreate, "C:\\BBS\\FOLDER", errorAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(c.number, c.path, [&] { c.open(c.path); });
    }
    // Nothing was created on the way.
    EXPECT_FALSE(fs::exists(dir + "/GONE"));
    EXPECT_FALSE(fs::exists(dir + "/BBS/MISSING.TXT"));
}

// A FIFO, a device or a socket where a file should be is no file: every open
// refuses it at once with error 5, as DOS refuses a folder. Nothing waits for
// a FIFO's other end, reads a device for ever or writes into one, and the
// thing stays as it was. Each try runs in a child that an alarm ends.
TEST_F(DosFileTest, AFifoADeviceOrASocketIsRefusedAtOnce) {
    makeFolder("BBS");
    ASSERT_EQ(::mkfifo((dir + "/BBS/FIFO.DAT").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/BBS/ZERO.DAT");
    fs::create_symlink("/dev/null", dir + "/BBS/NULL.DAT");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir + "/BBS/SOCKET.DAT";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Use {
        const char* what;
        std::function<void(const Text&)> run;
    };
    const Use uses[] = {
        {"text open, the lines read",
         [](const Text& p) {
             TextFile f;
             textFileOpen(f, p);
             for (int line = 0; line < 22; ++line) {
                 textFileReadLine(f);
             }
         }},
        {"text open, a number read",
         [](const Text& p) {
             TextFile f;
             textFileOpen(f, p);
             textFileReadInteger(f);
         }},
        {"text create",
         [](const Text& p) {
             TextFile f;
             textFileCreate(f, p);
             textFileWriteLine(f, "a capture");
             textFileClose(f);
         }},
        {"text append",
         [](const Text& p) {
             TextFile f;
             textFileAppend(f, p);
             textFileWriteLine(f, "a record");
             textFileClose(f);
         }},
        {"block open, a block read",
         [](const Text& p) {
             BlockFile f;
             blockFileOpen(f, p, FileSharing::denyNone);
             char block[64];
             blockFileRead(f, block, sizeof block);
         }},
        {"block create",
         [](const Text& p) {
             BlockFile f;
             blockFileCreate(f, p);
             blockFileWrite(f, "record", 6);
             blockFileClose(f);
         }},
        {"shared replace", [](const Text& p) { fileReplace(p, "a new wall"); }},
    };
    for (const char* name : {"FIFO.DAT", "ZERO.DAT", "NULL.DAT", "SOCKET.DAT"}) {
        const std::string path = std::string("C:\\BBS\\") + name;
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(name) + ", " + use.what);
            std::string reports;
            EXPECT_EQ(runInChild([&] { use.run(Text(path)); }, reports), errorAccessDenied)
                << "128 + " << SIGALRM << " is a wait or a read that never ended";
            EXPECT_EQ(reports, "Runtime error 5: File access denied: " + path + "\n");
        }
    }
    EXPECT_EQ(fs::status(dir + "/BBS/FIFO.DAT").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(dir + "/BBS/SOCKET.DAT").type(), fs::file_type::socket);
    EXPECT_EQ(fs::read_symlink(dir + "/BBS/ZERO.DAT"), "/dev/zero");
    EXPECT_EQ(listing("BBS"),
              (std::set<std::string>{"FIFO.DAT", "NULL.DAT", "SOCKET.DAT", "ZERO.DAT"}));
    ::close(listener);
}

TEST_F(DosFileTest, PermissionsDenyAccess) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is never denied by permission bits";
    }
    put("RO.DAT", "abc");
    fs::permissions(dir + "/RO.DAT", fs::perms::owner_read);
    put("LOCKED/X.TXT", "abc");
    fs::permissions(dir + "/LOCKED", fs::perms::none);

    expectError(errorAccessDenied, "C:\\RO.DAT", [] {
        BlockFile f;
        blockFileOpen(f, "C:\\RO.DAT", FileSharing::compatibility);
    });
    expectError(errorAccessDenied, "C:\\RO.DAT", [] {
        TextFile f;
        textFileAppend(f, "C:\\RO.DAT");
    });
    expectError(errorAccessDenied, "C:\\LOCKED\\X.TXT", [] {
        TextFile f;
        textFileOpen(f, "C:\\LOCKED\\X.TXT");
    });
    fs::permissions(dir + "/LOCKED", fs::perms::owner_all);
}

TEST_F(DosFileTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
    put("A.TXT", "abc");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    int code = machine.run([] {
        TextFile f;
        textFileOpen(f, "C:\\A.TXT");
    });
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(code, errorTooManyOpenFiles);
    ASSERT_EQ(machine.wiring.reports.size(), 1u);
    EXPECT_NE(machine.wiring.reports[0].find("Runtime error 4:"), std::string::npos);
}

TEST_F(DosFileTest, FailedWritesAreDiskWriteErrors) {
    // No file may grow at all: every write fails as on a full disk.
    std::string chunk(10000, 'x');
    const std::string report = "Runtime error 101: Disk write error: C:\\FULL.TXT\n";
    const std::function<void()> writes[] = {
        [] {
            TextFile f;
            textFileCreate(f, "C:\\FULL.TXT");
            textFileWrite(f, "short");  // still buffered
            textFileClose(f);
        },
        [&] {
            TextFile f;
            textFileCreate(f, "C:\\FULL.TXT");
            textFileWrite(f, chunk);  // more than the buffer holds
        },
        [&] {
            BlockFile f;
            blockFileCreate(f, "C:\\FULL.TXT");
            blockFileWrite(f, chunk.data(), 1);
        },
    };
    for (const auto& write : writes) {
        std::string reports;
        EXPECT_EQ(runInChild(write, reports, 0), errorDiskWrite) << reports;
        EXPECT_EQ(reports, report);
    }
}

TEST_F(DosFileTest, OperationsOnFilesNotOpenFail) {
    put("A.TXT", "1 2\r\n");
    char block[4] = {};
    using Op = std::function<void(TextFile&, BlockFile&)>;
    struct Case {
        const char* what;
        Op op;
    } cases[] = {
        {"text at end", [](TextFile& t, BlockFile&) { textFileAtEnd(t); }},
        {"text read line", [](TextFile& t, BlockFile&) { textFileReadLine(t); }},
        {"text read integer", [](TextFile& t, BlockFile&) { textFileReadInteger(t); }},
        {"text skip line", [](TextFile& t, BlockFile&) { textFileSkipLine(t); }},
        {"text write", [](TextFile& t, BlockFile&) { textFileWrite(t, "x"); }},
        {"text write line", [](TextFile& t, BlockFile&) { textFileWriteLine(t, "x"); }},
        {"text close", [](TextFile& t, BlockFile&) { textFileClose(t); }},
        {"block read", [&](TextFile&, BlockFile& b) { blockFileRead(b, block, 1); }},
        {"block write", [&](TextFile&, BlockFile& b) { blockFileWrite(b, block, 1); }},
        {"block close", [](TextFile&, BlockFile& b) { blockFileClose(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Never opened: there is no name to report.
        expectError(errorFileNotOpen, "", [&] {
            TextFile t;
            BlockFile b;
            c.op(t, b);
        });
        // Opened and closed: the report names the file.
        expectError(errorFileNotOpen, "C:\\A.TXT", [&] {
            TextFile t;
            BlockFile b;
            textFileOpen(t, "C:\\A.TXT");
            textFileClose(t);
            blockFileOpen(b, "C:\\A.TXT", FileSharing::denyNone);
            blockFileClose(b);
            c.op(t, b);
        });
    }
}

TEST_F(DosFileTest, TextFilesWorkInTheirOwnDirectionOnly) {
    put("A.TXT", "abc\r\n");
    expectError(104, "C:\\A.TXT", [] {
        TextFile f;
        textFileAppend(f, "C:\\A.TXT");
        textFileReadLine(f);
    });
    expectError(105, "C:\\A.TXT", [] {
        TextFile f;
        textFileOpen(f, "C:\\A.TXT");
        textFileWriteLine(f, "x");
    });
}

TEST_F(DosFileTest, DestructorsCloseQuietly) {
    put("FULL.TXT", std::string(16, 'f'));
    std::string reports;
    // Room for the pending bytes of KEPT.TXT, none for FULL.TXT's.
    EXPECT_EQ(runInChild(
                  [] {
                      TextFile text;
                      textFileCreate(text, "C:\\KEPT.TXT");
                      textFileWrite(text, "pending");
                      TextFile full;
                      textFileAppend(full, "C:\\FULL.TXT");
                      textFileWrite(full, "lost");
                      BlockFile block;
                      blockFileCreate(block, "C:\\B.DAT");
                  },
                  reports, 16),
              0);
    EXPECT_EQ(reports, "");
    // Bytes still buffered are written on the way out.
    EXPECT_EQ(contents("KEPT.TXT"), "pending");
    EXPECT_EQ(contents("FULL.TXT"), std::string(16, 'f'));
}

// --- Text files: lines -----------------------------------------------------------

TEST_F(DosFileTest, LinesEndAtCrOrCrLfAndAtOneA) {
    std::string long300(300, 'a');
    std::string cut255(255, 'a');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\rtwo\r\nthree\nfour", {"one", "two", "three\nfour"}},  // a lone LF is text
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a\n", "b"}},
        {"last", {"last"}},
        {"", {}},
        {long300 + "\r\nnext", {cut255, "next"}},
        {std::string(255, 'b') + "\r\n", {std::string(255, 'b')}},
        {"x\x1Ay\r\nz", {"x"}},
        {"x\r\n\x1A\r\nz", {"x"}},
        {"x\r\x1A\nz", {"x"}},
        {"\x1A"
         "abc",
         {}},
        {long300 + "\x1A"
                   "rest",
         {cut255}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "T" + std::to_string(n++) + ".TXT";
        put(name, c.bytes);
        EXPECT_EQ(readAllLines(Text("C:\\" + name)), c.lines) << "case " << n - 1;
    }
}

TEST_F(DosFileTest, CrLfAcrossTheReadChunkIsOneLineEnd) {
    // The first line's CR LF ends at 256; fifteen lines of 256 bytes follow,
    // so the last CR is byte 4095 and its LF byte 4096.
    std::string bytes = std::string(255, 'a') + "\r\n";
    std::vector<std::string> expected{std::string(255, 'a')};
    for (int i = 0; i < 15; ++i) {
        bytes += std::string(254, static_cast<char>('b' + i)) + "\r\n";
        expected.push_back(std::string(254, static_cast<char>('b' + i)));
    }
    bytes += "end";
    expected.push_back("end");
    ASSERT_EQ(bytes[4095], '\r');
    put("BIG.TXT", bytes);
    EXPECT_EQ(readAllLines("C:\\BIG.TXT"), expected);
}

TEST_F(DosFileTest, ReadingPastTheEndGivesEmptyLines) {
    put("A.TXT",
        "only\r\n\x1A"
        "hidden\r\n");
    std::vector<std::string> got;
    EXPECT_EQ(machine.run([&] {
        TextFile f;
        textFileOpen(f, "C:\\A.TXT");
        got.push_back(textFileReadLine(f).str());
        EXPECT_TRUE(textFileAtEnd(f));
        got.push_back(textFileReadLine(f).str());
        textFileSkipLine(f);
        got.push_back(textFileReadLine(f).str());
        EXPECT_TRUE(textFileAtEnd(f));
        textFileClose(f);
    }),
              -1);
    EXPECT_EQ(got, (std::vector<std::string>{"only", "", ""}));
    EXPECT_TRUE(machine.wiring.reports.empty());
}

TEST_F(DosFileTest, LongLinesLongerThanAChunkAreCutAndSkipped) {
    std::string bytes = std::string(10000, 'z') + "\r\nsecond\r\n";
    put("A.TXT", bytes);
    EXPECT_EQ(readAllLines("C:\\A.TXT"),
              (std::vector<std::string>{std::string(255, 'z'), "second"}));
}

// --- Text files: integers ---------------------------------------------------------

TEST_F(DosFileTest, IntegersSkipBlanksAndLineEnds) {
    struct Case {
        std::string bytes;
        std::vector<std::int32_t> values;  // read one after the other
    } cases[] = {
        {"  12\r\n\t-7 +3\r\n", {12, -7, 3, 0}},
        {"$1F $ff -$10 $7FFFFFFF", {31, 255, -16, 2147483647}},
        {"2147483647\n-2147483648", {2147483647, -2147483648}},
        {"0 -0 $0 007", {0, 0, 0, 7}},
        {"", {0, 0}},
        {"\r\n  \r\n", {0}},
        {"5\x1A 6", {5, 0}},
        {"\r\n \x1A 6", {0, 0}},
    };
    for (const Case& c : cases) {
        put("N.TXT", c.bytes);
        std::vector<std::int32_t> got;
        EXPECT_EQ(machine.run([&] {
            TextFile f;
            textFileOpen(f, "C:\\N.TXT");
            for (std::size_t i = 0; i < c.values.size(); ++i) {
                got.push_back(textFileReadInteger(f));
            }
            textFileClose(f);
        }),
                  -1)
            << c.bytes;
        EXPECT_EQ(got, c.values) << c.bytes;
    }
}

TEST_F(DosFileTest, IntegerLeavesTheRestOfItsLine) {
    put("N.TXT", "12 rest of line\r\n34\r\nnext\r\n");
    std::vector<std::string> got;
    EXPECT_EQ(machine.run([&] {
        TextFile f;
        textFileOpen(f, "C:\\N.TXT");
        got.push_back(std::to_string(textFileReadInteger(f)));
        textFileSkipLine(f);
        got.push_back(std::to_string(textFileReadInteger(f)));
        got.push_back(textFileReadLine(f).str());  // what is left of "34"'s line
        got.push_back(textFileReadLine(f).str());
        textFileClose(f);
    }),
              -1);
    EXPECT_EQ(got, (std::vector<std::string>{"12", "34", "", "next"}));
}

TEST_F(DosFileTest, WhatIsNotANumberIsInvalidNumericFormat) {
    const char* invalid[] = {"12x", "x",          "$",           "-",          "+-1", "$G",
                             "1.5", "2147483648", "-2147483649", "$100000000", "0x10"};
    for (const char* bytes : invalid) {
        put("BAD.TXT", std::string("  ") + bytes + "\r\n");
        expectError(errorInvalidNumber, "C:\\BAD.TXT", [] {
            TextFile f;
            textFileOpen(f, "C:\\BAD.TXT");
            textFileReadInteger(f);
        });
    }
}

// --- Text files: writing -----------------------------------------------------------

TEST_F(DosFileTest, CreateTruncatesAndWritesEverything) {
    put("A.TXT", std::string(5000, 'o'));
    std::string expected;
    EXPECT_EQ(machine.run([&] {
        TextFile f;
        textFileCreate(f, "C:\\a.txt");
        for (int i = 0; i < 1000; ++i) {
            std::string line = "line " + std::to_string(i);
            textFileWriteLine(f, line);
            expected += line + "\r\n";
        }
        textFileWrite(f, "tail");
        expected += "tail";
        textFileClose(f);
    }),
              -1);
    EXPECT_EQ(contents("A.TXT"), expected);
    EXPECT_FALSE(fs::exists(dir + "/a.txt"));  // the existing name was used
}

TEST_F(DosFileTest, CreatedFilesFollowTheUmask) {
    mode_t previous = ::umask(027);
    EXPECT_EQ(machine.run([] {
        TextFile t;
        textFileCreate(t, "C:\\T.TXT");
        textFileClose(t);
        BlockFile b;
        blockFileCreate(b, "C:\\B.DAT");
        blockFileClose(b);
    }),
              -1);
    ::umask(previous);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/T.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat((dir + "/B.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DosFileTest, AppendCutsAtTheFirstOneAInTheTail) {
    std::string lead(100, 'p');  // a 1Ah here is more than 128 bytes from the end
    std::string mid(149, 'q');
    std::string end(49, 'r');
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"abc\r\n", "abc\r\nnew"},
        {"", "new"},
        {"abc\x1A", "abcnew"},
        {"abc\x1A\x1A\x1Agarbage", "abcnew"},
        {"\x1A", "new"},
        // 300 bytes with 1Ah at 100 and 250: only the one in the tail counts.
        {lead + "\x1A" + mid + "\x1A" + end, lead + "\x1A" + mid + "new"},
        {lead + "\x1A" + std::string(199, 's'), lead + "\x1A" + std::string(199, 's') + "new"},
        // The tail is exactly the last 128 bytes.
        {"x\x1A" + std::string(127, 't'), "xnew"},
        {"\x1A" + std::string(128, 'u'), "\x1A" + std::string(128, 'u') + "new"},
    };
    for (const Case& c : cases) {
        put("LOG.TXT", c.before);
        EXPECT_EQ(machine.run([] {
            TextFile f;
            textFileAppend(f, "C:\\log.txt");
            textFileWrite(f, "new");
            textFileClose(f);
        }),
                  -1);
        EXPECT_EQ(contents("LOG.TXT"), c.after) << c.before.size();
    }
}

// A disk that takes only part of a write (here a file-size limit, as a full
// disk would): what the write added is taken back, to where the file ended
// before that write, so that a record appended in one write is whole or absent.
TEST_F(DosFileTest, AnAppendTheDiskTakesOnlyPartOfIsTakenBack) {
    const std::string before = "old record\r\n";
    const std::string longRecord(5000, 'b');  // more than the buffer holds: written at once
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        std::size_t room;  // bytes the file may grow by
        std::string after;
    } cases[] = {
        {"a record the disk takes six bytes of",
         {"Line Added:  a record of forty bytes\r\n"},
         6,
         before},
        {"a record longer than the buffer", {longRecord}, 4100, before},
        {"a record after one written whole",
         {longRecord, "Line Added:  short\r\n"},
         longRecord.size() + 3,
         before + longRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("LOG.TXT", before);
        ChildProcess node([&](ChildReport& report) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlim_t limit = before.size() + c.room;
            rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            int code = machine.run([&] {
                TextFile f;
                textFileAppend(f, "C:\\LOG.TXT");
                for (const std::string& bytes : c.writes) {
                    textFileWrite(f, bytes);
                }
                textFileClose(f);
            });
            for (const std::string& line : machine.wiring.reports) {
                report.say(line);
            }
            return code;
        });
        EXPECT_EQ(node.wait(), errorDiskWrite) << node.report();
        EXPECT_EQ(node.report(), "Runtime error 101: Disk write error: C:\\LOG.TXT");
        const std::string after = contents("LOG.TXT");
        EXPECT_EQ(after.size(), c.after.size());
        EXPECT_TRUE(after == c.after) << "the bytes kept are not the file's before the write";
    }
}

// A record taken back from the end of a file: only while the file still ends
// with it, so that what others wrote after it is never touched, and quietly,
// never ending the program, whatever stands at the path.
TEST_F(DosFileTest, ARecordIsTakenBackOnlyFromTheEnd) {
    const std::string before = "old record\r\n";
    const std::string record = "Line Deleted By Ann:x\r\nDate: 01/02/2026  Time: 03:04\r\n";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool takenBack;
        std::string after;  // LOG.TXT's bytes after
    } cases[] = {
        {"the record last", [&] { put("LOG.TXT", before + record); }, true, before},
        {"the record the whole file", [&] { put("LOG.TXT", record); }, true, ""},
        {"another's record after it", [&] { put("LOG.TXT", before + record + "other\r\n"); }, false,
         before + record + "other\r\n"},
        {"a file shorter than the record", [&] { put("LOG.TXT", "short\r\n"); }, false,
         "short\r\n"},
        {"no file", [] {}, false, ""},
        {"a folder", [&] { makeFolder("LOG.TXT"); }, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(dir) / "LOG.TXT");
        c.prepare();
        bool takenBack = !c.takenBack;
        EXPECT_EQ(machine.run([&] { takenBack = textFileTakeBack("C:\\log.txt", record); }), -1);
        EXPECT_EQ(takenBack, c.takenBack);
        if (fs::is_regular_file(fs::path(dir) / "LOG.TXT")) {
            EXPECT_EQ(contents("LOG.TXT"), c.after);
        }
    }
}

// The take-back opens the log as the append that wrote the record did: a
// link at the log's name that another user could have made is not followed,
// so the file it points at keeps its bytes.
TEST_F(DosFileTest, ARecordIsNotTakenBackThroughALinkOfAnotherUsers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a link to another user";
    }
    const std::string record = "Line Deleted By Ann:x\r\nDate: 01/02/2026  Time: 03:04\r\n";
    const fs::path target = fs::path(dir) / "SECRET.TXT";
    const fs::path link = fs::path(dir) / "LOG.TXT";
    put("SECRET.TXT", "kept\r\n" + record);
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    bool takenBack = true;
    EXPECT_EQ(machine.run([&] { takenBack = textFileTakeBack("C:\\LOG.TXT", record); }), -1);
    EXPECT_FALSE(takenBack);
    EXPECT_EQ(contents("SECRET.TXT"), "kept\r\n" + record);
}

// The caller hangs up while another process holds a file's lock: each wait
// takes it as it is for. The wall's lock and a log's append end the program
// through the ending installed for it; the take-back of a record waits on,
// bounded as ever; the drop file's write-back takes the lock over half a
// second later and writes the record whole.
TEST_F(DosFileTest, AHangUpInALockWaitIsTakenAsTheWaitIsFor) {
    constexpr unsigned hangUpAtWait = 5;
    constexpr unsigned waitsInAll = lockWaitMs / lockLookMs;
    const std::string record = "record\r\n";
    struct Case {
        const char* what;
        std::function<void()> body;
        int exitCode;    // -1: the body returned
        unsigned waits;  // before it ended or returned
        std::string after;
    };
    const Case cases[] = {
        {"the wall's lock",
         [] {
             SharedFile wall;
             sharedFileLock(wall, "C:\\HELD.TXT");
             sharedFileReplace(wall, "changed\r\n");
         },
         0, hangUpAtWait, "first\r\n" + record},
        {"a log's append",
         [] {
             TextFile f;
             textFileAppend(f, "C:\\HELD.TXT");
             textFileWrite(f, "ours\r\n");
             textFileClose(f);
         },
         0, hangUpAtWait, "first\r\n" + record},
        {"a record's take-back", [&] { EXPECT_FALSE(textFileTakeBack("C:\\HELD.TXT", record)); },
         -1, waitsInAll, "first\r\n" + record},
        {"the drop file's write-back",
         [] {
             SharedFile drop;
             sharedFileLock(drop, "C:\\HELD.TXT", LockWait::takesOverAfterHangUp);
             sharedFileReplace(drop, "written back\r\n");
             sharedFileUnlock(drop);
         },
         -1, hangUpAtWait + lockWaitAfterHangUpMs / lockLookMs, "written back\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("HELD.TXT", "first\r\n" + record);
        int otherNode = ::open((dir + "/HELD.TXT").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(otherNode, 0);
        ASSERT_EQ(::flock(otherNode, LOCK_EX), 0);
        machine.wiring.hungUp = false;
        unsigned waits = 0;
        // Counted until the program ends: the test's end of the program
        // unwinds, and an append still open then is closed quietly.
        static bool ended;
        ended = false;
        machine.wiring.onWait = [&](unsigned) {
            if (!ended && ++waits == hangUpAtWait) {
                machine.wiring.hungUp = true;
            }
        };
        EXPECT_EQ(machine.run([&] {
            setLockWaitHangUpEnding([] {
                ended = true;
                programEnd(0);
            });
            c.body();
        }),
                  c.exitCode);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(contents("HELD.TXT"), c.after);
        ::close(otherNode);
    }
}

// Another node appending holds the file's lock for its write: an append waits
// for it and goes after that node's record, or gives up after the lock wait
// with the file as it was.
TEST_F(DosFileTest, AnAppendWaitsForAnotherNodesWrite) {
    for (bool otherLetsGo : {true, false}) {
        SCOPED_TRACE(otherLetsGo ? "the other node lets go" : "the other node never lets go");
        put("LOG.TXT", "first\r\n");
        int otherNode = ::open((dir + "/LOG.TXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(otherNode, 0);
        ASSERT_EQ(::flock(otherNode, LOCK_EX), 0);
        unsigned waits = 0;
        machine.wiring.onWait = [&](unsigned) {
            if (++waits == 1 && otherLetsGo) {
                ASSERT_EQ(::write(otherNode, "other\r\n", 7), 7);
                ::flock(otherNode, LOCK_UN);
            }
        };
        auto append = [] {
            TextFile f;
            textFileAppend(f, "C:\\LOG.TXT");
            textFileWrite(f, "ours\r\n");
            textFileClose(f);
        };
        if (otherLetsGo) {
            EXPECT_EQ(machine.run(append), -1);
            EXPECT_EQ(waits, 1u);
            EXPECT_EQ(contents("LOG.TXT"), "first\r\nother\r\nours\r\n");
        } else {
            expectError(errorLockViolation, "C:\\LOG.TXT", append);
            EXPECT_EQ(waits, lockWaitMs / lockLookMs);
            EXPECT_EQ(contents("LOG.TXT"), "first\r\n");
        }
        ::close(otherNode);
        machine.wiring.onWait = nullptr;
    }
}

// --- Block files -------------------------------------------------------------------

TEST_F(DosFileTest, BlocksAreReadExactlyFromTheStart) {
    put("DATA.DAT", "0123456789");
    char block[4] = {};
    std::vector<std::string> got;
    expectError(errorDiskRead, "C:\\data.dat", [&] {
        BlockFile f;
        blockFileOpen(f, "C:\\data.dat", FileSharing::denyNone);
        blockFileRead(f, block, 4);
        got.emplace_back(block, 4);
        blockFileRead(f, block, 4);
        got.emplace_back(block, 4);
        blockFileRead(f, block, 4);  // two bytes left
    });
    EXPECT_EQ(got, (std::vector<std::string>{"0123", "4567"}));

    put("EMPTY.DAT", "");
    expectError(errorDiskRead, "C:\\EMPTY.DAT", [&] {
        BlockFile f;
        blockFileOpen(f, "C:\\EMPTY.DAT", FileSharing::compatibility);
        blockFileRead(f, block, 1);
    });
}

TEST_F(DosFileTest, OpenWritesOverTheStartAndCreateTruncates) {
    put("DATA.DAT", "abcdefgh");
    char block[6] = {};
    EXPECT_EQ(machine.run([&] {
        BlockFile f;
        blockFileOpen(f, "C:\\DATA.DAT", FileSharing::compatibility);
        blockFileWrite(f, "XY", 2);
        blockFileClose(f);
        // Another holder of the same file at the same time.
        BlockFile a;
        BlockFile b;
        blockFileOpen(a, "C:\\DATA.DAT", FileSharing::denyNone);
        blockFileOpen(b, "C:\\DATA.DAT", FileSharing::denyNone);
        blockFileRead(a, block, 6);
        blockFileClose(a);
        blockFileClose(b);
    }),
              -1);
    EXPECT_EQ(contents("DATA.DAT"), "XYcdefgh");
    EXPECT_EQ(std::string(block, 6), "XYcdef");

    EXPECT_EQ(machine.run([&] {
        BlockFile f;
        blockFileCreate(f, "C:\\data.dat");
        blockFileWrite(f, "new", 3);
        blockFileClose(f);
        BlockFile g;
        blockFileCreate(g, "C:\\FRESH.DAT");
        blockFileClose(g);
    }),
              -1);
    EXPECT_EQ(contents("DATA.DAT"), "new");
    EXPECT_TRUE(fs::exists(dir + "/FRESH.DAT"));
    EXPECT_EQ(fs::file_size(dir + "/FRESH.DAT"), 0u);
}

// --- Shared files ------------------------------------------------------------------

TEST_F(DosFileTest, ASharedFileIsReadChangedAndReplacedUnderItsLock) {
    put("BBS/Wall.Dat", "line one\r\n");
    fs::permissions(dir + "/BBS/Wall.Dat", fs::perms(0640));
    FileLock otherNode;
    std::vector<std::string> lines;
    EXPECT_EQ(machine.run([&] {
        SharedFile wall;
        sharedFileLock(wall, "C:\\bbs\\WALL.DAT");
        lines = linesOf("C:\\BBS\\WALL.DAT");
        sharedFileReplace(wall, "line one\r\nline two\r\n");
        EXPECT_TRUE(wall.isLocked());
        // Another node still finds it locked, now on the new content.
        std::optional<FileFailure> failure =
            otherNode.acquire(dir + "/BBS/Wall.Dat", machine.wiring);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->step, FileFailure::Step::lockWait);
        sharedFileUnlock(wall);
        EXPECT_FALSE(wall.isLocked());
        EXPECT_FALSE(otherNode.acquire(dir + "/BBS/Wall.Dat", machine.wiring).has_value());
        otherNode.release();

        // A file that does not exist is created.
        fileReplace("C:\\BBS\\NEW.DAT", "first\r\n");
    }),
              -1);
    EXPECT_TRUE(machine.wiring.reports.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"line one"});
    EXPECT_EQ(contents("BBS/Wall.Dat"), "line one\r\nline two\r\n");
    EXPECT_EQ(fs::status(dir + "/BBS/Wall.Dat").permissions(), fs::perms(0640));
    EXPECT_EQ(contents("BBS/NEW.DAT"), "first\r\n");
    EXPECT_EQ(listing("BBS"), (std::set<std::string>{"NEW.DAT", "Wall.Dat"}));
}

// A record written back as it was (a visit that changed nothing in it) is
// left on the disk as it is: the same file, not a copy renamed over it.
// Content of the same length but other bytes, or another length, is a
// replacement as ever.
TEST_F(DosFileTest, ASharedFileReplacedWithWhatItHoldsIsLeftUnwritten) {
    struct Case {
        const char* replacement;
        bool sameFile;
    };
    for (const Case& c : {Case{"record\r\n", true}, Case{"Record\r\n", false},
                          Case{"record\r\n\r\n", false}, Case{"record", false}}) {
        put("BBS/DROP.DAT", "record\r\n");
        auto inodeOf = [this](const std::string& name) {
            struct stat st {};
            EXPECT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
            return st.st_ino;
        };
        const ino_t inodeBefore = inodeOf("BBS/DROP.DAT");
        EXPECT_EQ(machine.run([&] { fileReplace("C:\\BBS\\DROP.DAT", c.replacement); }), -1);
        EXPECT_EQ(contents("BBS/DROP.DAT"), c.replacement);
        EXPECT_EQ(inodeOf("BBS/DROP.DAT") == inodeBefore, c.sameFile) << c.replacement;
        EXPECT_EQ(listing("BBS"), (std::set<std::string>{"DROP.DAT"}));
    }
}

TEST_F(DosFileTest, SharedFileFailuresGiveTheirDosErrors) {
    put("BBS/WALL.DAT", "wall");
    makeFolder("BBS/Folder");
    FileLock otherNode;
    ASSERT_FALSE(otherNode.acquire(dir + "/BBS/WALL.DAT", machine.wiring).has_value());

    struct Case {
        const char* what;
        std::function<void()> body;
        const char* name;
        int number;
    } cases[] = {
        {"unmapped drive", [] { fileReplace("Q:\\WALL.DAT", "x"); }, "Q:\\WALL.DAT",
         errorPathNotFound},
        {"missing folder", [] { fileReplace("C:\\GONE\\WALL.DAT", "x"); }, "C:\\GONE\\WALL.DAT",
         errorPathNotFound},
        {"a folder", [] { fileReplace("C:\\BBS\\FOLDER", "x"); }, "C:\\BBS\\FOLDER",
         errorAccessDenied},
        {"held by another node past the wait", [] { fileReplace("C:\\BBS\\WALL.DAT", "x"); },
         "C:\\BBS\\WALL.DAT", errorLockViolation},
        {"replaced without the lock",
         [] {
             SharedFile file;
             sharedFileReplace(file, "x");
         },
         "", errorFileNotOpen},
        {"unlocked without the lock",
         [] {
             SharedFile file;
             sharedFileUnlock(file);
         },
         "", errorFileNotOpen},
        {"replaced after the unlock",
         [] {
             SharedFile file;
             sharedFileLock(file, "C:\\BBS\\NEW.DAT");
             sharedFileUnlock(file);
             sharedFileReplace(file, "x");
         },
         "C:\\BBS\\NEW.DAT", errorFileNotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(c.number, c.name, c.body);
    }
    EXPECT_EQ(contents("BBS/WALL.DAT"), "wall");
    EXPECT_EQ(listing("BBS"), (std::set<std::string>{"Folder", "WALL.DAT"}));
    EXPECT_FALSE(fs::exists(dir + "/GONE"));
}

TEST_F(DosFileTest, AFailedSharedWriteIsADiskWriteErrorAndLeavesTheFile) {
    put("BBS/SXDOOR.1", "as the BBS wrote it");
    for (rlim_t limit : {rlim_t{1024}, rlim_t{0}}) {
        SCOPED_TRACE(limit);
        ChildProcess node([&](ChildReport& report) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            int code =
                machine.run([] { fileReplace("C:\\BBS\\SXDOOR.1", std::string(1453, 'd')); });
            for (const std::string& line : machine.wiring.reports) {
                report.say(line);
            }
            return code;
        });
        EXPECT_EQ(node.wait(), errorDiskWrite) << node.report();
        EXPECT_EQ(node.report(), "Runtime error 101: Disk write error: C:\\BBS\\SXDOOR.1");
        EXPECT_EQ(contents("BBS/SXDOOR.1"), "as the BBS wrote it");
        EXPECT_EQ(listing("BBS"), std::set<std::string>{"SXDOOR.1"});
    }
}

TEST_F(DosFileTest, TwoNodesChangingASharedFileAtOnceLoseNoChange) {
    // Each node adds its own lines, one read-change-write at a time, while
    // the other does the same.
    constexpr int changesEach = 200;
    put("WALL.DAT", "");
    auto node = [&](const std::string& name) {
        return [&, name](ChildReport& report) {
            machine.wiring.onWait = [](unsigned ms) { ::usleep(ms * 1000); };
            int code = machine.run([&] {
                for (int i = 0; i < changesEach; ++i) {
                    SharedFile wall;
                    sharedFileLock(wall, "C:\\WALL.DAT");
                    std::string bytes;
                    for (const std::string& line : linesOf("C:\\WALL.DAT")) {
                        bytes += line + "\r\n";
                    }
                    sharedFileReplace(wall, bytes + name + " " + std::to_string(i) + "\r\n");
                    sharedFileUnlock(wall);
                }
            });
            for (const std::string& line : machine.wiring.reports) {
                report.say(line);
            }
            return code == -1 ? 0 : code;
        };
    };
    ChildProcess first(node("first"));
    ChildProcess second(node("second"));
    EXPECT_EQ(first.wait(), 0) << first.report();
    EXPECT_EQ(second.wait(), 0) << second.report();

    std::vector<std::string> lines = readAllLines("C:\\WALL.DAT");
    EXPECT_EQ(lines.size(), 2u * changesEach);
    // Every line of each node is there once, in the order it added them.
    for (const std::string name : {"first", "second"}) {
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(own),
                     [&](const std::string& line) { return line.rfind(name + " ", 0) == 0; });
        std::vector<std::string> expected;
        for (int i = 0; i < changesEach; ++i) {
            expected.push_back(name + " " + std::to_string(i));
        }
        EXPECT_EQ(own, expected) << name;
    }
    EXPECT_EQ(listing(""), std::set<std::string>{"WALL.DAT"});
}

}  // namespace
