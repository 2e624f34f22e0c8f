// A door session on the bench for the fuzz targets that drive the door kit
// with a caller: node 3 started from its CONFIG and SXDOOR files, the caller
// on COM1 at the far end of a 16550A, the serial driver as the interrupt
// handler, and the caller's side of the line moved whenever the door sleeps.
// One session at a time: each builds a fresh emulated PC.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "doorkit/session/bbs_records.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "serial/port_ops.h"
#include "tests/support/door_kit_bench.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

struct RemoteSessionSetup {
    int screenRows = 25;
    bool statusLineOn = false;
    // The drop file's graphics: "ANS", else plain text.
    bool ansi = true;
    std::int32_t secondsLeft = 600;
    // The BIOS cursor the BBS leaves before the door starts, 0-based.
    int startRow = 0;
    int startColumn = 0;
};

class RemoteSession {
public:
    RemoteSession(const TempDir& dir, const RemoteSessionSetup& setup) : machine(setup.screenRows) {
        prepareDoorKit(machine, dir);
        const BbsConfigRecord config = benchConfig();
        DoorDropRecord drop = benchDrop();
        drop.secondsLeft = setup.secondsLeft;
        drop.localMode = false;
        drop.statusLineOn = setup.statusLineOn;
        drop.graphics.set(setup.ansi ? "ANS" : "ASC");
        dir.write("BBS/CONFIG.3",
                  std::string_view(reinterpret_cast<const char*>(&config), sizeof config));
        dir.write("BBS/TEMP/SXDOOR.3",
                  std::string_view(reinterpret_cast<const char*>(&drop), sizeof drop));

        uart = &machine.addUart(0);
        uart->setModemInputs({.cts = true, .dsr = true, .ring = false, .dcd = true});
        machine.pc.video.setCursor(setup.startRow, setup.startColumn);
        machine.wiring.onWait = [this](unsigned) { moveLine(); };
        startCode = machine.run([] { startDoorKit(); });
        // What start-up sent is no part of what a target looks at.
        callerGot();
    }
    ~RemoteSession() {
        machine.wiring.onWait = nullptr;
        machine.run([] { closeAllPorts(); });
    }
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // Runs door code; the exit code it ended the program with, or -1.
    int door(const std::function<void()>& body) { return machine.run(body); }

    // The interrupts run and the UART's output goes to the caller, until
    // nothing more moves.
    void moveLine() { received_ += machine.moveLine(*uart); }

    // What the caller has been sent since the last look.
    std::string callerGot() {
        moveLine();
        return std::exchange(received_, std::string());
    }

    // The caller's bytes arrive and the interrupts take them in; answers
    // how many the UART took.
    std::size_t callerTypes(std::string_view bytes) {
        std::size_t taken =
            uart->receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        moveLine();
        return taken;
    }

    TestMachine machine;
    Uart8250* uart = nullptr;
    // Start-up's end: -1 when it returned with a running session.
    int startCode = 0;

private:
    std::string received_;
};
