// DoorSession: everything the door kit knows about the caller and the visit,
// in one record that lives for the whole run.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "doorkit/session/bbs_records.h"
#include "platform/platform.h"
#include "serial/port_ops.h"

struct DoorSession {
    std::uint8_t node = 0;
    Text systemDir;
    BbsConfigRecord config{};
    DoorDropRecord drop{};
    // The drop file's path: read at start-up, rewritten at exit.
    Text dropFilePath;
    Text graphicsMode;
    std::uint8_t portIndex = 0;
    ComPort* port = nullptr;
    std::uint16_t portOpenResult = 0;
    std::int32_t sessionStartTick = 0;
    std::int32_t lastActivityTick = 0;
    std::int32_t statusRefreshTick = 0;
    bool twoMinuteWarned = false;
    std::uint8_t screenRows = 0;
    std::uint8_t cursorColumn = 0;
    std::uint8_t cursorRow = 0;
    TextFile captureFile;
};

// The one record of the caller and the visit: every part of the door kit reads
// and writes it, from start-up to the exit chain.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the visit's record
extern DoorSession session;
