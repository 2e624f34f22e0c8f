#include "common/setting_lines.h"

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string settingLineWhere(std::string_view fileName, int number) {
    return std::string(fileName) + " line " + std::to_string(number) + ": ";
}

std::string readSettingLines(std::string_view text, std::string_view fileName,
                             const std::function<std::string(const SettingLine&)>& take) {
    std::string report;
    std::vector<std::string_view> lines = splitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int number = static_cast<int>(i + 1);
        std::string_view line = trimmed(lines[i]);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::size_t equals = line.find('=');
        std::string problem = equals == std::string_view::npos
                                  ? std::string("no NAME=VALUE (the line has no \"=\")")
                                  : take({number, std::string(trimmed(line.substr(0, equals))),
                                          std::string(trimmed(line.substr(equals + 1)))});
        if (!problem.empty()) {
            report += settingLineWhere(fileName, number) + problem + "\n";
        }
    }
    return report;
}
