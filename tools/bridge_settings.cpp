#include "tools/bridge_settings.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/setting_lines.h"
#include "tools/bridge_command.h"
#include "tools/command_line.h"
#include "tools/quoted_bytes.h"

namespace {

// The fields the bridge sets for every caller, so that a settings file
// naming one would only mislead: the caller's line on COM1 at its standard
// resources, the drop file's folder, and what every drop file tells.
constexpr std::string_view bridgeFields[] = {
    "dropFileDir",   "comPort",     "portIrq",  "portVectorText", "portBaseText", "handle",
    "securityLevel", "secondsLeft", "graphics", "localMode",      "baudRate",
};

}  // namespace

bool setByBridge(const NodeField& field) {
    return std::find(std::begin(bridgeFields), std::end(bridgeFields), field.name) !=
           std::end(bridgeFields);
}

SettingsReading readSettingsText(std::string_view text, std::string_view fileName) {
    SettingsReading reading;
    std::vector<int> lineOfField(nodeFields().size(), 0);
    reading.error = readSettingLines(text, fileName, [&](const SettingLine& line) -> std::string {
        const std::string& name = line.name;
        const std::string& value = line.value;
        // Only a line that names a field of the node's records is quoted (a
        // value for it): the file may be another file than a settings file,
        // and the message may reach the BBS's caller.
        const NodeField* field = findNodeField(name);
        if (!field) {
            std::vector<std::string> names;
            for (const NodeField& candidate : nodeFields()) {
                names.push_back(candidate.name);
            }
            std::optional<std::string> meant = meantName(name, names);
            return meant ? "unknown field " + quotedBytes(name) + " (did you mean " + *meant + "?)"
                         : "the name before \"=\" is no field of the node's records (" +
                               std::string(bridgeName) + " --help lists them)";
        }
        if (setByBridge(*field)) {
            return name +
                   " is set by the bridge, from the drop file or for the caller's line on COM1";
        }
        int& earlier = lineOfField[static_cast<std::size_t>(field - nodeFields().data())];
        if (earlier != 0) {
            return name + " is set on line " + std::to_string(earlier) + " already";
        }
        if (std::string problem = field->check(value); !problem.empty()) {
            return name + "=" + quotedBytes(value) + " " + problem;
        }
        earlier = line.number;
        reading.lines.push_back({field, value});
        return {};
    });
    return reading;
}
