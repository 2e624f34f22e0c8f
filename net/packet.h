// FTN packets as bytes: the type 2+ packet header (FTS-0001 with the
// capability word of FSC-0039 and FSC-0048) and the packed messages that
// follow it, written and read without any file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.h"

inline constexpr std::size_t packetHeaderSize = 58;
inline constexpr std::size_t packetPasswordSize = 8;

struct PacketHeader {
    FtnAddress from;
    FtnAddress to;
    // Year, month 1-12, day, hour, minute, second of the packet's making.
    std::uint16_t year = 0;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::string password;  // at most 8 bytes
    // Read from a type 2+ header (points and zones of their own fields);
    // false for a plain type 2 one, which has no points.
    bool type2Plus = true;
};

// One packed message. The addresses are the nodes' (a point's messages carry
// its boss's net and node; the point is in the packet header and the MSGID).
struct PackedMessage {
    std::uint16_t fromNet = 0, fromNode = 0, toNet = 0, toNode = 0;
    std::uint16_t attribute = 0;
    std::uint16_t cost = 0;
    std::string dateTime;                   // "DD Mon YY  HH:MM:SS", at most 19 bytes
    std::string toName, fromName, subject;  // at most 35, 35 and 71 bytes
    std::string text;                       // lines ended by CR, no NUL
};

// The 58 header bytes: type 2, the point in its fields, both zone copies,
// the capability word 0001h and its byte-swapped copy, the password padded
// with NULs, the net of a point's boss in the net field (auxNet 0).
std::string packetHeaderBytes(const PacketHeader& header);
// The message as it stands in a packet (and in the spool): message type 2,
// its header, the NUL-ended strings, the text and its NUL.
std::string packedMessageBytes(const PackedMessage& message);
// What ends a packet's messages.
inline constexpr std::string_view packetEnd{"\0\0", 2};

// A packet read. A damaged one still gives every message before the damage.
struct PacketReading {
    std::optional<PacketHeader> header;  // nothing: the header is short or no type 2
    std::vector<PackedMessage> messages;
    // What is wrong with the bytes, one sentence; empty when they are whole.
    std::string damage;
};

// Reads a packet. A type 2+ header (the capability word's copy matches and
// says 2+) gives zones and points from their fields (a net of FFFFh with a
// point reads the net from auxNet, as FSC-0048 writes it); a plain type 2
// header gives the zones of the QMail fields and no points.
PacketReading readPacket(std::string_view bytes);

// Reads packed messages from `bytes` up to a message type 0 (`endMarker`
// true: as in a packet) or the end of the bytes (false: as in the spool).
// The messages read before any damage are given, and the damage said.
struct MessagesReading {
    std::vector<PackedMessage> messages;
    std::string damage;
};
MessagesReading readPackedMessages(std::string_view bytes, bool endMarker);
