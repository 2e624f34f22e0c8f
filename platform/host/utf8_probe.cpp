#include "platform/host/utf8_probe.h"

#include <algorithm>

namespace {

constexpr std::uint8_t escape = 0x1B;
constexpr std::size_t maxDigits = 4;

// "\r", "ä" in UTF-8, then the cursor position request.
constexpr std::uint8_t probeQuestion[] = {'\r', 0xC3, 0xA4, escape, '[', '6', 'n'};

// The column a UTF-8 terminal reports: the test character took one cell.
constexpr int utf8Column = 2;

enum class Match : std::uint8_t { none, begun, whole };

// Matches a report at the start of `bytes`: ESC [ row ; column R.
Match matchReport(std::span<const std::uint8_t> bytes, std::size_t& length, int& column) {
    std::size_t at = 0;
    auto next = [&](std::uint8_t expected) {
        if (at < bytes.size() && bytes[at] == expected) {
            ++at;
            return true;
        }
        return false;
    };
    // Digits from `at`: false when there are none or too many; `value` gets them.
    auto number = [&](int& value) {
        std::size_t first = at;
        value = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' &&
               at - first < maxDigits) {
            value = value * 10 + (bytes[at] - '0');
            ++at;
        }
        return at > first;
    };
    int row = 0;
    if (!next(escape)) {
        return Match::none;
    }
    if (at == bytes.size()) {
        return Match::begun;
    }
    if (!next('[')) {
        return Match::none;
    }
    if (at == bytes.size()) {
        return Match::begun;
    }
    if (!number(row)) {
        return Match::none;
    }
    if (at == bytes.size()) {
        return Match::begun;
    }
    if (!next(';')) {
        return Match::none;
    }
    if (at == bytes.size()) {
        return Match::begun;
    }
    if (!number(column)) {
        return Match::none;
    }
    if (at == bytes.size()) {
        return Match::begun;
    }
    if (!next('R')) {
        return Match::none;
    }
    length = at;
    return Match::whole;
}

}  // namespace

CursorReportScan scanCursorReport(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != escape) {
            continue;
        }
        std::size_t length = 0;
        int column = 0;
        switch (matchReport(bytes.subspan(i), length, column)) {
            case Match::none: break;
            // A begun report runs to the end and holds no other ESC.
            case Match::begun: return {i, i, 0};
            case Match::whole: return {i, i + length, column};
        }
    }
    return {bytes.size(), bytes.size(), 0};
}

std::span<const std::uint8_t> Utf8Probe::question() { return probeQuestion; }

void Utf8Probe::fromCaller(std::span<const std::uint8_t> bytes,
                           std::vector<std::uint8_t>& forDoor) {
    switch (stage_) {
        case Stage::waiting: {
            kept_.insert(kept_.end(), bytes.begin(), bytes.end());
            if (column_ > 0) {
                return;  // answered already
            }
            CursorReportScan scan = scanCursorReport(kept_);
            if (scan.whole()) {
                column_ = std::max(scan.column, 1);
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(scan.start),
                            kept_.begin() + static_cast<std::ptrdiff_t>(scan.end));
            }
            return;
        }
        case Stage::late: {
            kept_.insert(kept_.end(), bytes.begin(), bytes.end());
            CursorReportScan scan = scanCursorReport(kept_);
            if (scan.whole()) {
                // The answer came too late to count; it is taken out all the same.
                forDoor.insert(forDoor.end(), kept_.begin(),
                               kept_.begin() + static_cast<std::ptrdiff_t>(scan.start));
                forDoor.insert(forDoor.end(), kept_.begin() + static_cast<std::ptrdiff_t>(scan.end),
                               kept_.end());
                kept_.clear();
                stage_ = Stage::done;
                return;
            }
            forDoor.insert(forDoor.end(), kept_.begin(),
                           kept_.begin() + static_cast<std::ptrdiff_t>(scan.start));
            kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(scan.start));
            return;
        }
        case Stage::done: forDoor.insert(forDoor.end(), bytes.begin(), bytes.end()); return;
    }
}

bool Utf8Probe::waitOver(std::int64_t nowMs) const {
    return stage_ == Stage::waiting && (column_ > 0 || nowMs - sentMs_ >= answerWaitMs);
}

std::int64_t Utf8Probe::msUntilDue(std::int64_t nowMs) const {
    switch (stage_) {
        case Stage::waiting:
            return column_ > 0 ? 0 : std::max<std::int64_t>(sentMs_ + answerWaitMs - nowMs, 0);
        case Stage::late:
            return std::max<std::int64_t>(sentMs_ + answerWaitMs + lateAnswerMs - nowMs, 0);
        case Stage::done: return -1;
    }
    return -1;
}

Utf8Probe::Verdict Utf8Probe::endWait() {
    Verdict verdict;
    if (stage_ != Stage::waiting) {
        return verdict;
    }
    verdict.utf8 = column_ == utf8Column;
    int markCells = column_ > 0 ? std::min(column_ - 1, unansweredMarkCells) : unansweredMarkCells;
    verdict.erase.push_back('\r');
    verdict.erase.insert(verdict.erase.end(), static_cast<std::size_t>(markCells), ' ');
    verdict.erase.push_back('\r');
    if (column_ > 0) {
        verdict.typed = std::move(kept_);
        kept_.clear();
        stage_ = Stage::done;
        return verdict;
    }
    // A report begun at the end stays for the late window.
    CursorReportScan scan = scanCursorReport(kept_);
    verdict.typed.assign(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(scan.start));
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(scan.start));
    stage_ = Stage::late;
    return verdict;
}

void Utf8Probe::endLateWindow(std::int64_t nowMs, bool now, std::vector<std::uint8_t>& forDoor) {
    if (stage_ != Stage::late || (!now && msUntilDue(nowMs) > 0)) {
        return;
    }
    forDoor.insert(forDoor.end(), kept_.begin(), kept_.end());
    kept_.clear();
    stage_ = Stage::done;
}
