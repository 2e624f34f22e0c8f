// The hardware side of the serial driver: where each COM port lives, which
// kind of UART answers there, the snapshot taken before touching it, opening
// and closing a port, the line format and the modem control lines. The
// resource table, the COM3/COM4 setting and the interrupt slots are globals
// under the names the door kit gives them: the operations and the interrupt
// service, which a plain vector enters with no arguments, share them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"
#include "serial/port_ops.h"

namespace uartDriver {

// --- Where the COM ports live -----------------------------------------------------

struct PortResources {
    std::uint16_t baseAddr;
    std::uint8_t irq;
    std::uint8_t vector;
};

// One row per COM index (COM1 is 0), changed in place by setPortResources
// and, for COM3 and COM4, by openPort from the set com34Mode chooses.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern std::array<PortResources, comPortCount> resourceTable;
// The rows as the program starts with them.
extern const std::array<PortResources, comPortCount> defaultResources;

// Where openPort puts COM3 and COM4: 0 the alternative set (0x3220/0x3228,
// IRQ 3), 1 the standard set (0x3E8/0x2E8), 2 the alternative set on a PS/2
// and the standard set elsewhere; any other value leaves the rows alone.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern std::uint8_t com34Mode;
constexpr std::uint8_t com34Alternative = 0;
constexpr std::uint8_t com34Standard = 1;
constexpr std::uint8_t com34ByMachine = 2;

// --- Detection and snapshots ------------------------------------------------------

enum class UartType : std::uint8_t {
    noUart = 0,
    uart8250B = 1,   // no scratch register
    uart16450 = 2,   // 8250A or 16450: scratch register, no FIFO
    uart16550 = 3,   // FIFO present but reported unusable
    uart16550A = 4,  // working FIFO
};

// The BIOS says the machine is a PS/2 with Micro Channel-era serial ports.
bool isPs2Machine();
// The registers at `base` behave like a UART's.
bool uartResponds(std::uint16_t base);
// The kind of UART at `base`; a FIFO that was off before the test is off
// again afterwards, one that was on is left on with trigger level 14.
UartType uartType(std::uint16_t base, bool testPresence);
// Enables the FIFO with the trigger level just at or below `level` (1, 4, 8,
// 14), or switches it off.
void setFifo(std::uint16_t base, bool enable, std::uint8_t level = 1);
void saveUart(std::uint16_t base, UartState& state);
void restoreUart(std::uint16_t base, const UartState& state);

// --- Interrupt slots ---------------------------------------------------------------

// Entry j (1..4) serves portRegistry[j]; index 0 is unused.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern InterruptHandler interruptEntries[interruptSlotCount + 1];
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern bool interruptSlotInUse[interruptSlotCount + 1];

// --- The driver's port operations (PortOps slots) ----------------------------------

void openPortWithLine(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                      std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                      std::uint16_t outSize, std::uint16_t options);
void openPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize, std::uint16_t outSize);
void closePort(ComPort*& port);
void setLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits);
void getLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromHardware);
void setModemLines(ComPort* port, bool dtr, bool rts);
void getModemLines(ComPort* port, bool& dtr, bool& rts);
void sendBreak(ComPort* port);
void activatePort(ComPort* port, bool installVector);
void deactivatePort(ComPort* port, bool restoreVector);
void saveUartState(ComPort* port, UartState& state);
void restoreUartState(ComPort* port, const UartState& state);
void reportError(ComPort* port, std::uint16_t code);
std::uint8_t lineStatus(ComPort* port);
void setPortResources(std::uint8_t comIndex, std::uint16_t baseAddress, std::uint8_t irq,
                      std::uint8_t vector);

}  // namespace uartDriver

// Puts the driver's operations into the PortOps table (after portOpsInit),
// records the four interrupt entries, frees the four interrupt slots and
// gives the resource table its start-up rows.
void uartDriverInit();
