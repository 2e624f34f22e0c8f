// A running door session on the bench, with the caller on COM1 at the far
// end of a UART (or local), the serial driver as the interrupt handler, and
// the interrupts delivered whenever the door waits or the test looks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "doorkit/door_kit.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "tests/doorkit/session/session_fixture.h"

class TerminalTest : public SessionTest {
protected:
    TerminalTest() {
        drop.statusLineOn = false;
        // The caller's side of the line moves whenever the door sleeps.
        machine.wiring.onWait = [this](unsigned) { moveLine(); };
    }
    ~TerminalTest() override {
        machine.wiring.onWait = nullptr;
        machine.run([] { closeAllPorts(); });
    }

    // Starts the session: a remote caller on COM1, or a local one.
    // Each starts clean: the last session's port closed, the kit reset, the
    // caller's line up again with nothing on it.
    void startSession(bool remote = true) {
        machine.run([] { closeAllPorts(); });
        initDoorKit();
        drop.localMode = !remote;
        if (remote) {
            if (!uart) {
                uart = &machine.addUart(0);
            }
            uart->setModemInputs({.cts = true, .dsr = true, .ring = false, .dcd = true});
            const std::uint16_t base = uart->base();
            while (uart->read(base + 5) & lsrDataReady) {
                uart->read(base);
            }
            callerGot();
        }
        writeFiles();
        ASSERT_EQ(start(), -1) << "start-up ended the program";
        // A clear screen, so that the tracked position and the console
        // cursor agree, as after the first screen a door draws.
        door([] { writeColour("@CLS@"); });
        callerGot();  // whatever start-up sent
    }

    // Runs door code; the exit code it ended the program with, or -1.
    int door(const std::function<void()>& body) { return machine.run(body); }

    // The interrupts run and the UART's output goes to the caller, until
    // nothing more moves.
    void moveLine() {
        if (uart) {
            received_ += machine.moveLine(*uart);
        }
    }

    // What the caller has been sent since the last look.
    std::string callerGot() {
        moveLine();
        return std::exchange(received_, std::string());
    }

    // The caller types: the bytes arrive and the interrupts take them in.
    void callerTypes(std::string_view bytes) {
        ASSERT_NE(uart, nullptr);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        ASSERT_EQ(uart->receive(data, bytes.size()), bytes.size());
        machine.interrupts();
    }

    // Whenever the door sleeps waiting for keys, `next` plays the next thing
    // that happens; once it answers that nothing is left, the caller hangs
    // up. A sleep with output still to send is a wait for room, not for
    // keys: then the line moves, and nothing else happens yet.
    void atEachKeyWait(std::function<bool()> next) {
        machine.wiring.onWait = [this, next = std::move(next)](unsigned ms) {
            if (meanwhile) {
                meanwhile(ms);
            }
            const bool waitingForKeys = session.port->outCount == 0;
            moveLine();
            if (ms > 0 && waitingForKeys && !next()) {
                callerHangsUp();
            }
        };
    }

    // The caller's line goes dead: no carrier.
    void callerHangsUp() {
        uart->setModemInputs({});
        machine.interrupts();
    }

    // A screen row without its trailing blanks.
    std::string row(int r) const {
        std::string text = machine.screenRow(r);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    Uart8250* uart = nullptr;
    // Run first at every wait that atEachKeyWait plays: what else happens
    // while the door sleeps, such as real time passing while another process
    // holds a lock the door waits for.
    std::function<void(unsigned ms)> meanwhile;

private:
    std::string received_;
};
