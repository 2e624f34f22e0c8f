// A BBS folder on disk (drive C: mapped onto a temporary folder) with a
// node's CONFIG and SXDOOR files, and a fresh door session over the bench.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit/session/bbs_records.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/session/video_writer.h"
#include "serial/port_ops.h"
#include "tests/support/door_kit_bench.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        prepareDoorKit(machine, dir);
        config = benchConfig();
        drop = benchDrop();
    }

    static std::string bytesOf(const void* record, std::size_t size) {
        return std::string(static_cast<const char*>(record), size);
    }

    // The session becomes node `number`'s: the command line names it, and
    // its CONFIG and SXDOOR files are written and read under that number.
    // Node 3 until then.
    void useNode(int number) {
        node_ = std::to_string(number);
        machine.wiring.params = {node_};
    }

    void writeConfig() { writeConfig("BBS/CONFIG." + node_); }
    void writeConfig(std::string_view name) { dir.write(name, bytesOf(&config, sizeof config)); }
    void writeDrop() { writeDrop("BBS/TEMP/SXDOOR." + node_); }
    void writeDrop(std::string_view name) { dir.write(name, bytesOf(&drop, sizeof drop)); }
    void writeFiles() {
        writeConfig();
        writeDrop();
    }
    std::string dropFile() const { return dir.read("BBS/TEMP/SXDOOR." + node_); }
    DoorDropRecord dropOnDisk() const {
        DoorDropRecord record{};
        std::string bytes = dropFile();
        std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
        return record;
    }

    // Start-up alone: the exit code when it ended the program, -1 when it
    // returned with a running session.
    int start() {
        return machine.run([] { startDoorKit(); });
    }
    // Start-up followed by the door's exit.
    int startAndExit() {
        return machine.run([] {
            startDoorKit();
            doorExit();
            programEnd(0);
        });
    }

    TempDir dir;
    TestMachine machine;
    BbsConfigRecord config{};
    DoorDropRecord drop{};

private:
    std::string node_ = "3";
};
