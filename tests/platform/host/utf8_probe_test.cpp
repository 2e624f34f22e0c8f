// The `utf8=auto` probe: the cursor position report read out of the
// caller's bytes, the verdict, and the caller's keys kept in order.
#include "platform/host/utf8_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(CursorReport, ScanTable) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t start;  // npos: the bytes' size
        std::size_t end;    // npos: the bytes' size
        int column;
    };
    constexpr std::size_t none = std::string::npos;
    const Case cases[] = {
        {"nothing", "", none, none, 0},
        {"keys only", "abc\r", none, none, 0},
        {"a report", "\x1b[12;2R", 0, 7, 2},
        {"keys before and after", "ab\x1b[1;3Rcd", 2, 8, 3},
        {"a column of several digits", "\x1b[24;132R", 0, 9, 132},
        {"four digits each at most", "\x1b[9999;9999R", 0, 12, 9999},
        {"five digits are no report", "\x1b[1;12345R", none, none, 0},
        {"an arrow key first", "\x1b[A\x1b[5;2R", 3, 9, 2},
        {"shift-up is no report", "\x1b[1;2A", none, none, 0},
        {"a report without its column", "\x1b[12R", none, none, 0},
        {"an empty column", "\x1b[1;R", none, none, 0},
        {"an empty row", "\x1b[;2R", none, none, 0},
        {"a private report", "\x1b[?1;2R", none, none, 0},
        {"a report broken off by another", "\x1b[1;2\x1b[3;4R", 5, 11, 4},
        {"the first of two", "\x1b[3;2R\x1b[3;3R", 0, 6, 2},
        {"begun: ESC", "x\x1b", 1, 1, 0},
        {"begun: ESC [", "\x1b[", 0, 0, 0},
        {"begun: the row", "k\x1b[12", 1, 1, 0},
        {"begun: the row and ;", "\x1b[12;", 0, 0, 0},
        {"begun: the column", "\x1b[12;13", 0, 0, 0},
        {"an ESC in the middle is not begun", "\x1bx", none, none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = bytes(c.bytes);
        CursorReportScan scan = scanCursorReport(in);
        EXPECT_EQ(scan.start, c.start == none ? in.size() : c.start);
        EXPECT_EQ(scan.end, c.end == none ? in.size() : c.end);
        EXPECT_EQ(scan.column, c.column);
    }
}

// The question, on a UTF-8 terminal where the cursor stood mid-line below
// a banner: the cursor goes one cell, to the second column; the blanks of the
// verdict cover the mark, leave the rest of the row and put the cursor back
// at its first column.
TEST(Utf8Probe, TheQuestionMovesAUtf8TerminalOneCell) {
    VtScreen terminal(25, 80);
    terminal.feed("Connected.\r\n\r\n\r\nWaiting ");
    const Bytes question(Utf8Probe::question().begin(), Utf8Probe::question().end());
    terminal.feed(text(question));
    EXPECT_EQ(terminal.cursorRow(), 3);
    EXPECT_EQ(terminal.cursorColumn(), 1);
    EXPECT_EQ(terminal.rowText(3).substr(0, 9), "\u00E4aiting ");

    Utf8Probe probe(0);
    Bytes forDoor;
    const std::string answer = "\x1b[" + std::to_string(terminal.cursorRow() + 1) + ";" +
                               std::to_string(terminal.cursorColumn() + 1) + "R";
    probe.fromCaller(bytes(answer), forDoor);
    Utf8Probe::Verdict verdict = probe.endWait();
    EXPECT_TRUE(verdict.utf8);
    terminal.feed(text(verdict.erase));
    EXPECT_EQ(terminal.rowText(3).substr(0, 8), " aiting ");
    EXPECT_EQ(terminal.cursorColumn(), 0);
    EXPECT_EQ(terminal.rowText(0).substr(0, 10), "Connected.");
}

// On a terminal of 8-bit characters (libvterm with UTF-8 off, as a Latin-1
// terminal) the test character takes two cells: the answer is column 3.
TEST(Utf8Probe, TheQuestionMovesAnEightBitTerminalTwoCells) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_reset(state, 1);
    std::string answer;
    vterm_output_set_callback(
        vt,
        [](const char* bytes, std::size_t length, void* user) {
            static_cast<std::string*>(user)->append(bytes, length);
        },
        &answer);
    const std::span<const std::uint8_t> question = Utf8Probe::question();
    const std::string_view banner = "\r\n\r\n\r\nWaiting";
    vterm_input_write(vt, banner.data(), banner.size());
    vterm_input_write(vt, reinterpret_cast<const char*>(question.data()), question.size());
    EXPECT_EQ(answer, "\x1b[4;3R");
    vterm_free(vt);

    Utf8Probe probe(0);
    Bytes forDoor;
    probe.fromCaller(bytes(answer), forDoor);
    Utf8Probe::Verdict verdict = probe.endWait();
    EXPECT_FALSE(verdict.utf8);
    EXPECT_EQ(text(verdict.erase), "\r  \r");
}

// A visit's caller bytes while the probe waits, read by read: the verdict,
// what reaches the door, and the blanks over the mark.
TEST(Utf8Probe, VerdictsTable) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        bool answered;  // the wait is over before its time is up
        bool utf8;
        std::string typed;
        std::string erase;
    };
    const std::string unanswered = "\r" + std::string(Utf8Probe::unansweredMarkCells, ' ') + "\r";
    const Case cases[] = {
        {"a UTF-8 terminal", {"\x1b[4;2R"}, true, true, "", "\r \r"},
        {"a code page 437 or Latin-1 terminal", {"\x1b[4;3R"}, true, false, "", "\r  \r"},
        {"the answer split across reads", {"\x1b", "[4", ";", "2", "R"}, true, true, "", "\r \r"},
        {"keys typed around it",
         {"ab\x1b[A", "\x1b[4;2Rcd", "e"},
         true,
         true,
         "ab\x1b[Acde",
         "\r \r"},
        {"a column far off", {"\x1b[25;40R"}, true, false, "", unanswered},
        {"a wrong answer is keys",
         {"\x1b[4R", "\x1b[4;xR"},
         false,
         false,
         "\x1b[4R\x1b[4;xR",
         unanswered},
        {"no answer", {"W"}, false, false, "W", unanswered},
        {"nothing at all", {}, false, false, "", unanswered},
        {"a report begun when time is up waits on", {"q\x1b[4;"}, false, false, "q", unanswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Utf8Probe probe(1000);
        Bytes forDoor;
        for (const std::string& read : c.reads) {
            probe.fromCaller(bytes(read), forDoor);
        }
        EXPECT_TRUE(forDoor.empty()) << "nothing reaches the door while the probe waits";
        EXPECT_TRUE(probe.waiting());
        EXPECT_EQ(probe.waitOver(1499), c.answered);
        EXPECT_EQ(probe.msUntilDue(1100), c.answered ? 0 : 400);
        EXPECT_TRUE(probe.waitOver(1500));
        Utf8Probe::Verdict verdict = probe.endWait();
        EXPECT_FALSE(probe.waiting());
        EXPECT_EQ(verdict.utf8, c.utf8);
        EXPECT_EQ(text(verdict.typed), c.typed);
        EXPECT_EQ(text(verdict.erase), c.erase);
        EXPECT_EQ(probe.done(), c.answered) << "only an unanswered probe keeps a late window";
    }
}

// After an unanswered wait, an answer that comes late is still taken out;
// keys pass at once, but for a report begun, which waits for its rest until
// the late window ends.
TEST(Utf8Probe, ALateAnswerNeverReachesTheDoor) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::string forDoor;  // after the reads, before the window ends
        bool done;            // the late answer came
        std::string atEnd;    // what the window's end gives the door besides
    };
    const Case cases[] = {
        {"a late answer among keys", {"k\x1b[4;", "3Rz"}, "kz", true, ""},
        {"keys only", {"abc", "\x1b[B"}, "abc\x1b[B", false, ""},
        {"an ESC at the window's end", {"x\x1b"}, "x", false, "\x1b"},
        {"only the first late answer is taken", {"\x1b[1;2R\x1b[1;3R"}, "\x1b[1;3R", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Utf8Probe probe(0);
        Bytes forDoor;
        probe.endWait();
        EXPECT_EQ(probe.msUntilDue(Utf8Probe::answerWaitMs), Utf8Probe::lateAnswerMs);
        for (const std::string& read : c.reads) {
            probe.fromCaller(bytes(read), forDoor);
        }
        EXPECT_EQ(text(forDoor), c.forDoor);
        EXPECT_EQ(probe.done(), c.done);
        const std::int64_t end = Utf8Probe::answerWaitMs + Utf8Probe::lateAnswerMs;
        probe.endLateWindow(end - 1, false, forDoor);
        EXPECT_EQ(text(forDoor), c.forDoor);
        probe.endLateWindow(end, false, forDoor);
        EXPECT_EQ(text(forDoor), c.forDoor + c.atEnd);
        EXPECT_TRUE(probe.done());
        probe.fromCaller(bytes("\x1b[1;2R"), forDoor);
        EXPECT_EQ(text(forDoor), c.forDoor + c.atEnd + "\x1b[1;2R") << "done: all passes";
    }
}

// A lost line or an ending door ends the wait before its time, and a lost
// line ends the late window too: no verdict of UTF-8 without an answer.
TEST(Utf8Probe, TheWaitEndsEarlyWhenTold) {
    Utf8Probe probe(0);
    Bytes forDoor;
    probe.fromCaller(bytes("a\x1b[2"), forDoor);
    EXPECT_FALSE(probe.waitOver(10));
    Utf8Probe::Verdict verdict = probe.endWait();
    EXPECT_FALSE(verdict.utf8);
    EXPECT_EQ(text(verdict.typed), "a");
    EXPECT_FALSE(probe.done());
    probe.endLateWindow(11, true, forDoor);
    EXPECT_EQ(text(forDoor), "\x1b[2");
    EXPECT_TRUE(probe.done());
    EXPECT_EQ(probe.msUntilDue(12), -1);
}

// A caller flooding the line while the probe waits is read only so far; the
// rest waits on the line, so nothing is lost and the probe's memory stays
// bounded.
TEST(Utf8Probe, KeptBytesAreBounded) {
    Utf8Probe probe(0);
    Bytes forDoor;
    Bytes flood(1000, 'x');
    int reads = 0;
    while (probe.takesMore()) {
        probe.fromCaller(flood, forDoor);
        ++reads;
    }
    EXPECT_EQ(reads, static_cast<int>((Utf8Probe::keptLimit + 999) / 1000));
    Utf8Probe::Verdict verdict = probe.endWait();
    EXPECT_EQ(verdict.typed.size(), reads * flood.size());
}

}  // namespace
