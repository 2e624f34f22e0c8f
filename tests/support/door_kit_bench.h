// A fresh door kit on the bench: node 3 of a BBS on drive C:, which is a
// temporary folder, with SYSTEM = C:\BBS and its TEMP and CAP folders made.
#pragma once

#include <filesystem>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "doorkit/terminal/video_writer.h"
#include "serial/port_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

inline void prepareDoorKit(TestMachine& machine, const TempDir& drive) {
    resetDoorKit();
    videoInit();
    portOpsInit();
    machine.wiring.env["DOOR_DRIVE_C"] = drive.path().string();
    machine.wiring.env["SYSTEM"] = "C:\\BBS";
    machine.wiring.params = {"3"};
    std::filesystem::create_directories(drive / "BBS" / "TEMP");
    std::filesystem::create_directories(drive / "BBS" / "CAP");
}
