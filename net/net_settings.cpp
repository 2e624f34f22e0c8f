// Addresses and the settings file.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "common/setting_lines.h"
#include "net/net.h"
#include "net/net_files.h"
#include "net/packet.h"
#include "platform/host/cp437.h"

namespace {

// Decimal digits only, 0-65535.
std::optional<std::uint16_t> addressPart(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

constexpr std::size_t bbsNameLimit = 30;
constexpr std::size_t echoTagLimit = 50;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The BBS's name in code page 437, from the file's UTF-8 (ASCII is both).
std::string checkBbsName(const std::string& value, Text& bbs) {
    if (value.empty()) {
        return "bbs is empty";
    }
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        return "bbs has a control character";
    }
    std::optional<std::string> bytes = cp437::fromUtf8(value);
    if (!bytes) {
        return "bbs has a character that code page 437 has not, or is not UTF-8";
    }
    if (std::any_of(bytes->begin(), bytes->end(),
                    [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        return "bbs has a character whose code page 437 byte is a control byte";
    }
    if (bytes->size() > bbsNameLimit) {
        return "bbs is " + std::to_string(bytes->size()) + " characters long; at most " +
               std::to_string(bbsNameLimit);
    }
    bbs = Text(*bytes);
    return {};
}

// An echo tag: printable ASCII without blanks, as tossers take tags.
std::string checkEchoTag(const std::string& value) {
    if (value.empty()) {
        return "echo is empty";
    }
    if (value.size() > echoTagLimit) {
        return "echo is longer than " + std::to_string(echoTagLimit) + " characters";
    }
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
        return "echo may hold only printable ASCII characters and no blanks";
    }
    return {};
}

std::string checkPassword(const std::string& value) {
    if (value.size() > packetPasswordSize) {
        return "password is longer than the packet's " + std::to_string(packetPasswordSize) +
               " characters";
    }
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; })) {
        return "password may hold only printable ASCII characters and no blanks";
    }
    return {};
}

// The readers of the settings' values, one for each: each puts the value
// into `settings` and gives back what is wrong with it, or nothing.
std::string readAddress(const std::string& value, NetSettings& settings) {
    std::optional<FtnAddress> address = parseFtnAddress(value);
    if (!address) {
        return "address is no FTN address zone:net/node.point";
    }
    settings.address = *address;
    return {};
}

std::string readUplink(const std::string& value, NetSettings& settings) {
    std::optional<FtnAddress> address = parseFtnAddress(value);
    if (!address) {
        return "uplink is no FTN address zone:net/node.point";
    }
    settings.uplink = *address;
    return {};
}

std::string readPassword(const std::string& value, NetSettings& settings) {
    settings.password = value;
    return checkPassword(value);
}

std::string readEcho(const std::string& value, NetSettings& settings) {
    settings.echo = value;
    return checkEchoTag(value);
}

std::string readOutbound(const std::string& value, NetSettings& settings) {
    settings.outbound = value;
    return value.empty() ? "outbound names no folder" : "";
}

std::string readInbound(const std::string& value, NetSettings& settings) {
    settings.inbound = value;
    return value.empty() ? "inbound names no folder" : "";
}

std::string readBbs(const std::string& value, NetSettings& settings) {
    return checkBbsName(value, settings.bbs);
}

// Addresses apart by blanks or commas, each added to the blocked ones; the
// first that is no address ends the reading.
std::string readBlocked(const std::string& value, NetSettings& settings) {
    std::string list = value;
    std::replace(list.begin(), list.end(), ',', ' ');
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t start = list.find_first_not_of(" \t", at);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(list.find_first_of(" \t", start), list.size());
        const std::string item = list.substr(start, end - start);
        std::optional<FtnAddress> address = parseFtnAddress(item);
        if (!address) {
            return "blocked: \"" + item + "\" is no FTN address zone:net/node.point";
        }
        settings.blocked.push_back(*address);
        at = end;
    }
    return {};
}

// One setting of the file: its name, whether the file must hold it, whether
// it may be given on more lines than one, and the reader of its value.
struct NetSettingField {
    const char* name;
    bool required;
    bool repeatable;
    std::string (*read)(const std::string& value, NetSettings& settings);
};

constexpr NetSettingField netSettingFields[] = {{"address", true, false, readAddress},
                                                {"uplink", true, false, readUplink},
                                                {"password", false, false, readPassword},
                                                {"echo", false, false, readEcho},
                                                {"outbound", true, false, readOutbound},
                                                {"inbound", true, false, readInbound},
                                                {"bbs", true, false, readBbs},
                                                {"blocked", false, true, readBlocked}};
constexpr std::size_t netSettingFieldCount = std::size(netSettingFields);

// The field `name` names, ignoring case; netSettingFieldCount when none does.
std::size_t netSettingFieldIndex(const std::string& name) {
    for (std::size_t index = 0; index < netSettingFieldCount; ++index) {
        if (sameIgnoringCase(netSettingFields[index].name, name)) {
            return index;
        }
    }
    return netSettingFieldCount;
}

// A line for each setting the file must hold and does not.
std::string missingSettingsError(const std::array<int, netSettingFieldCount>& setOnLine) {
    std::string error;
    for (std::size_t index = 0; index < netSettingFieldCount; ++index) {
        const NetSettingField& field = netSettingFields[index];
        if (field.required && setOnLine[index] == 0) {
            error += std::string(netSettingsFileName) + ": " + field.name + " is not set (" +
                     field.name + "=...)\n";
        }
    }
    return error;
}

// The point's own address and its uplink, each right, wrong together: the
// address no point, or the point its own uplink.
std::string addressesError(const NetSettings& settings) {
    if (settings.address.point == 0) {
        return std::string(netSettingsFileName) +
               ": address must be a point of the BBS's system (zone:net/node.point)\n";
    }
    if (settings.address == settings.uplink) {
        return std::string(netSettingsFileName) + ": address and uplink are the same\n";
    }
    return {};
}

}  // namespace

std::optional<FtnAddress> parseFtnAddress(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::size_t slash = text.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
        return std::nullopt;
    }
    const std::size_t dot = text.find('.', slash);
    const std::string_view nodeText = text.substr(
        slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
    std::optional<std::uint16_t> zone = addressPart(text.substr(0, colon));
    std::optional<std::uint16_t> net = addressPart(text.substr(colon + 1, slash - colon - 1));
    std::optional<std::uint16_t> node = addressPart(nodeText);
    std::optional<std::uint16_t> point = dot == std::string_view::npos
                                             ? std::optional<std::uint16_t>(0)
                                             : addressPart(text.substr(dot + 1));
    if (!zone || !net || !node || !point || *zone == 0) {
        return std::nullopt;
    }
    return FtnAddress{*zone, *net, *node, *point};
}

std::string ftnAddressText(const FtnAddress& address) {
    std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                       std::to_string(address.node);
    if (address.point != 0) {
        text += "." + std::to_string(address.point);
    }
    return text;
}

bool isBlocked(const NetSettings& settings, const FtnAddress& from) {
    return std::any_of(settings.blocked.begin(), settings.blocked.end(),
                       [&](const FtnAddress& blocked) {
                           FtnAddress node = from;
                           node.point = 0;
                           return blocked == from || (blocked.point == 0 && blocked == node);
                       });
}

NetSettingsReading readNetSettingsText(std::string_view text) {
    NetSettingsReading reading;
    reading.present = true;
    NetSettings settings;
    // The line each setting was given on, 0 while it is not.
    std::array<int, netSettingFieldCount> setOnLine{};
    reading.error =
        readSettingLines(text, netSettingsFileName, [&](const SettingLine& line) -> std::string {
            const std::size_t index = netSettingFieldIndex(line.name);
            if (index == netSettingFieldCount) {
                return "the name before \"=\" is no setting of the network (address, uplink, "
                       "password, echo, outbound, inbound, bbs, blocked)";
            }
            const NetSettingField& field = netSettingFields[index];
            if (setOnLine[index] != 0 && !field.repeatable) {
                return std::string(field.name) + " is set on line " +
                       std::to_string(setOnLine[index]) + " already";
            }
            std::string problem = field.read(line.value, settings);
            setOnLine[index] = line.number;
            return problem;
        });
    reading.error += missingSettingsError(setOnLine);
    if (reading.error.empty()) {
        reading.error = addressesError(settings);
    }
    if (reading.error.empty()) {
        reading.settings = std::move(settings);
    }
    return reading;
}

NetSettingsReading readNetSettings() {
    NetSettingsReading reading;
    FileRead file = readSmallFile(netSettingsFileName, netSettingsFileLimit);
    if (file.error == ENOENT) {
        return reading;
    }
    if (file.error != 0) {
        reading.present = true;
        reading.error = std::string(netSettingsFileName) + ": " + file.problem + "\n";
        return reading;
    }
    return readNetSettingsText(file.bytes);
}
