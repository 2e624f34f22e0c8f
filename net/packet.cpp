#include "net/packet.h"

#include <algorithm>

#include "common/version.h"

namespace {

constexpr std::uint16_t packetType = 2;
constexpr std::uint16_t messageType = 2;
// Bit 0 of the capability word: the packet is of type 2+.
constexpr std::uint16_t capabilityType2Plus = 0x0001;
// The product code the FTSC keeps for programs that have none of their own.
constexpr std::uint8_t productCodeLow = 0xFE;
constexpr std::uint16_t netOfAPointsBossUnknown = 0xFFFF;

constexpr std::size_t messageHeaderSize = 14;
constexpr std::size_t dateTimeSize = 20;
constexpr std::size_t nameFieldSize = 36;
constexpr std::size_t subjectFieldSize = 72;

void putWord(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void appendWord(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

std::uint16_t word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// A version part as a byte: "1.0" gives 1 and 0.
std::uint8_t versionPart(std::size_t index) {
    std::string_view version = kzdVersion;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t dot = version.find('.');
        version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    }
    unsigned value = 0;
    for (char c : version) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

std::string nulEnded(std::string_view text, std::size_t fieldSize) {
    std::string field(text.substr(0, fieldSize - 1));
    std::replace(field.begin(), field.end(), '\0', ' ');
    field += '\0';
    return field;
}

// The NUL-ended string at `at` of at most `fieldSize` bytes with its NUL;
// nothing when no NUL comes within them.
std::optional<std::string> takeNulEnded(std::string_view bytes, std::size_t& at,
                                        std::size_t fieldSize) {
    const std::string_view rest = bytes.substr(at, fieldSize);
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
        return std::nullopt;
    }
    at += nul + 1;
    return std::string(rest.substr(0, nul));
}

}  // namespace

std::string packetHeaderBytes(const PacketHeader& header) {
    std::string bytes(packetHeaderSize, '\0');
    putWord(bytes, 0, header.from.node);
    putWord(bytes, 2, header.to.node);
    putWord(bytes, 4, header.year);
    putWord(bytes, 6, static_cast<std::uint16_t>(header.month - 1));
    putWord(bytes, 8, header.day);
    putWord(bytes, 10, header.hour);
    putWord(bytes, 12, header.minute);
    putWord(bytes, 14, header.second);
    putWord(bytes, 16, 0);  // baud
    putWord(bytes, 18, packetType);
    putWord(bytes, 20, header.from.net);
    putWord(bytes, 22, header.to.net);
    bytes[24] = static_cast<char>(productCodeLow);
    bytes[25] = static_cast<char>(versionPart(0));
    std::copy_n(header.password.begin(), std::min(header.password.size(), packetPasswordSize),
                bytes.begin() + 26);
    putWord(bytes, 34, header.from.zone);
    putWord(bytes, 36, header.to.zone);
    putWord(bytes, 38, 0);  // auxNet: the net field holds the real net
    putWord(bytes, 40, static_cast<std::uint16_t>(capabilityType2Plus << 8));
    bytes[42] = 0;  // product code, high byte
    bytes[43] = static_cast<char>(versionPart(1));
    putWord(bytes, 44, capabilityType2Plus);
    putWord(bytes, 46, header.from.zone);
    putWord(bytes, 48, header.to.zone);
    putWord(bytes, 50, header.from.point);
    putWord(bytes, 52, header.to.point);
    return bytes;  // product data 54-57: none
}

std::string packedMessageBytes(const PackedMessage& message) {
    std::string bytes;
    appendWord(bytes, messageType);
    appendWord(bytes, message.fromNode);
    appendWord(bytes, message.toNode);
    appendWord(bytes, message.fromNet);
    appendWord(bytes, message.toNet);
    appendWord(bytes, message.attribute);
    appendWord(bytes, message.cost);
    std::string dateTime(message.dateTime.substr(0, dateTimeSize - 1));
    dateTime.resize(dateTimeSize, '\0');
    bytes += dateTime;
    bytes += nulEnded(message.toName, nameFieldSize);
    bytes += nulEnded(message.fromName, nameFieldSize);
    bytes += nulEnded(message.subject, subjectFieldSize);
    std::string text = message.text;
    std::replace(text.begin(), text.end(), '\0', ' ');
    bytes += text;
    bytes += '\0';
    return bytes;
}

MessagesReading readPackedMessages(std::string_view bytes, bool endMarker) {
    MessagesReading reading;
    std::size_t at = 0;
    for (int number = 1;; ++number) {
        const std::string which = "message " + std::to_string(number);
        if (at == bytes.size()) {
            if (endMarker) {
                reading.damage = "the packet ends without its end mark after " +
                                 std::to_string(number - 1) + " messages";
            }
            return reading;
        }
        if (bytes.size() - at < 2) {
            reading.damage = which + " is cut off in its type";
            return reading;
        }
        const std::uint16_t type = word(bytes, at);
        if (type == 0 && endMarker) {
            return reading;
        }
        if (type != messageType) {
            reading.damage = which + " is of type " + std::to_string(type) + ", not 2";
            return reading;
        }
        if (bytes.size() - at < messageHeaderSize + dateTimeSize) {
            reading.damage = which + " is cut off in its header";
            return reading;
        }
        PackedMessage message;
        message.fromNode = word(bytes, at + 2);
        message.toNode = word(bytes, at + 4);
        message.fromNet = word(bytes, at + 6);
        message.toNet = word(bytes, at + 8);
        message.attribute = word(bytes, at + 10);
        message.cost = word(bytes, at + 12);
        const std::string_view dateTime = bytes.substr(at + messageHeaderSize, dateTimeSize);
        message.dateTime = std::string(dateTime.substr(0, dateTime.find('\0')));
        at += messageHeaderSize + dateTimeSize;
        std::optional<std::string> to = takeNulEnded(bytes, at, nameFieldSize);
        std::optional<std::string> from = to ? takeNulEnded(bytes, at, nameFieldSize) : to;
        std::optional<std::string> subject =
            from ? takeNulEnded(bytes, at, subjectFieldSize) : from;
        if (!subject) {
            reading.damage = which + " has a name or subject without its NUL";
            return reading;
        }
        const std::size_t nul = bytes.find('\0', at);
        if (nul == std::string_view::npos) {
            reading.damage = which + " is cut off in its text (no NUL ends it)";
            return reading;
        }
        message.toName = std::move(*to);
        message.fromName = std::move(*from);
        message.subject = std::move(*subject);
        message.text = std::string(bytes.substr(at, nul - at));
        at = nul + 1;
        reading.messages.push_back(std::move(message));
    }
}

PacketReading readPacket(std::string_view bytes) {
    PacketReading reading;
    if (bytes.size() < packetHeaderSize) {
        reading.damage = "the packet header is cut off (" + std::to_string(bytes.size()) +
                         " bytes of " + std::to_string(packetHeaderSize) + ")";
        return reading;
    }
    if (word(bytes, 18) != packetType) {
        reading.damage = "the packet is of type " + std::to_string(word(bytes, 18)) + ", not 2";
        return reading;
    }
    PacketHeader header;
    header.from.node = word(bytes, 0);
    header.to.node = word(bytes, 2);
    header.year = word(bytes, 4);
    header.month = static_cast<std::uint8_t>(word(bytes, 6) % 12 + 1);
    header.day = static_cast<std::uint8_t>(word(bytes, 8));
    header.hour = static_cast<std::uint8_t>(word(bytes, 10));
    header.minute = static_cast<std::uint8_t>(word(bytes, 12));
    header.second = static_cast<std::uint8_t>(word(bytes, 14));
    header.from.net = word(bytes, 20);
    header.to.net = word(bytes, 22);
    const std::string_view password = bytes.substr(26, packetPasswordSize);
    header.password = std::string(password.substr(0, password.find('\0')));
    const std::uint16_t capabilityCopy = word(bytes, 40);
    const std::uint16_t capability = word(bytes, 44);
    const bool type2Plus =
        (capability & capabilityType2Plus) != 0 &&
        capabilityCopy == static_cast<std::uint16_t>(capability >> 8 | capability << 8);
    header.type2Plus = type2Plus;
    if (type2Plus) {
        header.from.zone = word(bytes, 46);
        header.to.zone = word(bytes, 48);
        header.from.point = word(bytes, 50);
        header.to.point = word(bytes, 52);
        if (header.from.point != 0 && header.from.net == netOfAPointsBossUnknown) {
            header.from.net = word(bytes, 38);
        }
    } else {
        header.from.zone = word(bytes, 34);
        header.to.zone = word(bytes, 36);
    }
    reading.header = header;
    MessagesReading messages = readPackedMessages(bytes.substr(packetHeaderSize), true);
    reading.messages = std::move(messages.messages);
    reading.damage = std::move(messages.damage);
    return reading;
}
