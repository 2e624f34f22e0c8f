// The sysop's settings file of the bridge: the defaults for a node's CONFIG
// and SXDOOR records, as NAME=VALUE lines with kzd-dezi-node's field names
// and value rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/node_fields.h"

// A field and the value a line of the settings file gives it.
struct SettingsLine {
    const NodeField* field;
    std::string value;
};

struct SettingsReading {
    std::vector<SettingsLine> lines;
    std::string error;  // one line of text per bad line, each naming it
};

// Reads a settings file through the one NAME=VALUE line reader
// (readSettingLines). Blank lines and lines starting with # are skipped;
// blanks around the name and the value are not part of them. A field that
// the bridge sets itself (from the drop file or for the caller's line) is
// refused, except the location, which stands where a drop file has none.
SettingsReading readSettingsText(std::string_view text, std::string_view fileName);

// True for the fields a settings file may not give (see readSettingsText).
bool setByBridge(const NodeField& field);
