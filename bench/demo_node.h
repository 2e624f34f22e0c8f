// A BBS folder with one node for the benchmarks: CONFIG.1 and SXDOOR.1 under
// a temporary folder that is drive C:, and the door's own folder with a full
// wall, its configuration and its log. Removed with everything in it
// afterwards.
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
        // Under TMPDIR when it is set: a tmpfs there takes the cost of the
        // disk out of the figures.
        const char* folder = std::getenv("TMPDIR");
        std::string pattern =
            std::string(folder && *folder ? folder : "/tmp") + "/kzd-bench-XXXXXX";
        root = mkdtemp(pattern.data());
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
        std::string wall;
        for (int i = 1; i <= 11; ++i) {
            wall += "@X0" + std::string(1, "123456789AB"[i - 1]) + "A wall line of some length, " +
                    "number " + std::to_string(i) + ", as callers write them.\r\n";
        }
        for (int i = 1; i <= 11; ++i) {
            wall +=
                "  @X08Handle: @X07Bench Calle  @X08Location:@X07 Somewhere     "
                "@X08Date: @X0724/12/2026  @X08Time: @X0712:00\r\n";
        }
        write(root / "door" / "kzd-dezi.dat", wall.data(), wall.size());
        write(root / "door" / "kzd-dezi.cnf", "0\r\n", 3);
        write(root / "door" / "kzd-dezi.log", "", 0);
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
