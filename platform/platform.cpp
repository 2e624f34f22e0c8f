// The platform operations of platform.h over the installed machine and wiring.
#include "platform/platform.h"

#include <cstdlib>
#include <string>

#include "platform/pc/video_bios.h"
#include "platform/wiring.h"

namespace {

// The machine the operations below work on, and the two procedures the door
// code leaves with it: the operations of platform.h take no machine, as the
// PC's services took none.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
Pc* installedPc = nullptr;
// Borrowed like the machine: nothing here deletes either, so both must outlive every operation
// that uses them.
Wiring* installedWiring = nullptr;
ExitProcedure currentExitProcedure = nullptr;
// Only kept here for the lock waits to fetch; null means that a hang-up does not end them.
LockWaitHangUpEnding currentLockWaitHangUpEnding = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

namespace installedMachine {
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): set by installMachine
IoBus* ports = nullptr;
// Points into the installed Pc, as ports does, so it is good only as long as that machine lives.
InterruptFlag* interruptFlag = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace installedMachine

// The port space and interrupt flag are parts of the machine, so they are replaced together with
// it, and a null machine makes them null too. Both procedures are dropped, so that one set under
// an earlier installation cannot run under this one.
void installMachine(Pc* machine, Wiring* wires) {
    installedPc = machine;
    installedMachine::ports = machine ? &machine->io : nullptr;
    installedMachine::interruptFlag = machine ? &machine->interruptFlag : nullptr;
    installedWiring = wires;
    currentExitProcedure = nullptr;
    currentLockWaitHangUpEnding = nullptr;
}

// There is no null check: a machine must be installed before any console, keyboard, video, vector
// or BIOS operation. runtimeError tests installedPc itself, as it must also work without one.
Pc& pc() { return *installedPc; }
// Needed even by a program without a PC, since runtimeError and programEnd both go through it.
Wiring& wiring() { return *installedWiring; }

// --- Console ---------------------------------------------------------------

void consolePut(std::uint8_t c) { pc().console.put(c); }

void consoleWrite(std::string_view bytes) {
    for (char c : bytes) {
        pc().console.put(static_cast<std::uint8_t>(c));
    }
}

void consoleLineEnd() { pc().console.lineEnd(); }
void consoleClear() { pc().console.clear(); }
void consoleClearEol() { pc().console.clearToEndOfLine(); }
void consoleMoveTo(int column, int row) { pc().console.moveTo(column, row); }
int consoleColumn() { return pc().console.column(); }
int consoleRow() { return pc().console.row(); }

void consoleSetWindow(int left, int top, int right, int bottom) {
    pc().console.setWindow(left, top, right, bottom);
}

std::uint8_t consoleAttribute() { return pc().console.attribute(); }
void consoleSetAttribute(std::uint8_t attribute) { pc().console.setAttribute(attribute); }

// Blink is dropped along with the old foreground and set again only by bit 4 of the colour. Colour
// 14h over attribute 17h keeps the background 10h, adds 04h and then blink, giving 94h; colour 4
// would give 14h.
void consoleSetForeground(std::uint8_t colour) {
    std::uint8_t a = pc().console.attribute() & (attributeBackgroundMask);
    a |= colour & attributeForegroundMask;
    if (colour & 0x10) {
        a |= attributeBlink;
    }
    pc().console.setAttribute(a);
}

// Keeps the foreground and blink. Only three bits of the colour are used, so it can never spill
// into the blink bit: colour 9 over attribute 87h counts as 1 and gives 97h.
void consoleSetBackground(std::uint8_t colour) {
    std::uint8_t a = pc().console.attribute() & (attributeForegroundMask | attributeBlink);
    a |= static_cast<std::uint8_t>((colour & 0x07) << 4);
    pc().console.setAttribute(a);
}

int consoleScreenRows() { return pc().video.rows(); }

// --- Keyboard and the one wait ---------------------------------------------

namespace {
// How long keyRead sleeps at a time when no key comes; any key ends it.
constexpr unsigned keyReadWaitMs = 1000;
}  // namespace

// The wiring gets its turn only when the buffer is empty; the second look catches a key which that
// turn brought in.
bool keyWaiting() {
    if (!pc().keyboard.waiting()) {
        wiring().waitForEvent(0);
    }
    return pc().keyboard.waiting();
}

// The end of a wait need not mean a key, as a serial interrupt ends it too, so the buffer is
// tested again each time round before anything is read.
std::uint8_t keyRead() {
    while (!pc().keyboard.waiting()) {
        wiring().waitForEvent(keyReadWaitMs);
    }
    return pc().keyboard.read();
}

bool extendedKeyWaiting(std::uint8_t scanCode) { return pc().keyboard.holdsExtended(scanCode); }

void waitForEvent(unsigned milliseconds) { wiring().waitForEvent(milliseconds); }

bool hangUpRequested() { return wiring().hangUpRequested(); }

// --- Video -----------------------------------------------------------------

void videoBios(VideoRegisters& registers) { videoBiosCall(pc().video, registers); }

void videoStore(std::uint16_t segment, std::uint16_t offset, std::uint16_t cell) {
    // Mode 3 decodes the colour segment only; stores elsewhere reach nothing.
    if (segment == colourVideoSegment) {
        pc().video.store(offset, cell);
    }
}

std::uint16_t videoLoad(std::uint16_t segment, std::uint16_t offset) {
    return segment == colourVideoSegment ? pc().video.load(offset) : 0;
}

// --- Ticks -------------------------------------------------------------------

std::uint32_t tickCount() { return wiring().tickCount(); }

// --- Interrupts and the BIOS identity ---------------------------------------

InterruptHandler getVector(std::uint8_t vector) { return pc().vectors.get(vector); }
void setVector(std::uint8_t vector, InterruptHandler handler) { pc().vectors.set(vector, handler); }

std::uint8_t biosModelByte() { return pc().bios.modelByte; }

// When there is no table, both output arguments are left untouched, so the caller must look at the
// answer before using them.
bool biosConfiguration(std::uint8_t& model, std::uint8_t& submodel) {
    const BiosIdentity& bios = pc().bios;
    if (!bios.hasConfigurationTable) {
        return false;
    }
    model = bios.tableModel;
    submodel = bios.tableSubmodel;
    return true;
}

// --- Program -----------------------------------------------------------------

int paramCount() { return static_cast<int>(wiring().parameters().size()); }

// Parameters count from 1 here and from 0 in the vector: index 1 reads params[0], and index 0
// gives an empty text, not the program's name.
Text paramText(int index) {
    const auto& params = wiring().parameters();
    if (index < 1 || index > static_cast<int>(params.size())) {
        return Text();
    }
    return Text(params[index - 1]);
}

std::string environmentValue(std::string_view name) { return wiring().environment(name); }

DateTime currentDateTime() { return wiring().dateTime(); }
void waitMs(unsigned milliseconds) { wiring().wait(milliseconds); }
bool waitMsUnlessHungUp(unsigned milliseconds) { return wiring().waitUnlessHungUp(milliseconds); }

std::int64_t memoryAvailable() { return wiring().memoryAvailable(); }

// The wiring's figure is the limit, checked before the host's heap is asked: a larger request
// fails even if malloc could have met it.
void* memoryAllocate(std::size_t bytes) {
    if (static_cast<std::int64_t>(bytes) > wiring().memoryAvailable()) {
        return nullptr;
    }
    // malloc(0) may return nullptr, which the caller would take for a lack of memory, so an empty
    // request gets one byte.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

// Takes blocks from memoryAllocate, which come from malloc; nullptr is accepted and does nothing.
void memoryRelease(void* block) { std::free(block); }

void setLockWaitHangUpEnding(LockWaitHangUpEnding ending) { currentLockWaitHangUpEnding = ending; }
LockWaitHangUpEnding lockWaitHangUpEnding() { return currentLockWaitHangUpEnding; }

ExitProcedure exitProcedure() { return currentExitProcedure; }
void setExitProcedure(ExitProcedure procedure) { currentExitProcedure = procedure; }

bool localConsolePresent() { return wiring().localConsolePresent(); }

void reportOffScreen(std::string_view text) { wiring().reportElsewhere(text); }

// The variable holds only the head of the chain. If B was installed over A, the loop takes out and
// runs B, B puts A back, the next round runs A, and the loop ends when nothing has been put back.
void programEnd(int code) {
    // A procedure that ends the program itself runs the rest of the chain from
    // here; each is taken out before it runs, so none runs twice.
    while (ExitProcedure procedure = currentExitProcedure) {
        // This must come before the call: the procedure puts its predecessor back while it runs,
        // and clearing afterwards would lose the rest of the chain.
        currentExitProcedure = nullptr;
        procedure();
    }
    wiring().end(code);
    std::abort();  // a wiring's end never returns
}

// The views are of string literals, so they stay valid for the whole run. A number not listed
// still gets a general text, so a report is never left without a meaning.
std::string_view runtimeErrorMeaning(int number) {
    switch (number) {
        case errorFileNotFound: return "File not found";
        case errorPathNotFound: return "Path not found";
        case errorTooManyOpenFiles: return "Too many open files";
        case errorAccessDenied: return "File access denied";
        case errorLockViolation: return "Lock violation";
        case errorDiskRead: return "Disk read error";
        case errorDiskWrite: return "Disk write error";
        case errorFileNotOpen: return "File not open";
        case errorNotOpenForInput: return "File not open for input";
        case errorNotOpenForOutput: return "File not open for output";
        case errorInvalidNumber: return "Invalid numeric format";
        default: return "I/O error";
    }
}

// Error 2 for USERS.DAT reads "Runtime error 2: File not found: USERS.DAT"; an empty name leaves
// off the last part. An error raised inside an exit procedure comes through here again and goes on
// with the procedures still left.
void runtimeError(int number, std::string_view fileName) {
    std::string report =
        "Runtime error " + std::to_string(number) + ": " + std::string(runtimeErrorMeaning(number));
    if (!fileName.empty()) {
        report += ": " + std::string(fileName);
    }
    // A program with no PC (a sysop's tool) has no local screen to show it on.
    if (installedPc != nullptr) {
        // Columns count from 1, so any other column means a line has been started; it is ended
        // first to give the report a line of its own.
        if (consoleColumn() != 1) {
            consoleLineEnd();
        }
        consoleWrite(report);
        consoleLineEnd();
    }
    // Both reports come before programEnd, which does not return and whose exit procedures may
    // change the screen.
    wiring().reportElsewhere(report);
    programEnd(number);
}
