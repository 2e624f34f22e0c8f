// Register access for the serial driver: the 8250-family registers by name
// (their map is in platform/io_registers.h), and the settings the driver
// runs them with.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline std::uint8_t readRegister(std::uint16_t base, UartRegister reg) {
    return inPort(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)));
}

inline void writeRegister(std::uint16_t base, UartRegister reg, std::uint8_t value) {
    outPort(static_cast<std::uint16_t>(base + static_cast<std::uint8_t>(reg)), value);
}

// The interrupt sets the driver runs with: receive, line and modem status
// always; transmit-register-empty only while characters are being sent.
constexpr std::uint8_t ierReceiveSet = ierReceived | ierLineStatus | ierModemStatus;
constexpr std::uint8_t ierAllCauses = ierReceiveSet | ierTransmitEmpty;

// The modem-status change bits the driver keeps until a caller clears them
// (the trailing edge of ring is not kept).
constexpr std::uint8_t msrKeptChanges = msrCtsChanged | msrDsrChanged | msrDcdChanged;

// A wait on the transmitter ends within one character time on working
// hardware; this many status reads bound it where the hardware does not.
constexpr int transmitterWaitLimit = 30000;

// Polls line status until `bit` is set, at most transmitterWaitLimit reads.
inline void waitForLineStatus(std::uint16_t base, std::uint8_t bit) {
    for (int reads = 0; reads < transmitterWaitLimit; ++reads) {
        if (readRegister(base, UartRegister::lineStatus) & bit) {
            return;
        }
    }
}
