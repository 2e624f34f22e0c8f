// The emulated PC: the devices the door's code talks to, in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/io_registers.h"
#include "platform/pc/bios_identity.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/text_console.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/video_memory.h"

class Pc {
public:
    explicit Pc(int screenRows = 25);
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    VideoMemory video;
    TextConsole console;
    KeyboardBuffer keyboard;
    IoBus io;
    Pic8259Pair pic;
    VectorTable vectors;
    InterruptFlag interruptFlag;
    BiosIdentity bios;

    // Plugs a UART in at base..base+7 with its interrupt on `irq`. With a
    // `front`, a device that claimed the UART's ports before it was plugged
    // in (to plug it in at the driver's first look), the front keeps the
    // modem control register and passes the accesses on, and the UART
    // answers the others itself: the registers a driver reaches for every
    // byte go straight to it. Safe while the interrupts are being taken
    // elsewhere.
    Uart8250& addUart(UartKind kind, std::uint16_t base, std::uint8_t irq,
                      IoDevice* front = nullptr);
    Uart8250* uartAt(std::uint16_t base);

    // Takes the interrupts the UARTs raise and the controllers let through,
    // one at a time, each handler running while it holds the interrupt lock
    // (taken and given back around every handler, so the main line is never
    // shut out for long). Nothing runs while interrupts are disabled on the
    // calling thread. At most `limit` handlers run; answers how many did.
    int serviceInterrupts(int limit = 10000);

private:
    // What the BIOS's handler does for an IRQ whose vector nobody set:
    // end-of-interrupt to the second controller when one of its IRQs is in
    // service, then to the first, and nothing else.
    void biosDefaultInterrupt();

    VgaStatusPort vgaStatus_;
    std::vector<std::unique_ptr<Uart8250>> uarts_;
};
