// The two files a System/X BBS leaves for a door: the node's configuration
// (CONFIG.<node>) and the caller's drop record (SXDOOR.<node>). Both are held
// in memory byte for byte as the BBS wrote them; the named fields are views
// onto those bytes, and every byte no field names is carried through.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/text.h"

static_assert(std::endian::native == std::endian::little,
              "the BBS records are little-endian and are mapped onto memory as they are");

// A length-prefixed string field with room for `Capacity` characters. A length
// byte larger than the room reads as the room: the field never spills over.
template <std::size_t Capacity>
struct RecordString {
    std::uint8_t length;
    char chars[Capacity];

    Text text() const {
        std::size_t n = length < Capacity ? length : Capacity;
        return Text(std::string_view(chars, n));
    }
    // Sets the characters and the length; the bytes after them stay as they were.
    void set(const Text& value) {
        std::size_t n = value.size() < Capacity ? value.size() : Capacity;
        std::memcpy(chars, value.data(), n);
        length = static_cast<std::uint8_t>(n);
    }
};

// A boolean byte: 0 is false, any other value true; true is written as 1.
struct RecordBool {
    std::uint8_t raw;

    explicit operator bool() const { return raw != 0; }
    RecordBool& operator=(bool value) {
        raw = value ? 1 : 0;
        return *this;
    }
    void invert() { raw = raw ? 0 : 1; }
};

// A little-endian number field at any byte offset. Its alignment is 1, so the
// records need no packing and no reference to a field is ever misaligned.
template <typename T>
struct RecordNumber {
    std::uint8_t bytes[sizeof(T)];

    operator T() const {
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    RecordNumber& operator=(T value) {
        std::memcpy(bytes, &value, sizeof value);
        return *this;
    }
};

using RecordInt32 = RecordNumber<std::int32_t>;
using RecordReal = RecordNumber<double>;

// SXDOOR.<node>: exactly 1453 bytes.
struct DoorDropRecord {
    RecordString<30> handle;            // 0
    RecordString<170> location;         // 31
    RecordString<11> conferenceAccess;  // 202
    std::uint8_t securityLevel;         // 214
    std::uint8_t unnamed215[12];
    RecordInt32 uploadCount;    // 227
    RecordInt32 downloadCount;  // 231
    RecordReal uploadTotal;     // 235
    RecordReal downloadTotal;   // 243
    std::uint8_t unnamed251[117];
    RecordInt32 secondsLeft;  // 368
    std::uint8_t unnamed372[365];
    RecordBool sysopChatted;  // 737
    std::uint8_t unnamed738[2];
    RecordBool carrierLost;  // 740
    std::uint8_t unnamed741[13];
    RecordBool flagS;         // 754
    RecordBool flagC;         // 755
    RecordBool statusLineOn;  // 756
    RecordBool captureOn;     // 757
    RecordBool flagF;         // 758
    std::uint8_t unnamed759[1];
    RecordBool chatRequested;  // 760
    RecordString<3> graphics;  // 761
    RecordBool localMode;      // 765
    std::uint8_t unnamed766[348];
    RecordInt32 baudRate;  // 1114
    std::uint8_t unnamed1118[335];
};

// The first 10000 bytes of CONFIG.<node>.
struct BbsConfigRecord {
    static constexpr int macroCount = 20;

    std::uint8_t unnamed0[174];
    RecordString<255> dropFileDir;  // 174
    std::uint8_t unnamed430[293];
    RecordString<121> captureDir;    // 723
    std::uint8_t portIrq;            // 845
    RecordString<3> portVectorText;  // 846
    RecordString<6> portBaseText;    // 850
    std::uint8_t comPort;            // 857
    std::uint8_t unnamed858[688];
    std::uint8_t statusForeground;       // 1546
    std::uint8_t statusBackground;       // 1547
    std::uint8_t statusPagedForeground;  // 1548
    std::uint8_t unnamed1549[4];
    RecordBool localColourOff;  // 1553
    std::uint8_t unnamed1554[759];
    RecordString<65> sysopMacros[macroCount];  // 2313; macro k at index k - 1
    std::uint8_t unnamed3633[6367];
};

constexpr std::size_t dropRecordSize = 1453;
constexpr std::size_t configRecordSize = 10000;

static_assert(sizeof(DoorDropRecord) == dropRecordSize);
static_assert(offsetof(DoorDropRecord, location) == 31);
static_assert(offsetof(DoorDropRecord, conferenceAccess) == 202);
static_assert(offsetof(DoorDropRecord, securityLevel) == 214);
static_assert(offsetof(DoorDropRecord, uploadCount) == 227);
static_assert(offsetof(DoorDropRecord, uploadTotal) == 235);
static_assert(offsetof(DoorDropRecord, downloadTotal) == 243);
static_assert(offsetof(DoorDropRecord, secondsLeft) == 368);
static_assert(offsetof(DoorDropRecord, sysopChatted) == 737);
static_assert(offsetof(DoorDropRecord, carrierLost) == 740);
static_assert(offsetof(DoorDropRecord, flagS) == 754);
static_assert(offsetof(DoorDropRecord, flagF) == 758);
static_assert(offsetof(DoorDropRecord, chatRequested) == 760);
static_assert(offsetof(DoorDropRecord, graphics) == 761);
static_assert(offsetof(DoorDropRecord, localMode) == 765);
static_assert(offsetof(DoorDropRecord, baudRate) == 1114);

static_assert(sizeof(BbsConfigRecord) == configRecordSize);
static_assert(offsetof(BbsConfigRecord, dropFileDir) == 174);
static_assert(offsetof(BbsConfigRecord, captureDir) == 723);
static_assert(offsetof(BbsConfigRecord, portIrq) == 845);
static_assert(offsetof(BbsConfigRecord, portVectorText) == 846);
static_assert(offsetof(BbsConfigRecord, portBaseText) == 850);
static_assert(offsetof(BbsConfigRecord, comPort) == 857);
static_assert(offsetof(BbsConfigRecord, statusForeground) == 1546);
static_assert(offsetof(BbsConfigRecord, localColourOff) == 1553);
static_assert(offsetof(BbsConfigRecord, sysopMacros) == 2313);
