// A wall line as one echomail message (FTS-0004): the AREA line, the MSGID
// (FTS-0009), PID and CHRS kludges, the door's own kludge with what another
// BBS needs for its who line, the line's text, the tear and origin lines.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "net/net.h"
#include "net/packet.h"
#include "platform/platform.h"

// The door's kludge, after its ^A: "KZDWALL: 1 S DD/MM/YYYY HH:MM n:HANDLE
// m:BBS", the form's number, S(igned) or A(nonymous), the date and time the
// line was written, and the handle (empty for an anonymous line) and the BBS
// each after its length in bytes.
inline constexpr std::string_view wallKludgeName = "KZDWALL:";
// The kludge's whole line, ^A included, CR not: never longer than this.
inline constexpr std::size_t wallKludgeLimit = 99;
// The longest handle and BBS name the kludge carries.
inline constexpr std::size_t kludgeFieldLimit = 30;

// The message for `line`, from `settings.address` to the uplink, with the
// MSGID serial `serial` and `now` as its date.
PackedMessage wallMessage(const NetSettings& settings, const OutgoingLine& line,
                          std::uint32_t serial, const DateTime& now);

// A message of the echo read into a line, or why it is not one. Cleaning of
// the text and the fields is done here.
struct Refusal {
    std::string reason;
};
std::variant<IncomingLine, Refusal> readWallMessage(const NetSettings& settings,
                                                    const PackedMessage& message);

// The MSGID text of the message ("21:1/100.1 0000002a", the address without
// any "@domain", the serial in lower case), or empty when it has none.
std::string messageId(const PackedMessage& message);
