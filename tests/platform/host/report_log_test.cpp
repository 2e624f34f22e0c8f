// The log file of a program's reports: how a record reads, which files it is
// opened on, and that the records of processes sharing one log arrive whole.
#include "platform/host/report_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The local time zone as UTC while it lives, so that a record's date is known.
class UtcZone {
public:
    UtcZone() {
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(ReportLog, ARecordIsALineForEachLineWithTheDateTheNodeAndTheProgram) {
    UtcZone utc;
    // 2026-12-26 14:03:07 UTC
    constexpr long long when = 1798293787;
    const std::pair<std::string, std::string> rows[] = {
        {"Runtime error 2: File not found: WALL.DAT",
         "2026-12-26 14:03:07 node 4 kzd-dezi: Runtime error 2: File not found: WALL.DAT\n"},
        {"\xFE Invalid Node Number!\n",
         "2026-12-26 14:03:07 node 4 kzd-dezi: \xFE Invalid Node Number!\n"},
        {"SYSTEM is unset\n\xFE Example: SET SYSTEM=C:\\BBS\\",
         "2026-12-26 14:03:07 node 4 kzd-dezi: SYSTEM is unset\n"
         "2026-12-26 14:03:07 node 4 kzd-dezi: \xFE Example: SET SYSTEM=C:\\BBS\\\n"},
        // Control characters would make one record read as two, or move a
        // terminal's cursor when the log is shown.
        {"a\rb\x1B[2Jc\x07\x7F\td", "2026-12-26 14:03:07 node 4 kzd-dezi: ab[2Jcd\n"},
        {"", ""},
        {"\n", ""},
        {"\n\n",
         "2026-12-26 14:03:07 node 4 kzd-dezi: \n"
         "2026-12-26 14:03:07 node 4 kzd-dezi: \n"},
    };
    for (const auto& [text, record] : rows) {
        EXPECT_EQ(ReportLog::record(when, "kzd-dezi", 4, text), record) << text;
    }
    EXPECT_EQ(ReportLog::record(when, "kzd-dezi-bridge", 0, "no node"),
              "2026-12-26 14:03:07 node ? kzd-dezi-bridge: no node\n");
    EXPECT_EQ(ReportLog::record(when - 14 * 3600 - 3 * 60 - 8, "p", 255, "x"),
              "2026-12-25 23:59:59 node 255 p: x\n");
}

TEST(ReportLog, AFileIsMadeForItsUserAloneOrAppendedTo) {
    TempDir dir;
    const mode_t oldMask = ::umask(0);
    std::string error;
    std::unique_ptr<ReportLog> log = ReportLog::open((dir / "new.log").string(), error);
    ::umask(oldMask);
    ASSERT_TRUE(log) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a log may hold callers' names";
    EXPECT_EQ(log->path(), (dir / "new.log").string());

    dir.write("old.log", "the BBS's own line\n");
    log = ReportLog::open((dir / "old.log").string(), error);
    ASSERT_TRUE(log) << error;
    ASSERT_TRUE(log->append("kzd-dezi", 2, "one\n", error)) << error;
    ASSERT_TRUE(log->append("kzd-dezi", 2, "two", error)) << error;
    const std::regex lines(
        "the BBS's own line\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 2 kzd-dezi: one\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 2 kzd-dezi: two\n");
    std::string text = dir.read("old.log");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;

    // The descriptor does not pass to a program the log's owner starts.
    int flags = -1;
    for (int fd = 3; fd < 64; ++fd) {
        char target[512];
        ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) ==
                         fs::canonical(dir / "old.log").string()) {
            flags = ::fcntl(fd, F_GETFD);
        }
    }
    EXPECT_EQ(flags, FD_CLOEXEC);
}

TEST(ReportLog, OnlyAPlainFileIsALogAndNoLinkIsFollowed) {
    TempDir dir;
    dir.write("target.log", "kept\n");
    fs::create_symlink(dir / "target.log", dir / "link.log");
    fs::create_symlink(dir / "nowhere.log", dir / "dangling.log");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO that someone reads is no log either.
    int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::mkfifo((dir / "unread-fifo").c_str(), 0600), 0);

    const std::pair<std::string, std::string> rows[] = {
        {"link.log", "is a symbolic link, which a log may not be"},
        {"dangling.log", "is a symbolic link, which a log may not be"},
        {"folder", "cannot be opened to append to: Is a directory"},
        {"fifo", "is not a plain file"},
        {"unread-fifo", "cannot be opened to append to: No such device or address"},
        {"missing/x.log", "cannot be opened to append to: No such file or directory"},
        {"/dev/null", "is not a plain file"},
    };
    for (const auto& [name, message] : rows) {
        std::string error;
        std::unique_ptr<ReportLog> log =
            ReportLog::open(name.starts_with("/") ? name : (dir / name).string(), error);
        EXPECT_FALSE(log) << name;
        EXPECT_EQ(error, message) << name;
    }
    ::close(reader);
    EXPECT_EQ(dir.read("target.log"), "kept\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere.log"));

    std::string error;
    EXPECT_FALSE(ReportLog::open("", error));
    EXPECT_EQ(error, "no file is named");
}

TEST(ReportLog, RecordsOfProcessesSharingALogArriveWhole) {
    TempDir dir;
    const std::string path = (dir / "shared.log").string();
    constexpr int writers = 8;
    constexpr int recordsEach = 200;
    // Records of three lines, long enough that a record written in pieces
    // would be cut into by another's.
    const std::string body = std::string(300, 'a') + "\n" + std::string(300, 'b') + "\nend";
    std::vector<pid_t> children;
    for (int w = 1; w <= writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string error;
            std::unique_ptr<ReportLog> log = ReportLog::open(path, error);
            for (int r = 0; log && r < recordsEach; ++r) {
                if (!log->append("writer", w, body, error)) {
                    ::_exit(2);
                }
            }
            ::_exit(log ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::istringstream lines(dir.read("shared.log"));
    const std::regex lead("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node ([1-8]) writer: (.*)");
    std::vector<int> recordsOf(writers + 1, 0);
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        // The three lines of one record follow each other, from one writer.
        std::smatch first;
        ASSERT_TRUE(std::regex_match(line, first, lead)) << line.substr(0, 80);
        ASSERT_EQ(first[2].str(), std::string(300, 'a'));
        const std::string node = first[1].str();
        for (const std::string& rest : {std::string(300, 'b'), std::string("end")}) {
            std::smatch next;
            ASSERT_TRUE(std::getline(lines, line));
            ASSERT_TRUE(std::regex_match(line, next, lead)) << line.substr(0, 80);
            ASSERT_EQ(next[1].str(), node);
            ASSERT_EQ(next[2].str(), rest);
        }
        ++recordsOf[static_cast<std::size_t>(std::stoi(node))];
        ++records;
    }
    EXPECT_EQ(records, writers * recordsEach);
    for (int w = 1; w <= writers; ++w) {
        EXPECT_EQ(recordsOf[static_cast<std::size_t>(w)], recordsEach) << w;
    }
}

}  // namespace
