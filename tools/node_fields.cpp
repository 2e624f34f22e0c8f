#include "tools/node_fields.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

template <class T>
struct IsRecordString : std::false_type {};
template <std::size_t Capacity>
struct IsRecordString<RecordString<Capacity>> : std::true_type {
    static constexpr std::size_t capacity = Capacity;
};

// A finite real number in decimal or exponent notation.
std::optional<double> parseReal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> parseBool(std::string_view text) {
    for (std::string_view word : {"true", "yes", "1"}) {
        if (sameIgnoringCase(text, word)) {
            return true;
        }
    }
    for (std::string_view word : {"false", "no", "0"}) {
        if (sameIgnoringCase(text, word)) {
            return false;
        }
    }
    return std::nullopt;
}

// The shortest decimal text that reads back to exactly this double.
std::string realText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

const unsigned char* recordBytes(const NodeRecords& records, RecordKind record) {
    return record == RecordKind::config ? reinterpret_cast<const unsigned char*>(&records.config)
                                        : reinterpret_cast<const unsigned char*>(&records.drop);
}

unsigned char* recordBytes(NodeRecords& records, RecordKind record) {
    return const_cast<unsigned char*>(
        recordBytes(static_cast<const NodeRecords&>(records), record));
}

// Where a member of type Member sits in one of the records. The records are
// packed, so most numbers sit off their alignment: a field is copied in and
// out byte by byte, never reached through a reference.
template <class Member>
struct FieldPlace {
    static_assert(std::is_trivially_copyable_v<Member>);

    RecordKind record;
    std::size_t offset;

    Member load(const NodeRecords& records) const {
        Member member;
        std::memcpy(&member, recordBytes(records, record) + offset, sizeof member);
        return member;
    }
    void save(NodeRecords& records, const Member& member) const {
        std::memcpy(recordBytes(records, record) + offset, &member, sizeof member);
    }
};

template <class Member>
NodeField makeField(std::string name, FieldPlace<Member> place) {
    NodeField field;
    field.name = std::move(name);
    field.record = place.record;

    if constexpr (IsRecordString<Member>::value) {
        constexpr std::size_t capacity = IsRecordString<Member>::capacity;
        field.valueDescription = "text, up to " + std::to_string(capacity) + " characters";
        field.check = [](std::string_view value) -> std::string {
            if (value.size() > capacity) {
                return "is " + std::to_string(value.size()) + " characters long; the field holds " +
                       std::to_string(capacity);
            }
            return {};
        };
        field.store = [place](NodeRecords& records, std::string_view value) {
            Member member = place.load(records);
            member.set(Text(value));
            place.save(records, member);
        };
        field.show = [place](const NodeRecords& records) {
            Member member = place.load(records);
            std::string text = quotedBytes(member.text().view());
            if (member.length > capacity) {
                text += " (length byte " + std::to_string(member.length) + ", room for " +
                        std::to_string(capacity) + ")";
            }
            return text;
        };
    } else if constexpr (std::is_same_v<Member, RecordBool>) {
        field.valueDescription = "true/false, yes/no or 1/0";
        field.check = [](std::string_view value) -> std::string {
            return parseBool(value) ? std::string() : "is not true/false, yes/no or 1/0";
        };
        field.store = [place](NodeRecords& records, std::string_view value) {
            Member member = place.load(records);
            member = *parseBool(value);
            place.save(records, member);
        };
        field.show = [place](const NodeRecords& records) {
            Member member = place.load(records);
            std::string text = member ? "true" : "false";
            if (member.raw > 1) {
                text += " (byte " + hexByte(member.raw) + "h)";
            }
            return text;
        };
    } else if constexpr (std::is_same_v<Member, double>) {
        field.valueDescription = "real number";
        field.check = [](std::string_view value) -> std::string {
            return parseReal(value) ? std::string() : "is not a finite real number";
        };
        field.store = [place](NodeRecords& records, std::string_view value) {
            place.save(records, *parseReal(value));
        };
        field.show = [place](const NodeRecords& records) { return realText(place.load(records)); };
    } else {
        static_assert(std::is_integral_v<Member>, "a field is a string, boolean, real or integer");
        constexpr std::int64_t lowest = std::numeric_limits<Member>::min();
        constexpr std::int64_t highest = std::numeric_limits<Member>::max();
        field.valueDescription =
            "whole number " + std::to_string(lowest) + " to " + std::to_string(highest);
        field.check = [](std::string_view value) -> std::string {
            std::optional<std::int64_t> number = parseWhole(value);
            if (!number || *number < lowest || *number > highest) {
                return "is not a whole number from " + std::to_string(lowest) + " to " +
                       std::to_string(highest);
            }
            return {};
        };
        field.store = [place](NodeRecords& records, std::string_view value) {
            place.save(records, static_cast<Member>(*parseWhole(value)));
        };
        field.show = [place](const NodeRecords& records) {
            return std::to_string(static_cast<std::int64_t>(place.load(records)));
        };
    }
    return field;
}

// The value a member holds: a little-endian number field holds its number,
// in the same bytes.
template <class Member>
struct FieldValue {
    using type = Member;
};
template <class Number>
struct FieldValue<RecordNumber<Number>> {
    using type = Number;
};
template <class Member>
using FieldValueOf = typename FieldValue<Member>::type;

// A field named as its member, placed by the record layout itself.
#define KZD_CONFIG_FIELD(member)                                                    \
    makeField(#member, FieldPlace<FieldValueOf<decltype(BbsConfigRecord::member)>>{ \
                           RecordKind::config, offsetof(BbsConfigRecord, member)})
#define KZD_DROP_FIELD(member)                                                     \
    makeField(#member, FieldPlace<FieldValueOf<decltype(DoorDropRecord::member)>>{ \
                           RecordKind::drop, offsetof(DoorDropRecord, member)})

std::vector<NodeField> buildFields() {
    using Macro = std::remove_cvref_t<decltype(BbsConfigRecord::sysopMacros[0])>;
    std::vector<NodeField> fields = {
        KZD_CONFIG_FIELD(dropFileDir),
        KZD_CONFIG_FIELD(captureDir),
        KZD_CONFIG_FIELD(portIrq),
        KZD_CONFIG_FIELD(portVectorText),
        KZD_CONFIG_FIELD(portBaseText),
        KZD_CONFIG_FIELD(comPort),
        KZD_CONFIG_FIELD(statusForeground),
        KZD_CONFIG_FIELD(statusBackground),
        KZD_CONFIG_FIELD(statusPagedForeground),
        KZD_CONFIG_FIELD(localColourOff),
    };
    for (int k = 1; k <= BbsConfigRecord::macroCount; ++k) {
        // Macro k is element k - 1 of the array.
        std::size_t offset = offsetof(BbsConfigRecord, sysopMacros) +
                             static_cast<std::size_t>(k - 1) * sizeof(Macro);
        fields.push_back(
            makeField("macro" + std::to_string(k), FieldPlace<Macro>{RecordKind::config, offset}));
    }
    std::vector<NodeField> dropFields = {
        KZD_DROP_FIELD(handle),
        KZD_DROP_FIELD(location),
        KZD_DROP_FIELD(conferenceAccess),
        KZD_DROP_FIELD(securityLevel),
        KZD_DROP_FIELD(uploadCount),
        KZD_DROP_FIELD(downloadCount),
        KZD_DROP_FIELD(uploadTotal),
        KZD_DROP_FIELD(downloadTotal),
        KZD_DROP_FIELD(secondsLeft),
        KZD_DROP_FIELD(sysopChatted),
        KZD_DROP_FIELD(carrierLost),
        KZD_DROP_FIELD(flagS),
        KZD_DROP_FIELD(flagC),
        KZD_DROP_FIELD(statusLineOn),
        KZD_DROP_FIELD(captureOn),
        KZD_DROP_FIELD(flagF),
        KZD_DROP_FIELD(chatRequested),
        KZD_DROP_FIELD(graphics),
        KZD_DROP_FIELD(localMode),
        KZD_DROP_FIELD(baudRate),
    };
    fields.insert(fields.end(), std::make_move_iterator(dropFields.begin()),
                  std::make_move_iterator(dropFields.end()));
    return fields;
}

#undef KZD_CONFIG_FIELD
#undef KZD_DROP_FIELD

}  // namespace

std::optional<std::int64_t> parseWhole(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

const std::vector<NodeField>& nodeFields() {
    static const std::vector<NodeField> fields = buildFields();
    return fields;
}

const NodeField* findNodeField(std::string_view name) {
    for (const NodeField& field : nodeFields()) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}
