// The named fields of a node's two BBS records, as the sysop tool sets and
// shows them: each field knows its option name, which record holds it, what
// values fit it, how to store a value and how to show what is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/session/bbs_records.h"
#include "tools/quoted_bytes.h"

// The two records of one node, each exactly as long as its layout.
struct NodeRecords {
    BbsConfigRecord config;
    DoorDropRecord drop;
};

enum class RecordKind { config, drop };

struct NodeField {
    std::string name;
    RecordKind record;
    // What values fit, for the help text ("whole number 0-255").
    std::string valueDescription;
    // Empty when `value` fits the field, otherwise the reason it does not.
    std::function<std::string(std::string_view value)> check;
    // Stores a value that passed check. Only the field's own bytes change:
    // a string keeps the bytes after its characters.
    std::function<void(NodeRecords& records, std::string_view value)> store;
    // The stored value in readable form: strings quoted with non-printable
    // bytes as \xNN, booleans as true/false, numbers in decimal.
    std::function<std::string(const NodeRecords& records)> show;
};

// Every named field: the configuration's in record order, then the drop
// record's.
const std::vector<NodeField>& nodeFields();
// The field with this option name, or nullptr.
const NodeField* findNodeField(std::string_view name);

// A whole decimal number with an optional sign, nothing before or after it:
// the value of a whole-number field.
std::optional<std::int64_t> parseWhole(std::string_view text);
