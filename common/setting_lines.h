// The lines of the sysops' NAME=VALUE settings files (the bridge's and the
// network's): the file's lines as text, and each setting with its line number,
// so that every reader reports a bad line by the number the sysop's editor
// shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The text without the blanks and tabs at either end.
std::string_view trimmed(std::string_view text);

// The lines of a text file: each ends at LF, a CR before it taken off; a
// last line without LF counts when it holds anything.
std::vector<std::string_view> splitLines(std::string_view text);

struct SettingLine {
    int number = 0;  // 1 for the file's first line
    std::string name;
    std::string value;
};

// "FILE line N: ", the start of every message about a settings line.
std::string settingLineWhere(std::string_view fileName, int number);

// Reads NAME=VALUE lines and gives each to `take` in order. Blank lines and
// lines starting with # are skipped; blanks around the name and the value are
// not part of them. `take` returns what is wrong with its line, or empty; a
// line without "=" is reported here and not given to it, its text not quoted,
// as the file may be another file than a settings file. The result is every
// report in line order, one line each, each starting with settingLineWhere.
std::string readSettingLines(std::string_view text, std::string_view fileName,
                             const std::function<std::string(const SettingLine&)>& take);
