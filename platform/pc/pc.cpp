#include "platform/pc/pc.h"

Pc::Pc(int screenRows) : video(screenRows), console(video) {
    io.attach(colourStatusPort, 1, &vgaStatus_);
    io.attach(picFirstCommand, 2, &pic);
    io.attach(picSecondCommand, 2, &pic);
}

Uart8250& Pc::addUart(UartKind kind, std::uint16_t base, std::uint8_t irq, IoDevice* front) {
    // The interrupts are taken holding the interrupt lock, and handlers
    // reach the I/O bus under it too: both lists change only while it is held.
    InterruptState state = interruptFlag.disable();
    uarts_.push_back(std::make_unique<Uart8250>(kind, base, irq, interruptFlag));
    Uart8250& uart = *uarts_.back();
    if (front) {
        // The front gives up every port but modem control, which it keeps.
        constexpr auto watched = static_cast<std::uint16_t>(UartRegister::modemControl);
        io.detach(front);
        io.attach(base, watched, &uart);
        io.attach(static_cast<std::uint16_t>(base + watched), 1, front);
        io.attach(static_cast<std::uint16_t>(base + watched + 1), 8 - watched - 1, &uart);
    } else {
        io.attach(base, 8, &uart);
    }
    interruptFlag.restore(state);
    return uart;
}

Uart8250* Pc::uartAt(std::uint16_t base) {
    for (const auto& uart : uarts_) {
        if (uart->base() == base) {
            return uart.get();
        }
    }
    return nullptr;
}

int Pc::serviceInterrupts(int limit) {
    if (!InterruptFlag::enabledHere()) {
        return 0;
    }
    int handled = 0;
    while (handled < limit) {
        InterruptState state = interruptFlag.disable();
        // UARTs that share an IRQ (COM1 and COM3 on 4) raise the one line.
        std::uint16_t raised = 0;
        for (const auto& uart : uarts_) {
            if (uart->interruptLine()) {
                raised |= static_cast<std::uint16_t>(1u << (uart->irq() & 0x0F));
            }
        }
        int irq = pic.nextIrq(raised);
        if (irq < 0) {
            interruptFlag.restore(state);
            break;
        }
        pic.acknowledge(irq);
        if (InterruptHandler handler = vectors.get(irqVector(irq))) {
            handler();
        } else {
            biosDefaultInterrupt();
        }
        interruptFlag.restore(state);
        ++handled;
    }
    return handled;
}

void Pc::biosDefaultInterrupt() {
    // BIOS code, so through the I/O ports: a read of a command port gives the
    // controller's in-service register.
    if (io.read(picSecondCommand) != 0) {
        io.write(picSecondCommand, picEndOfInterrupt);
    }
    io.write(picFirstCommand, picEndOfInterrupt);
}
