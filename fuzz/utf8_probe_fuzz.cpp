// The utf8=auto probe on any caller bytes. data[0] says where they are cut
// into two reads, data[1] whether the wait ends before, between or after
// them. However they are cut and whenever the wait ends, the door gets the
// caller's bytes in order without their first cursor position report, and
// the verdict is UTF-8 only when that report came while the probe waited and
// gave column 2.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/utf8_probe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const Bytes input(data + 2, data + size);
    const std::size_t cut = input.size() * data[0] / 255;
    const int waitEndsAfter = data[1] % 3;  // reads given while the probe waits
    const std::span<const std::uint8_t> reads[] = {std::span(input).first(cut),
                                                   std::span(input).subspan(cut)};

    Utf8Probe probe(0);
    Bytes door;
    Utf8Probe::Verdict verdict;
    for (int read = 0; read <= 2; ++read) {
        if (read == waitEndsAfter) {
            verdict = probe.endWait();
            door.insert(door.end(), verdict.typed.begin(), verdict.typed.end());
        }
        if (read < 2) {
            FUZZ_CHECK(probe.waiting() == (read < waitEndsAfter));
            probe.fromCaller(reads[read], door);
            FUZZ_CHECK(!probe.waiting() || door.empty());
        }
    }
    probe.endLateWindow(0, true, door);
    FUZZ_CHECK(probe.done());

    const CursorReportScan report = scanCursorReport(input);
    Bytes expected = input;
    if (report.whole()) {
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(report.start),
                       expected.begin() + static_cast<std::ptrdiff_t>(report.end));
    }
    FUZZ_CHECK(door == expected);

    const std::size_t waitedFor = waitEndsAfter == 0 ? 0 : waitEndsAfter == 1 ? cut : input.size();
    const bool answeredInTime = report.whole() && report.end <= waitedFor;
    FUZZ_CHECK(verdict.utf8 == (answeredInTime && report.column == 2));
    FUZZ_CHECK(verdict.erase.size() >= 2 &&
               verdict.erase.size() <= 2 + Utf8Probe::unansweredMarkCells);
    FUZZ_CHECK(verdict.erase.front() == '\r' && verdict.erase.back() == '\r');
    return 0;
}
