// Eight nodes changing the wall at once. Each node is a process running the
// door's own add and delete screens on the bench, one visit per change, in
// the same door folder; a watcher reads the wall file over and over while
// they run. Afterwards the log must account for every change, whole and in
// the order the changes were made: played back from the first wall, it gives
// the wall the nodes left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/wall_file.h"
#include "platform/host_files.h"
#include "tests/app/wall_fixture.h"
#include "tests/support/child_process.h"

namespace {

constexpr int nodeCount = 8;
constexpr int changesEach = 200;

const std::string enterKey = "\r";
// The bench's clock, as WallDoorTest sets it.
const std::string date = "24/12/2026";
const std::string clock = "04:09";

// The handle and location of node n's caller, and the same as the who line
// and the log show them: the record's first 11 and 13 bytes.
std::string handleOf(int node) { return "Node " + std::to_string(node); }
std::string locationOf(int node) { return "Place " + std::to_string(node); }
std::string padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

std::string signedWhoOf(int node) {
    return "  @X08Handle: @X07" + padded(handleOf(node), 11) + "  @X08Location:@X07 " +
           padded(locationOf(node), 13) + " @X08Date: @X07" + date + "  @X08Time: @X07" + clock;
}
const std::string anonymousWho =
    "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous     @X08Date: @X07" + date +
    "  @X08Time: @X07" + clock;
const std::string deletedPrefix = "Line Deleted By ";

// One change a node makes: a line added (signed or anonymous), or wall line
// `line` deleted.
struct Change {
    bool add = true;
    bool anonymous = false;
    int line = 0;
    std::string text;
};

// Node n's changes, the same in the node and in the checks: with deletes,
// about half of them are, of lines picked at random.
std::vector<Change> planOf(int node, bool withDeletes) {
    std::mt19937 random(static_cast<unsigned>(node));
    std::vector<Change> plan;
    for (int i = 0; i < changesEach; ++i) {
        Change change;
        change.add = !withDeletes || random() % 2 == 0;
        change.anonymous = random() % 4 == 0;
        change.line = static_cast<int>(random() % wallLineCount) + 1;
        change.text = "Node " + std::to_string(node) + " add " + std::to_string(i);
        plan.push_back(change);
    }
    return plan;
}

// The first wall: numbered lines and who lines.
std::vector<std::string> firstWall() {
    std::vector<std::string> lines;
    for (int i = 1; i <= wallLineCount; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    for (int i = 1; i <= wallLineCount; ++i) {
        lines.push_back("who " + std::to_string(i));
    }
    return lines;
}

// The lines of a text whose every line ends in CR LF, or nothing when a CR
// or LF stands anywhere else.
std::optional<std::vector<std::string>> crLfLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos || bytes.compare(end, 2, "\r\n") != 0) {
            return std::nullopt;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One record of the log, as the door writes it: two lines.
struct LogRecord {
    bool add = false;
    int node = 0;
    std::string text;  // the line added, or the text deleted
};

// The log read record by record; a record that is not whole, or not one a
// node of this test could have written, fails the test.
std::vector<LogRecord> readLog(const std::string& bytes) {
    std::vector<LogRecord> records;
    std::optional<std::vector<std::string>> lines = crLfLines(bytes);
    EXPECT_TRUE(lines) << "a CR or LF outside a line end";
    if (!lines) {
        return records;
    }
    EXPECT_EQ(lines->size() % 2, 0u) << "a record of one line";
    const std::string addedPrefix = "Line Added:  Handle: ";
    const std::string stamp = "Date: " + date + "  Time: " + clock;
    for (std::size_t i = 0; i + 1 < lines->size(); i += 2) {
        const std::string& first = (*lines)[i];
        const std::string& second = (*lines)[i + 1];
        LogRecord record;
        bool whole = false;
        for (int node = 1; node <= nodeCount && !whole; ++node) {
            const std::string added = addedPrefix + padded(handleOf(node), 11) +
                                      "  Location: " + padded(locationOf(node), 13);
            const std::string deleted = deletedPrefix + handleOf(node) + ":";
            const std::string line = stamp + " Line: ";
            if (first == added && second.rfind(line, 0) == 0) {
                record = {true, node, second.substr(line.size())};
                // The text a node adds names the node: the two lines are of
                // one record.
                whole = record.text.rfind("Node " + std::to_string(node) + " add ", 0) == 0;
            } else if (first.rfind(deleted, 0) == 0 && second == stamp) {
                record = {false, node, first.substr(deleted.size())};
                whole = true;
            }
        }
        EXPECT_TRUE(whole) << "record " << i / 2 << " is torn or foreign:\n"
                           << first << "\n"
                           << second;
        if (whole) {
            records.push_back(record);
        }
    }
    return records;
}

class WallUnderLoad : public WallDoorTest {
protected:
    // Runs the nodes at once, each making its planned changes, while the
    // watcher reads the wall.
    void runNodes(bool withDeletes) {
        writeWall(firstWall());
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<std::unique_ptr<ChildProcess>> nodes;
        for (int node = 1; node <= nodeCount; ++node) {
            nodes.push_back(std::make_unique<ChildProcess>([&, node](ChildReport& report) {
                ::close(go[1]);
                // All start together, once the watcher reads: the parent
                // closes its end of the pipe.
                pollfd start{go[0], POLLIN, 0};
                ::poll(&start, 1, 10000);
                return runNode(node, withDeletes, report);
            }));
        }
        ::close(go[0]);
        std::atomic<bool> stop{false};
        std::thread watcher([&] { watch(stop); });
        ::close(go[1]);
        for (auto& node : nodes) {
            EXPECT_EQ(node->wait(), 0) << node->report();
        }
        stop.store(true);
        watcher.join();
    }

    // One node: a visit for every change, through the door's own screens.
    int runNode(int node, bool withDeletes, ChildReport& report) {
        useNode(node);
        drop.handle.set(Text(handleOf(node)));
        std::memset(drop.handle.chars + drop.handle.length, ' ',
                    sizeof drop.handle.chars - drop.handle.length);
        drop.location.set(Text(locationOf(node)));
        std::memset(drop.location.chars + drop.location.length, ' ',
                    sizeof drop.location.chars - drop.location.length);
        // The lock's looks pass in real time, so that the node holding
        // it can finish; the door's other waits stay on the bench's clock.
        meanwhile = [](unsigned ms) {
            if (ms == lockLookMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
        };
        for (const Change& change : planOf(node, withDeletes)) {
            std::vector<std::string> keys;
            if (change.add) {
                keys = {enterKey, change.text, enterKey, enterKey};
                if (change.anonymous) {
                    keys.push_back(right);
                }
                keys.push_back(enterKey);
            } else {
                keys = {right, right, enterKey};
                keys.insert(keys.end(), static_cast<std::size_t>(change.line - 1), down);
                keys.push_back(enterKey);
            }
            int code = play(keys);
            if (code != 0) {
                report.say("the visit for \"" + change.text + "\" ended with " +
                           std::to_string(code) + "\n");
                for (const std::string& line : machine.wiring.reports) {
                    report.say(line + "\n");
                }
                return 1;
            }
        }
        if (::testing::Test::HasFailure()) {
            report.say("a check of the bench failed in node " + std::to_string(node));
            return 1;
        }
        return 0;
    }

    // Reads the wall file until told to stop, every read a whole wall of 22
    // CR LF lines; keeps each different wall seen.
    void watch(const std::atomic<bool>& stop) {
        const std::filesystem::path path = dir / "door" / "kzd-dezi.dat";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        std::string last;
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            std::string bytes = readFile(path);
            ++reads;
            std::optional<std::vector<std::string>> lines = crLfLines(bytes);
            if (!lines || lines->size() != static_cast<std::size_t>(wallFileLineCount)) {
                if (badReads++ == 0) {
                    firstBadRead = bytes;
                }
            } else if (bytes != last) {
                walls.push_back(*lines);
                last = bytes;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void expectEveryReadWhole() {
        EXPECT_GT(reads, 100) << "the watcher hardly read";
        EXPECT_EQ(badReads, 0) << "of " << reads << " reads; the first:\n" << firstBadRead;
        EXPECT_GT(walls.size(), 10u) << "the watcher saw hardly any change";
    }

    // Every planned add is in the log once, each node's in its order, and
    // every planned delete is logged by its node.
    void expectEveryChangeLogged(const std::vector<LogRecord>& log, bool withDeletes) {
        std::map<std::string, int> added;
        std::map<int, std::vector<std::string>> addsOf;
        std::map<int, int> deletesOf;
        for (const LogRecord& record : log) {
            if (record.add) {
                ++added[record.text];
                addsOf[record.node].push_back(record.text);
            } else {
                ++deletesOf[record.node];
            }
        }
        for (int node = 1; node <= nodeCount; ++node) {
            std::vector<std::string> adds;
            int deletes = 0;
            for (const Change& change : planOf(node, withDeletes)) {
                if (change.add) {
                    adds.push_back(change.text);
                    EXPECT_EQ(added[change.text], 1) << change.text;
                } else {
                    ++deletes;
                }
            }
            EXPECT_EQ(addsOf[node], adds) << "node " << node << "'s adds, in its order";
            EXPECT_EQ(deletesOf[node], deletes) << "node " << node << "'s deletes";
        }
        EXPECT_EQ(static_cast<int>(log.size()), nodeCount * changesEach);
    }

    std::vector<std::string> finalWall() {
        std::optional<std::vector<std::string>> lines = crLfLines(wallFile());
        EXPECT_TRUE(lines);
        if (!lines || lines->size() != static_cast<std::size_t>(wallFileLineCount)) {
            ADD_FAILURE() << "the wall is not 22 lines:\n" << wallFile();
            return firstWall();
        }
        return *lines;
    }

    long reads = 0;
    long badReads = 0;
    std::string firstBadRead;
    std::vector<std::vector<std::string>> walls;
};

// Adds and deletes at once: no read of the wall ever finds it part-written,
// no change is lost or logged twice, and the log played back over the first
// wall gives the wall the nodes left, who lines too.
TEST_F(WallUnderLoad, EightNodesAddingAndDeletingLoseNoChange) {
    runNodes(true);
    expectEveryReadWhole();
    const std::vector<LogRecord> log = readLog(logFile());
    expectEveryChangeLogged(log, true);

    // The log played back. A deletion is logged with the text it took off,
    // which names the line it deleted unless several lines hold that text,
    // as deleted lines of one node do; then each of them may be the one,
    // and all that is known of them is that they say a line was deleted.
    struct Entry {
        std::string text;
        std::string who;
        bool someDeletion = false;  // a deleted line, by whom unknown
    };
    std::vector<Entry> wall;
    const std::vector<std::string> first = firstWall();
    for (int i = 0; i < wallLineCount; ++i) {
        wall.push_back(
            {first[static_cast<std::size_t>(i)],
             first[static_cast<std::size_t>(wallLineCount) + static_cast<std::size_t>(i)]});
    }
    std::map<std::string, bool> anonymous;
    for (int node = 1; node <= nodeCount; ++node) {
        for (const Change& change : planOf(node, true)) {
            anonymous[change.text] = change.anonymous;
        }
    }
    std::size_t position = 0;
    for (const LogRecord& record : log) {
        SCOPED_TRACE("log record " + std::to_string(position++) + ": " + record.text);
        if (record.add) {
            wall.erase(wall.begin());
            wall.push_back(
                {record.text, anonymous[record.text] ? anonymousWho : signedWhoOf(record.node)});
            continue;
        }
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < wall.size(); ++i) {
            const bool deletedLine = record.text.rfind(deletedPrefix, 0) == 0;
            if (wall[i].text == record.text || (deletedLine && wall[i].someDeletion)) {
                candidates.push_back(i);
            }
        }
        ASSERT_FALSE(candidates.empty()) << "a deletion of a text that was not on the wall";
        const std::string deletedBy = deletedPrefix + handleOf(record.node);
        for (std::size_t i : candidates) {
            if (candidates.size() == 1) {
                wall[i] = {deletedBy, anonymousWho};
            } else {
                wall[i].someDeletion = true;
            }
        }
    }
    const std::vector<std::string> wallLeft = finalWall();
    for (int i = 0; i < wallLineCount; ++i) {
        const Entry& entry = wall[static_cast<std::size_t>(i)];
        const std::string& line = wallLeft[static_cast<std::size_t>(i)];
        const std::string& who =
            wallLeft[static_cast<std::size_t>(wallLineCount) + static_cast<std::size_t>(i)];
        if (entry.someDeletion) {
            EXPECT_EQ(line.rfind(deletedPrefix + "Node ", 0), 0u) << "line " << i + 1;
            EXPECT_EQ(who, anonymousWho) << "who line " << i + 1;
        } else {
            EXPECT_EQ(line, entry.text) << "line " << i + 1;
            EXPECT_EQ(who, entry.who) << "who line " << i + 1;
        }
    }
}

// Adds alone: the wall left is the last eleven adds in the log's order, with
// their who lines, and every wall the watcher saw is eleven adds in a row as
// the log has them.
TEST_F(WallUnderLoad, EightNodesAddingLeaveTheLastElevenInLogOrder) {
    runNodes(false);
    expectEveryReadWhole();
    const std::vector<LogRecord> log = readLog(logFile());
    expectEveryChangeLogged(log, false);

    std::vector<std::string> sequence = firstWall();
    sequence.resize(wallLineCount);
    std::map<std::string, std::string> whoOf;
    for (int node = 1; node <= nodeCount; ++node) {
        for (const Change& change : planOf(node, false)) {
            whoOf[change.text] = change.anonymous ? anonymousWho : signedWhoOf(node);
        }
    }
    for (const LogRecord& record : log) {
        sequence.push_back(record.text);
    }
    const std::vector<std::string> wallLeft = finalWall();
    for (int i = 0; i < wallLineCount; ++i) {
        const std::string& expected = sequence[sequence.size() - wallLineCount + i];
        EXPECT_EQ(wallLeft[static_cast<std::size_t>(i)], expected) << "line " << i + 1;
        EXPECT_EQ(wallLeft[static_cast<std::size_t>(wallLineCount) + static_cast<std::size_t>(i)],
                  whoOf[expected])
            << "who line " << i + 1;
    }

    std::map<std::string, std::size_t> placeInLog;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        placeInLog[sequence[i]] = i;
    }
    int outOfOrder = 0;
    for (const std::vector<std::string>& seen : walls) {
        auto found = placeInLog.find(seen[0]);
        bool inARow = found != placeInLog.end() &&
                      found->second + wallLineCount <= sequence.size() &&
                      std::equal(seen.begin(), seen.begin() + wallLineCount,
                                 sequence.begin() + static_cast<std::ptrdiff_t>(found->second));
        if (!inARow && outOfOrder++ == 0) {
            std::string shown;
            for (int i = 0; i < wallLineCount; ++i) {
                shown += seen[static_cast<std::size_t>(i)] + "\n";
            }
            ADD_FAILURE() << "a wall seen that is not eleven adds in a row of the log:\n" << shown;
        }
    }
    EXPECT_EQ(outOfOrder, 0) << "of " << walls.size() << " walls seen";
}

// An add's log record goes on the log before the wall's lock is let go, so
// that no other node's change comes between a line and its record and the
// log keeps the order of the wall. Here another process holds the log's own
// lock, which every append takes, so the door's write of the record waits
// until that process lets go: meanwhile the wall's lock must stay held.
TEST_F(WallUnderLoad, AnAddIsLoggedBeforeTheWallIsLetGo) {
    writeWall(firstWall());
    const std::filesystem::path log = dir / "door" / "kzd-dezi.log";
    const std::filesystem::path wallPath = dir / "door" / "kzd-dezi.dat";
    ChildProcess otherNode([&](ChildReport& report) {
        int logFd = ::open(log.c_str(), O_RDWR);
        if (logFd < 0 || ::flock(logFd, LOCK_EX) != 0) {
            report.say("the log's lock could not be had\n");
            return 1;
        }
        report.say("held\n");
        auto until = [](int ms) {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        };
        auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        // The door has written the wall and waits to write its record.
        for (auto deadline = until(10000);
             readFile(wallPath).find("the new line") == std::string::npos;) {
            if (std::chrono::steady_clock::now() > deadline) {
                report.say("the wall never changed\n");
                return 1;
            }
            pause();
        }
        // While it waits, the wall is not to be had.
        int code = 0;
        for (auto deadline = until(300); std::chrono::steady_clock::now() < deadline; pause()) {
            int wall = ::open(wallPath.c_str(), O_RDWR);
            struct stat opened = {};
            struct stat named = {};
            if (::flock(wall, LOCK_EX | LOCK_NB) == 0 && ::fstat(wall, &opened) == 0 &&
                ::stat(wallPath.c_str(), &named) == 0 && opened.st_ino == named.st_ino) {
                report.say("the wall's lock was free before the add was logged\n");
                code = 1;
                ::close(wall);
                break;
            }
            ::close(wall);
        }
        // The log let go, so that the record comes.
        ::flock(logFd, LOCK_UN);
        for (auto deadline = until(10000);
             readFile(log).find("Line: the new line\r\n") == std::string::npos; pause()) {
            if (std::chrono::steady_clock::now() > deadline) {
                report.say("the record never came\n");
                return 1;
            }
        }
        return code;
    });
    ASSERT_TRUE(otherNode.waitForReport("held\n")) << otherNode.report();
    // The lock's looks pass in real time, for the other process to let go.
    meanwhile = [](unsigned ms) {
        if (ms == lockLookMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    };
    EXPECT_EQ(play({enterKey, "the new line", enterKey, enterKey, enterKey}), 0);
    EXPECT_EQ(otherNode.wait(), 0) << otherNode.report();
    EXPECT_EQ(wallLine(11), "the new line");
}

}  // namespace
