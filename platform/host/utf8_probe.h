// The `utf8=auto` wire option: when the caller's line opens, before the
// door's first byte goes out, the caller's terminal is asked whether it
// speaks UTF-8.
//
// The question is CR, "ä" in UTF-8 (C3 A4), and a cursor position request
// (ESC [ 6 n, ECMA-48 8.3.35). A UTF-8 terminal shows the two bytes as one
// cell and answers ESC [ row ; 2 R (ECMA-48 8.3.14); a terminal of code page
// 437 shows them as two ("├ñ"), as does one of Latin-1 ("Ã¤"), and answers
// column 3. "ä" is narrow in every terminal: it is not one of the letters
// East Asian terminals may draw two cells wide. When no answer has come
// after answerWaitMs, the caller gets code page 437. Then the mark is
// blanked (CR, blanks, CR, which any terminal understands) and the door's
// bytes flow.
//
// What the caller types meanwhile is kept, in order, for the door; the
// answer never reaches it, nor does one that comes up to lateAnswerMs after
// the wait ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where a cursor position report (ESC [ digits ; digits R) stands in bytes.
struct CursorReportScan {
    // Where the first whole report starts, or else one begun at the very
    // end of the bytes; the bytes' size when neither.
    std::size_t start = 0;
    // Just past a whole report's R; `start` when none is whole.
    std::size_t end = 0;
    int column = 0;  // a whole report's column
    bool whole() const { return end > start; }
};

// Finds the first cursor position report in the caller's bytes. Each number
// has one to four digits; anything else is not a report.
CursorReportScan scanCursorReport(std::span<const std::uint8_t> bytes);

class Utf8Probe {
public:
    static constexpr std::int64_t answerWaitMs = 500;
    static constexpr std::int64_t lateAnswerMs = 1500;
    // Cells the mark may take on a terminal that did not answer: the test
    // character's two bytes and the request shown as text ("^[[6n").
    static constexpr int unansweredMarkCells = 8;

    // The bytes to send the caller.
    static std::span<const std::uint8_t> question();

    // The question was sent at `sentMs`.
    explicit Utf8Probe(std::int64_t sentMs) : sentMs_(sentMs) {}

    // The caller's bytes (telnet taken off already). While the probe waits
    // they are kept; after its wait, what is not a late answer is appended
    // to `forDoor`, but for a report begun at their end, which waits for its
    // rest until the late window ends.
    void fromCaller(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& forDoor);

    // The probe is waiting: the door's bytes are held back.
    bool waiting() const { return stage_ == Stage::waiting; }
    // While it waits, it keeps at most about this many of the caller's
    // bytes; the rest are left on the line until the wait is over.
    static constexpr std::size_t keptLimit = 4096;
    bool takesMore() const { return kept_.size() < keptLimit; }
    // The wait may end: the answer came or its time is up.
    bool waitOver(std::int64_t nowMs) const;
    // Milliseconds until the probe has something to do by itself (its wait or
    // its late window ends), 0 when it has now, -1 when never.
    std::int64_t msUntilDue(std::int64_t nowMs) const;

    struct Verdict {
        bool utf8 = false;
        std::vector<std::uint8_t> typed;  // the caller's bytes meanwhile, as sent
        std::vector<std::uint8_t> erase;  // for the caller: blanks the mark
    };
    // Ends the wait, its time up or not (the line lost, the door ending):
    // UTF-8 only when the answer said so.
    Verdict endWait();

    // After the wait: when the late window is over at `nowMs` (or `now` is
    // true), what it still holds is appended to `forDoor`.
    void endLateWindow(std::int64_t nowMs, bool now, std::vector<std::uint8_t>& forDoor);
    // Nothing is left to do: the probe can go.
    bool done() const { return stage_ == Stage::done; }

private:
    enum class Stage : std::uint8_t { waiting, late, done };

    std::int64_t sentMs_;
    Stage stage_ = Stage::waiting;
    int column_ = 0;  // the answer's; 0 until it came
    // Waiting: everything the caller sent. Late: a report begun.
    std::vector<std::uint8_t> kept_;
};
