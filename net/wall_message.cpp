#include "net/wall_message.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/version.h"

namespace {

constexpr char kludgeMark = '\x01';
constexpr char lineEnd = '\r';
constexpr std::size_t whoHandleWidth = 11;
constexpr std::size_t whoBbsWidth = 13;
constexpr std::string_view anonymousName = "Anonymous";
constexpr std::string_view kludgeForm = "1";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The end of the token that starts with the "@" at `start`, as the colour
// output reads tokens: up to and with the next "@" or blank, or the end.
std::size_t tokenEnd(std::string_view text, std::size_t start) {
    std::size_t i = start + 1;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '@' || c == ' ') {
            break;
        }
    }
    return i;
}

// Whether the token clears the screen when shown: "@CLS@" once upper-cased
// and its format (from ":A" or ":B") dropped.
bool isClearToken(std::string_view token) {
    std::string upperToken;
    for (char c : token) {
        upperToken += upper(c);
    }
    std::string_view t = upperToken;
    if (t.find(":A") != std::string_view::npos || t.find(":B") != std::string_view::npos) {
        std::string name(t.substr(0, t.find(':')));
        name += std::string(static_cast<std::size_t>(std::count(t.begin(), t.end(), ':')), '@');
        return name == "@CLS@";
    }
    return t == "@CLS@";
}

// Bytes that would break a message's line or a packet's string: shown as
// blanks.
std::string safeInMessage(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        if (isControl(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    return safe;
}

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// FTS-0001's "DD Mon YY  HH:MM:SS".
std::string messageDate(const DateTime& now) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", unsigned{now.day},
                  monthNames[(now.month >= 1 && now.month <= 12 ? now.month : 1) - 1],
                  static_cast<unsigned>(now.year % 100), unsigned{now.hour}, unsigned{now.minute},
                  unsigned{now.second});
    return text;
}

std::vector<std::string_view> messageLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(lineEnd, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // A line feed after the CR, as some programs add it.
        if (!line.empty() && line.front() == '\n') {
            line.remove_prefix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// DD/MM/YYYY and HH:MM, in their ranges.
bool isWallDate(std::string_view date) {
    if (date.size() != 10 || date[2] != '/' || date[5] != '/' || !allDigits(date.substr(0, 2)) ||
        !allDigits(date.substr(3, 2)) || !allDigits(date.substr(6))) {
        return false;
    }
    const int day = (date[0] - '0') * 10 + (date[1] - '0');
    const int month = (date[3] - '0') * 10 + (date[4] - '0');
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool isWallTime(std::string_view time) {
    if (time.size() != 5 || time[2] != ':' || !allDigits(time.substr(0, 2)) ||
        !allDigits(time.substr(3))) {
        return false;
    }
    return (time[0] - '0') * 10 + (time[1] - '0') < 24 &&
           (time[3] - '0') * 10 + (time[4] - '0') < 60;
}

// "n:BYTES" at `at`, n at most kludgeFieldLimit; moves `at` past it.
bool takeCounted(std::string_view text, std::size_t& at, std::string& field) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string_view::npos || colon == at || colon - at > 2 ||
        !allDigits(text.substr(at, colon - at))) {
        return false;
    }
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    if (length > kludgeFieldLimit || text.size() - colon - 1 < length) {
        return false;
    }
    field = std::string(text.substr(colon + 1, length));
    at = colon + 1 + length;
    return true;
}

struct WallKludge {
    bool anonymous = false;
    std::string date, time, handle, bbs;
};

std::optional<WallKludge> parseWallKludge(std::string_view body) {
    // body: what follows "KZDWALL:"
    if (body.size() < 1 || body[0] != ' ') {
        return std::nullopt;
    }
    std::size_t at = 1;
    auto word = [&](std::string& out) {
        const std::size_t end = body.find(' ', at);
        if (end == std::string_view::npos) {
            return false;
        }
        out = std::string(body.substr(at, end - at));
        at = end + 1;
        return true;
    };
    std::string form, sign;
    WallKludge kludge;
    if (!word(form) || form != kludgeForm || !word(sign) || (sign != "S" && sign != "A") ||
        !word(kludge.date) || !word(kludge.time) || !takeCounted(body, at, kludge.handle) ||
        at >= body.size() || body[at] != ' ' || !takeCounted(body, ++at, kludge.bbs)) {
        return std::nullopt;
    }
    kludge.anonymous = sign == "A";
    return kludge;
}

}  // namespace

Text cleanIncomingText(std::string_view bytes, std::size_t limit) {
    std::string kept;
    for (char c : bytes) {
        if (!isControl(static_cast<unsigned char>(c))) {
            kept += c;
        }
    }
    if (kept.size() > limit) {
        kept.resize(limit);
    }
    // Tokens are read from the left as the colour output reads them; a
    // clear token taken out leaves the tokens before and after it as they
    // were, so no new one can form.
    std::string clean;
    std::size_t i = 0;
    while (i < kept.size()) {
        const bool last = i + 1 == kept.size();
        if (kept[i] == '@' && !last && upper(kept[i + 1]) == 'X') {
            const std::size_t end = std::min(i + 4, kept.size());
            clean.append(kept, i, end - i);
            i = end;
        } else if (kept[i] == '@' && !last) {
            const std::size_t end = tokenEnd(kept, i);
            if (!isClearToken(std::string_view(kept).substr(i, end - i))) {
                clean.append(kept, i, end - i);
            }
            i = end;
        } else {
            clean += kept[i++];
        }
    }
    return Text(clean);
}

Text incomingWhoLine(const IncomingLine& line) {
    const Text end = " @X08Date: @X07" + line.date + "  @X08Time: @X07" + line.time;
    if (line.anonymous) {
        return "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous    " + end;
    }
    return "  @X08Handle: @X07" +
           padRight(cleanIncomingText(line.handle.view(), whoHandleWidth),
                    static_cast<int>(whoHandleWidth)) +
           "  @X08Location:@X07 " +
           padRight(cleanIncomingText(line.bbs.view(), whoBbsWidth),
                    static_cast<int>(whoBbsWidth)) +
           end;
}

PackedMessage wallMessage(const NetSettings& settings, const OutgoingLine& line,
                          std::uint32_t serial, const DateTime& now) {
    char serialText[9];
    std::snprintf(serialText, sizeof serialText, "%08x", static_cast<unsigned>(serial));
    const std::string address = ftnAddressText(settings.address);
    const std::string bbs =
        withoutTrailingBlanks(safeInMessage(settings.bbs.view().substr(0, kludgeFieldLimit)));
    const std::string handle =
        line.anonymous
            ? std::string()
            : withoutTrailingBlanks(safeInMessage(line.handle.view().substr(0, kludgeFieldLimit)));
    const std::string kludge =
        std::string(1, kludgeMark) + std::string(wallKludgeName) + " " + std::string(kludgeForm) +
        " " + (line.anonymous ? "A" : "S") + " " + safeInMessage(line.date.view().substr(0, 10)) +
        " " + safeInMessage(line.time.view().substr(0, 5)) + " " + std::to_string(handle.size()) +
        ":" + handle + " " + std::to_string(bbs.size()) + ":" + bbs;

    PackedMessage message;
    message.fromNet = settings.address.net;
    message.fromNode = settings.address.node;
    message.toNet = settings.uplink.net;
    message.toNode = settings.uplink.node;
    message.dateTime = messageDate(now);
    message.toName = "All";
    message.fromName = line.anonymous ? std::string(anonymousName) : handle;
    if (message.fromName.empty()) {
        message.fromName = std::string(anonymousName);
    }
    message.subject = "Wall line";
    std::string text;
    auto addLine = [&](const std::string& one) { text += one + lineEnd; };
    addLine("AREA:" + settings.echo);
    addLine(std::string(1, kludgeMark) + "MSGID: " + address + " " + serialText);
    addLine(std::string(1, kludgeMark) + "PID: kzd-dezi " + std::string(kzdVersion));
    addLine(std::string(1, kludgeMark) + "CHRS: CP437 2");
    addLine(kludge);
    addLine(safeInMessage(line.text.view()));
    addLine("--- kzd-dezi " + std::string(kzdVersion));
    addLine(" * Origin: " + bbs + " (" + address + ")");
    message.text = text;
    return message;
}

std::string messageId(const PackedMessage& message) {
    for (std::string_view line : messageLines(message.text)) {
        constexpr std::string_view prefix = "\x01MSGID: ";
        if (!line.starts_with(prefix)) {
            continue;
        }
        line.remove_prefix(prefix.size());
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            return {};
        }
        std::string_view address = line.substr(0, blank);
        address = address.substr(0, address.find('@'));
        std::string serial(line.substr(blank + 1));
        serial = withoutTrailingBlanks(serial);
        for (char& c : serial) {
            c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return std::string(address) + " " + serial;
    }
    return {};
}

std::variant<IncomingLine, Refusal> readWallMessage(const NetSettings& settings,
                                                    const PackedMessage& message) {
    const std::vector<std::string_view> lines = messageLines(message.text);
    std::size_t at = 0;
    // Kludges may come before the AREA line too (a tosser's own).
    while (at < lines.size() && !lines[at].empty() && lines[at][0] == kludgeMark) {
        ++at;
    }
    if (at == lines.size() || !lines[at].starts_with("AREA:")) {
        return Refusal{"not echomail (no AREA line)"};
    }
    std::string_view area = lines[at].substr(5);
    while (!area.empty() && area.back() == ' ') {
        area.remove_suffix(1);
    }
    if (!sameIgnoringCase(area, settings.echo)) {
        return Refusal{"of the echo " + std::string(area) + ", not " + settings.echo};
    }
    ++at;
    std::optional<WallKludge> kludge;
    bool kludgeSeen = false;
    for (; at < lines.size() && !lines[at].empty() && lines[at][0] == kludgeMark; ++at) {
        std::string_view kludgeLine = lines[at].substr(1);
        if (kludgeLine.starts_with(wallKludgeName)) {
            kludgeSeen = true;
            if (lines[at].size() <= wallKludgeLimit) {
                kludge = parseWallKludge(kludgeLine.substr(wallKludgeName.size()));
            }
        }
    }
    if (!kludgeSeen) {
        return Refusal{"without the door's kludge: no wall line"};
    }
    if (!kludge) {
        return Refusal{"with a door's kludge that cannot be read"};
    }
    if (!isWallDate(kludge->date) || !isWallTime(kludge->time)) {
        return Refusal{"with a date or time in the door's kludge that is none"};
    }
    const std::string id = messageId(message);
    if (id.empty()) {
        return Refusal{"without a MSGID"};
    }
    std::optional<FtnAddress> from = parseFtnAddress(id.substr(0, id.find(' ')));
    if (!from) {
        return Refusal{"with a MSGID whose address cannot be read"};
    }
    if (*from == settings.address) {
        return Refusal{"from this BBS's door"};
    }
    if (isBlocked(settings, *from)) {
        return Refusal{"from " + ftnAddressText(*from) + ", which is blocked"};
    }
    if (at == lines.size()) {
        return Refusal{"without a text"};
    }
    IncomingLine line;
    line.text = cleanIncomingText(lines[at]);
    if (line.text.empty()) {
        return Refusal{"with an empty text"};
    }
    line.anonymous = kludge->anonymous;
    if (!line.anonymous) {
        line.handle = cleanIncomingText(kludge->handle, kludgeFieldLimit);
    }
    line.bbs = cleanIncomingText(kludge->bbs, kludgeFieldLimit);
    line.from = *from;
    line.msgid = id;
    line.date = Text(kludge->date);
    line.time = Text(kludge->time);
    return line;
}
