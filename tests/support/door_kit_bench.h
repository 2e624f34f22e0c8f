// A fresh door kit on the bench: node 3 of a BBS on drive C:, which is a
// temporary folder, with SYSTEM = C:\BBS and its TEMP and CAP folders made.
#pragma once

#include <filesystem>

#include "doorkit/door_kit.h"
#include "doorkit/session/door_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

// The bench node's CONFIG and drop records: the BBS's TEMP and CAP folders,
// COM1, a white on blue status line; Ann Other of Tallinn, level 20, ten
// minutes left, a local ANSI caller at 19200 baud.
inline BbsConfigRecord benchConfig() {
    BbsConfigRecord config{};
    config.dropFileDir.set("C:\\BBS\\TEMP");
    config.captureDir.set("C:\\BBS\\CAP");
    config.comPort = 1;
    config.statusForeground = 15;
    config.statusBackground = 1;
    config.statusPagedForeground = 14;
    return config;
}
inline DoorDropRecord benchDrop() {
    DoorDropRecord drop{};
    drop.handle.set("Ann Other");
    drop.location.set("Tallinn");
    drop.conferenceAccess.set("abcdef");
    drop.securityLevel = 20;
    drop.secondsLeft = 600;
    drop.localMode = true;
    drop.graphics.set("ANS");
    drop.baudRate = 19200;
    return drop;
}

inline void prepareDoorKit(TestMachine& machine, const TempDir& drive) {
    initDoorKit();
    machine.wiring.env["DOOR_DRIVE_C"] = drive.path().string();
    machine.wiring.env["SYSTEM"] = "C:\\BBS";
    machine.wiring.params = {"3"};
    std::filesystem::create_directories(drive / "BBS" / "TEMP");
    std::filesystem::create_directories(drive / "BBS" / "CAP");
}
