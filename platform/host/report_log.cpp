#include "platform/host/report_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/host/posix_support.h"

namespace {

constexpr mode_t logFileMode = 0600;
constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char deleteCharacter = 0x7F;

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string localTimeText(long long seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    char text[32];
    if (::localtime_r(&t, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return "0000-00-00 00:00:00";
    }
    return text;
}

}  // namespace

std::unique_ptr<ReportLog> ReportLog::open(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no file is named";
        return nullptr;
    }
    // Not blocking in open: a FIFO without a reader is refused below, not
    // waited on.
    int fd;
    do {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    logFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno == ELOOP ? "is a symbolic link, which a log may not be"
                               : "cannot be opened to append to: " + errnoText(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "is not a plain file";
        return nullptr;
    }
    return std::unique_ptr<ReportLog>(new ReportLog(fd, path));
}

ReportLog::~ReportLog() { ::close(fd_); }

std::string ReportLog::record(long long seconds, std::string_view program, int node,
                              std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return {};
    }
    const std::string lead = localTimeText(seconds) + " node " +
                             (node > 0 ? std::to_string(node) : std::string("?")) + " " +
                             std::string(program) + ": ";
    std::string record = lead;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            record += "\n" + lead;
        } else if (byte >= firstPrintable && byte != deleteCharacter) {
            record += c;
        }
    }
    record += '\n';
    return record;
}

bool ReportLog::append(std::string_view program, int node, std::string_view text,
                       std::string& error) {
    const std::string bytes = record(static_cast<long long>(::time(nullptr)), program, node, text);
    if (bytes.empty()) {
        return true;
    }
    ssize_t written;
    do {
        written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        error = "cannot be written: " + errnoText(errno);
        return false;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        // A full disk or a file-size limit: the start of the record is
        // there, but no more would fit.
        error = "took only " + std::to_string(written) + " of a record's " +
                std::to_string(bytes.size()) + " bytes";
        return false;
    }
    return true;
}
