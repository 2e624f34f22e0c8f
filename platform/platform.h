// The PC and DOS services the door is written against. Door code reaches the
// machine only through this header; behind it sits the emulated PC of
// platform/pc, wired to the host (platform/host) or to a test bench.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/io_registers.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pc_types.h"

// ---------------------------------------------------------------------------
// Local text console: a window on the 80-column text screen, with a cursor and
// the current attribute. Columns and rows are 1-based; consoleMoveTo,
// consoleColumn and consoleRow are relative to the window.

// Attribute byte of the PC text palette: bits 0-3 foreground, 4-6 background,
// bit 7 blink.
constexpr std::uint8_t attributeBright = 0x08;
constexpr std::uint8_t attributeBlink = 0x80;
constexpr std::uint8_t attributeForegroundMask = 0x0F;
constexpr std::uint8_t attributeBackgroundMask = 0x70;

void consolePut(std::uint8_t c);
void consoleWrite(std::string_view bytes);  // consolePut for each byte
void consoleLineEnd();
void consoleClear();
void consoleClearEol();
void consoleMoveTo(int column, int row);
int consoleColumn();
int consoleRow();
void consoleSetWindow(int left, int top, int right, int bottom);
std::uint8_t consoleAttribute();
void consoleSetAttribute(std::uint8_t attribute);
// Foreground 0-15 (16 and up also set blink), background 0-7.
void consoleSetForeground(std::uint8_t colour);
void consoleSetBackground(std::uint8_t colour);
// Rows of the local text screen (25, 43 or 50).
int consoleScreenRows();

// ---------------------------------------------------------------------------
// Local keyboard. An extended key reads as 0 followed by its scan code
// (scanCode:: names them). keyWaiting gives the host's edges a turn (the
// local screen drawn, the sysop's keys taken) but never sleeps: a loop that
// polls sleeps in waitForEvent. keyRead waits there until a key comes.
bool keyWaiting();
std::uint8_t keyRead();
// Whether the extended key `scanCode` waits anywhere in the keyboard buffer,
// behind other keys or not; takes nothing from it.
bool extendedKeyWaiting(std::uint8_t scanCode);

// ---------------------------------------------------------------------------
// The one wait of every polling loop: gives up the time slice until
// something such a loop may be waiting for happens (a serial interrupt
// handled: a byte received, a modem line changed, room to send; a local key;
// a hang-up request) or `milliseconds` pass. It returns at once when such an
// event came since the last wait, so a loop that tests its condition and then
// waits never sleeps through what it waits for. 0 gives the edges a turn and
// returns.
void waitForEvent(unsigned milliseconds);

// The host has asked for the caller's line to be hung up (SIGHUP, SIGTERM,
// SIGINT or SIGQUIT). The lines' DCD drops too, but the serial interrupt
// that reports it may have been set up where it never arrives; this answer
// does not depend on it. Once true, always true. (A visit without a caller's
// line gets the sysop's Alt-H key instead.)
bool hangUpRequested();

// ---------------------------------------------------------------------------
// Video BIOS (interrupt 10h) and text video memory.
void videoBios(VideoRegisters& registers);

constexpr std::uint16_t colourVideoSegment = 0xB800;
constexpr std::uint16_t monoVideoSegment = 0xB000;
// 16-bit cell stores and loads: character in the low byte, attribute in the
// high byte. Offsets outside the screen are ignored (loads give 0).
void videoStore(std::uint16_t segment, std::uint16_t offset, std::uint16_t cell);
std::uint16_t videoLoad(std::uint16_t segment, std::uint16_t offset);

// ---------------------------------------------------------------------------
// I/O ports. A port with no device behind it floats: reads give FFh.
inline std::uint8_t inPort(std::uint16_t port);
inline void outPort(std::uint16_t port, std::uint8_t value);

// ---------------------------------------------------------------------------
// Interrupts: an entry of the vector table is the handler it leads to
// (InterruptHandler, empty for the BIOS's default).

// Disabling interrupts takes the machine's one interrupt lock (recursively);
// restoring gives it back. Interrupt handlers run only while holding it, so a
// section between the two is indivisible with respect to them.
inline InterruptState disableInterrupts();
inline void restoreInterrupts(InterruptState previous);

InterruptHandler getVector(std::uint8_t vector);
void setVector(std::uint8_t vector, InterruptHandler handler);

// The BIOS model byte (F000:FFFE).
std::uint8_t biosModelByte();
// The system configuration table (interrupt 15h, function C0h): its model and
// submodel bytes, or false when the BIOS has none (carry set).
bool biosConfiguration(std::uint8_t& model, std::uint8_t& submodel);

// ---------------------------------------------------------------------------
// Timer tick count: ticks since local midnight, read as one value.
constexpr std::uint32_t ticksPerDay = 1573040;
std::uint32_t tickCount();

// ---------------------------------------------------------------------------
// Program: command line, environment, clock, waits, memory, end.

// Number of command-line parameters and parameter i (1-based); a parameter
// that does not exist is empty.
int paramCount();
Text paramText(int index);
// Value of an environment variable; empty when unset.
std::string environmentValue(std::string_view name);

struct DateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, dayOfWeek = 0;  // dayOfWeek: 0 is Sunday
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
DateTime currentDateTime();
// Waits that long, whatever happens meanwhile; the host's edges are served.
void waitMs(unsigned milliseconds);
// The same, but a hang-up (a hang-up signal, or a caller's line lost) ends
// the wait early; answers whether one has come, before the wait or in it.
bool waitMsUnlessHungUp(unsigned milliseconds);

// Bytes the program could still allocate.
std::int64_t memoryAvailable();
// A block of memory, or nullptr when it cannot be had.
void* memoryAllocate(std::size_t bytes);
void memoryRelease(void* block);

// The exit chain. At every end of the program, run-time errors included, the
// procedure in exitProcedure is taken out and run, again and again until none
// is left. A procedure that installs itself keeps the one it found and puts
// it back when it runs, so each runs once, the most recently installed first.
using ExitProcedure = void (*)();
ExitProcedure exitProcedure();
void setExitProcedure(ExitProcedure procedure);

// Somebody may be at the local screen and keyboard: the host shows them
// somewhere a sysop can watch and type (a terminal, or a console socket a
// console may attach to at any time).
bool localConsolePresent();

// A message for the sysop that may not be seen on the local screen (a
// start-up failure): also written to the host's log (stderr) when no local
// console is drawn and the caller is not on stdin/stdout.
void reportOffScreen(std::string_view text);

// Ends the program with an exit code, after the exit chain.
[[noreturn]] void programEnd(int code);
// Reports run-time error `number` for a file on the local screen (and to
// stderr when nobody watches the screen), then ends the program with that
// number as exit code.
[[noreturn]] void runtimeError(int number, std::string_view fileName);
// The meaning of a run-time error number, for the report.
std::string_view runtimeErrorMeaning(int number);

// ---------------------------------------------------------------------------
// Files. Paths are DOS paths as the BBS files give them: backslashes separate
// folders, a drive letter goes through DOOR_DRIVE_<letter>, and a name that
// does not exist in its exact case is looked up without regard to case. Every
// operation is checked: a failure ends the program through runtimeError.

constexpr int errorFileNotFound = 2;
constexpr int errorPathNotFound = 3;
constexpr int errorTooManyOpenFiles = 4;
constexpr int errorAccessDenied = 5;
constexpr int errorLockViolation = 33;
constexpr int errorDiskRead = 100;
constexpr int errorDiskWrite = 101;
constexpr int errorFileNotOpen = 103;
constexpr int errorNotOpenForInput = 104;
constexpr int errorNotOpenForOutput = 105;
constexpr int errorInvalidNumber = 106;

// True when a file, not a folder, exists at the path.
bool fileExists(const Text& path);
// The host path a DOS path maps to (for messages and tools).
std::string hostPath(const Text& path);

// A text file, read by line or by integer, or written. CR ends a line and an
// LF right after it is skipped (an LF anywhere else is an ordinary character);
// a line longer than 255 bytes is cut to its first 255; a 1Ah byte ends the
// file.
class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();

    bool isOpen() const { return fd_ >= 0; }

private:
    friend struct TextFileAccess;
    int fd_ = -1;
    bool writing_ = false;
    bool appending_ = false;
    bool atEnd_ = false;
    std::string name_;    // the DOS name, for error reports
    std::string buffer_;  // read-ahead or write-behind bytes
    std::size_t position_ = 0;
};

void textFileOpen(TextFile& file, const Text& path);    // for reading
void textFileCreate(TextFile& file, const Text& path);  // empty, for writing
// For writing at the end. When the last 128 bytes hold a 1Ah byte, the file is
// first cut at the first such byte. Each write to the file takes its lock, as
// every node's append does (a node that finds it held waits, for up to ten
// seconds, then error 33; a hang-up ends the wait as LockWait::endsAtHangUp
// says), and a write the disk takes only part of (a full disk) is taken back
// before the error: the file ends as it did before it, so that a record
// appended in one write is there whole or not at all.
void textFileAppend(TextFile& file, const Text& path);
// Takes back a record appended to the file at `path` in one write: under the
// file's lock, as every node's append takes it, and only while the file still
// ends with exactly `record`, it is cut back to where it ended before. Never
// ends the program (it is for an exit procedure, when the change that the
// record records has failed); false when the record is not taken back. A
// hang-up does not end its wait for the lock (LockWait::outlastsHangUp): the
// record would stay, telling of a change that never happened.
bool textFileTakeBack(const Text& path, std::string_view record);
bool textFileAtEnd(TextFile& file);
// Reads to the end of the line and skips the line end.
Text textFileReadLine(TextFile& file);
// Skips blanks and line ends (bytes up to 20h), then reads one number up to
// the next such byte; 0 at the end of the file. Not a number: error 106.
std::int32_t textFileReadInteger(TextFile& file);
void textFileSkipLine(TextFile& file);
void textFileWrite(TextFile& file, std::string_view bytes);
void textFileWriteLine(TextFile& file, std::string_view bytes);  // with CR LF
void textFileClose(TextFile& file);

// What a wait for a file's lock that another process holds does when the
// caller hangs up (waitMsUnlessHungUp tells): the lock waits of the shared
// files, of a text file's append and of its take-back.
enum class LockWait : std::uint8_t {
    // The wait ends, and the program ends through the procedure installed
    // with setLockWaitHangUpEnding; with none installed (or one that
    // returns) the wait goes on as below.
    endsAtHangUp,
    // The wait goes on, bounded as ever: what it is for must not be left
    // half done (the take-back of a record).
    outlastsHangUp,
    // For a record that must be written even after the caller has gone (the
    // drop file's write-back): the wait goes on for lockWaitAfterHangUpMs
    // more at most; a lock still held then is taken as held, and the file
    // is replaced as ever, whole, without its holder's leave. Where the file
    // system refuses locks (ENOLCK), it is written without one, which is
    // said off the screen.
    takesOverAfterHangUp,
};
constexpr unsigned lockWaitAfterHangUpMs = 500;

// The end of the program when a hang-up ends a lock wait (LockWait::
// endsAtHangUp): the door kit installs the end of a visit on a lost carrier.
// nullptr, as at the start, leaves every such wait to go on.
using LockWaitHangUpEnding = void (*)();
void setLockWaitHangUpEnding(LockWaitHangUpEnding ending);
LockWaitHangUpEnding lockWaitHangUpEnding();

// How other programs may open a file while it is open here.
enum class FileSharing : std::uint8_t {
    compatibility,  // the DOS default
    denyNone,       // others may read and write it too
};

// A file read and written in blocks from its start.
class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile();

    bool isOpen() const { return fd_ >= 0; }

private:
    friend struct BlockFileAccess;
    int fd_ = -1;
    std::string name_;
};

// Opens an existing file for reading and writing.
void blockFileOpen(BlockFile& file, const Text& path, FileSharing sharing);
// Creates the file anew (an existing one is truncated), for reading and writing.
void blockFileCreate(BlockFile& file, const Text& path);
// Reads exactly `bytes` bytes; fewer (the end of the file) is error 100.
void blockFileRead(BlockFile& file, void* data, std::size_t bytes);
void blockFileWrite(BlockFile& file, const void* data, std::size_t bytes);
void blockFileClose(BlockFile& file);

// ---------------------------------------------------------------------------
// Shared files: files that several nodes change. Every change of one is a
// whole read-change-write under the file's advisory lock, which every node
// takes: sharedFileLock, then reading the file as any other, then
// sharedFileReplace, then sharedFileUnlock. A node that finds the lock held
// waits for it and has it the moment the other lets go, the waiting nodes in
// turn, for up to ten seconds (then error 33) or until a hang-up (LockWait),
// and then reads what the other node wrote. The new content goes to a temporary
// file in the same folder (that of the file a symlink leads to, so that the link stays a link),
// with the file's mode and, where the host allows, its owner, and is renamed over it: a failure
// (error 101 for a write) or a crash leaves the file as it was.

class FileLock;  // platform/host_files.h

// A shared file, locked from sharedFileLock to sharedFileUnlock. Ending the
// program, even by a crash, lets the lock go.
class SharedFile {
public:
    SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    bool isLocked() const;

private:
    friend struct SharedFileAccess;
    std::unique_ptr<FileLock> lock_;
    std::string name_;  // the DOS name, for error reports
};

// Waits for and takes the lock of the file at `path`, a hang-up in the wait
// taken as `wait` says. A file that does not exist (in a folder that does)
// is locked too: reading it then fails with error 2, and replacing it
// creates it.
void sharedFileLock(SharedFile& file, const Text& path, LockWait wait = LockWait::endsAtHangUp);
// Puts `bytes` in place of the locked file's content (a file that holds
// exactly them already is left as it is, unwritten). The lock stays held,
// now on the new content.
void sharedFileReplace(SharedFile& file, std::string_view bytes);
void sharedFileUnlock(SharedFile& file);
// A whole new content for the file at `path`, written under its lock as
// LockWait::takesOverAfterHangUp waits for it.
void fileReplace(const Text& path, std::string_view bytes);

// ---------------------------------------------------------------------------
// The port accesses and the interrupt flag, inline: the serial driver makes
// several of each for every byte a caller sends or is sent. They reach the
// installed machine's port space and flag directly.
namespace installedMachine {
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): set by installMachine
extern IoBus* ports;
extern InterruptFlag* interruptFlag;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace installedMachine

inline std::uint8_t inPort(std::uint16_t port) { return installedMachine::ports->read(port); }

inline void outPort(std::uint16_t port, std::uint8_t value) {
    installedMachine::ports->write(port, value);
}

inline InterruptState disableInterrupts() { return installedMachine::interruptFlag->disable(); }

inline void restoreInterrupts(InterruptState previous) {
    installedMachine::interruptFlag->restore(previous);
}
