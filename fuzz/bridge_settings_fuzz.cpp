// The bridge's settings file from any text. Every line that is neither blank
// nor a comment is either taken or named in one line of the error, by its
// number, in order; a taken line gives its field once, a field the bridge
// does not set, and the value after the '=' without the blanks around it,
// which the field's own check passes. The records the bridge writes hold
// each taken value as that value alone would leave its field: no field
// spills into another, and the bridge's own fields leave the sysop's alone.
// CR LF and LF line ends read alike.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/line_endings.h"
#include "tools/bridge.h"

namespace {

constexpr std::string_view fileName = "/bbs/door/kzd-dezi-bridge.cnf";

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The lines that say something, by number from 1: a line ends at LF, and a
// CR at its end is not part of it.
std::vector<std::pair<int, std::string_view>> settingLines(std::string_view text) {
    std::vector<std::pair<int, std::string_view>> lines;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        ++number;
        line = withoutBlanks(line);
        if (!line.empty() && line.front() != '#') {
            lines.emplace_back(number, line);
        }
        start = end + 1;
    }
    return lines;
}

// The line numbers the error names, one a line of it, each as
// "FILE line N: ...".
std::vector<int> refusedLines(std::string_view error) {
    const std::string prefix = std::string(fileName) + " line ";
    std::vector<int> numbers;
    while (!error.empty()) {
        std::size_t end = error.find('\n');
        FUZZ_CHECK(end != std::string_view::npos);
        std::string_view line = error.substr(0, end);
        error.remove_prefix(end + 1);
        FUZZ_CHECK(line.starts_with(prefix));
        line.remove_prefix(prefix.size());
        int number = 0;
        auto [rest, failed] = std::from_chars(line.data(), line.data() + line.size(), number);
        FUZZ_CHECK(failed == std::errc());
        FUZZ_CHECK(std::string_view(rest, line.data() + line.size() - rest).starts_with(": "));
        numbers.push_back(number);
    }
    return numbers;
}

bool sameReading(const SettingsReading& a, const SettingsReading& b) {
    return a.error == b.error &&
           std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                      [](const SettingsLine& x, const SettingsLine& y) {
                          return x.field == y.field && x.value == y.value;
                      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SettingsReading reading = readSettingsText(text, fileName);

    // Each line that says something is taken or refused, in order.
    const std::vector<std::pair<int, std::string_view>> lines = settingLines(text);
    const std::vector<int> refused = refusedLines(reading.error);
    FUZZ_CHECK(std::is_sorted(refused.begin(), refused.end()));
    FUZZ_CHECK(std::adjacent_find(refused.begin(), refused.end()) == refused.end());
    FUZZ_CHECK(refused.size() + reading.lines.size() == lines.size());
    std::size_t taken = 0;
    for (const auto& [number, line] : lines) {
        if (std::binary_search(refused.begin(), refused.end(), number)) {
            continue;
        }
        FUZZ_CHECK(taken < reading.lines.size());
        const SettingsLine& setting = reading.lines[taken++];
        const std::size_t equals = line.find('=');
        FUZZ_CHECK(equals != std::string_view::npos);
        FUZZ_CHECK(withoutBlanks(line.substr(0, equals)) == setting.field->name);
        FUZZ_CHECK(withoutBlanks(line.substr(equals + 1)) == setting.value);
        FUZZ_CHECK(!setByBridge(*setting.field));
        FUZZ_CHECK(setting.field->check(setting.value).empty());
    }
    for (std::size_t i = 0; i < reading.lines.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(reading.lines[i].field != reading.lines[j].field);
        }
    }

    // A local caller from a DOOR.SYS without a location, so the settings'
    // location stands.
    CallerDrop drop;
    drop.format = DropFormat::doorSys;
    drop.handle = "Caller";
    drop.secondsLeft = 600;
    const NodeRecords records = bridgeRecords(drop, reading.lines, "/bbs/work");
    for (const SettingsLine& setting : reading.lines) {
        NodeRecords alone{};
        setting.field->store(alone, setting.value);
        FUZZ_CHECK(setting.field->show(records) == setting.field->show(alone));
    }

    // The same file with every line ended by CR LF instead of LF.
    const auto [lf, crLf] = bothLineEndings(text);
    FUZZ_CHECK(sameReading(readSettingsText(lf, fileName), readSettingsText(crLf, fileName)));
    return 0;
}
