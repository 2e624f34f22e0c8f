// What a UART's line is attached to on the host: a socket, stdin/stdout, a
// serial device. One class per kind, each answering the same few calls the
// device thread makes: move bytes, give the modem inputs, take the modem
// outputs, the line settings and break.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/uart8250.h"

class Wire {
public:
    // read and write answer this when the line has ended for good: end of
    // file, a reset, an I/O error.
    static constexpr long gone = -1;

    virtual ~Wire() = default;

    // The descriptors the device thread polls: readable when the host has
    // bytes for the UART, writable when it takes more. Often the same one.
    virtual int inputDescriptor() const = 0;
    virtual int outputDescriptor() const = 0;

    // Never blocks. Answers how many bytes were moved, 0 when the host has
    // none (or takes none) just now, or `gone`. A read that finds the line
    // ended loses the line (see lineLost).
    virtual long read(std::uint8_t* into, std::size_t max) = 0;
    virtual long write(const std::uint8_t* bytes, std::size_t count) = 0;

    // The modem inputs the UART sees. Off from the moment the line is lost.
    UartModemInputs modemInputs() { return lost_ ? UartModemInputs{} : lineInputs(); }
    // How often modemInputs must be asked again to see changes the host does
    // not signal through the descriptors, in milliseconds; -1 for never.
    virtual int modemPollMs() const { return -1; }

    // The UART's modem outputs, line settings and break, given to the wire
    // whenever they change.
    virtual void setModemOutputs(UartModemOutputs) {}
    virtual void setLineSettings(UartLineSettings) {}
    virtual void setBreak(bool) {}
    // A break that began and ended before the device thread looked: sent
    // as a short break of the host's own.
    virtual void sendBreak() {}
    // Dropping DTR ends the call: true on a line the door opened itself. The
    // device thread sends what is pending first, then calls hangUp.
    virtual bool hangsUpOnDtrDrop() const { return false; }
    // Ends the call on the host's side as far as the wire can.
    virtual void hangUp() { loseLine(); }

    // The caller is gone (end of file, reset, error, hang-up): from now on
    // DCD, DSR and CTS are off and the wire is not read again.
    void loseLine() { lost_ = true; }
    bool lineLost() const { return lost_; }

protected:
    // The modem inputs while the line is there.
    virtual UartModemInputs lineInputs() = 0;

private:
    bool lost_ = false;
};
