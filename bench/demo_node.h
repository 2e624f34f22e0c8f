// A BBS folder with one node for the benchmarks: CONFIG.1 and SXDOOR.1 under
// a temporary folder that is drive C:, and the door's own folder. Removed
// with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "doorkit/session/bbs_records.h"

struct DemoNode {
    std::filesystem::path root;

    // A local caller, or a remote one on COM1, with `secondsLeft`.
    explicit DemoNode(bool local, std::int32_t secondsLeft = 3600) {
        char pattern[] = "/tmp/kzd-bench-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "BBS" / "NODE1");
        std::filesystem::create_directories(root / "door");
        BbsConfigRecord config{};
        config.dropFileDir.set("C:\\BBS\\NODE1");
        config.statusForeground = 15;
        config.statusBackground = 1;
        config.comPort = 1;
        write(root / "BBS" / "CONFIG.1", &config, sizeof config);
        DoorDropRecord drop{};
        drop.handle.set("Bench Caller");
        drop.secondsLeft = secondsLeft;
        drop.localMode = local;
        drop.statusLineOn = true;
        drop.graphics.set("ANS");
        drop.baudRate = 38400;
        write(root / "BBS" / "NODE1" / "SXDOOR.1", &drop, sizeof drop);
    }
    ~DemoNode() { std::filesystem::remove_all(root); }
    DemoNode(const DemoNode&) = delete;
    DemoNode& operator=(const DemoNode&) = delete;

    std::string driveSetting() const { return "DOOR_DRIVE_C=" + root.string(); }
    std::filesystem::path doorFolder() const { return root / "door"; }

    static void write(const std::filesystem::path& path, const void* data, std::size_t size) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
};
