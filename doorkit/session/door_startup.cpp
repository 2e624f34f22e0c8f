#include "doorkit/session/door_startup.h"

#include <string>

#include "doorkit/node_number.h"
#include "doorkit/session/capture.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/session/video_writer.h"
#include "platform/platform.h"
#include "serial/interrupt_service.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"

const char* const doorKitBanner = "KZD-DEZI Door Kit 0.1 - Belvix System/X Wall Door";

namespace {

constexpr char square = '\xFE';
constexpr std::size_t maxParameterLength = 80;
constexpr int ruleWidth = 75;
constexpr std::uint8_t portCount = 8;
constexpr std::uint16_t portBufferSize = 1000;
// The caller is held with RTS once the receive buffer is three quarters full,
// and let go when a quarter is left; the last quarter takes what is already
// on its way when the hold begins.
constexpr std::uint16_t receiveHoldAt = portBufferSize * 3 / 4;
constexpr std::uint16_t receiveResumeAt = portBufferSize / 4;
constexpr std::uint16_t drainTicks = 100;

static_assert(std::char_traits<char>::length("KZD-DEZI Door Kit 0.1 - Belvix System/X Wall Door") <=
                  ruleWidth,
              "the banner is one line of the rule's width at most");

// Whether the waits for room to send give way: the visit is to end at the
// next poll.
bool sendingGivesWay() { return sysopEndsVisit() || visitTimeIsUp(); }

Text squareMessage(std::string_view text) { return Text() + square + ' ' + text; }

void readConfig(const Text& path) {
    BlockFile file;
    blockFileOpen(file, path, FileSharing::denyNone);
    blockFileRead(file, &session.config, sizeof session.config);
    blockFileClose(file);
}

void readDrop(const Text& path) {
    BlockFile file;
    blockFileOpen(file, path, FileSharing::compatibility);
    blockFileRead(file, &session.drop, sizeof session.drop);
    blockFileClose(file);
}

// The BBS takes the caller back from this file, so it is replaced whole or
// not at all: a write that fails leaves the BBS's record as it was. It is
// the record of the caller's time, so a hang-up does not stop it: once the
// caller has gone, a lock that another process keeps for more than a moment
// is taken over (LockWait), and the record tells of the carrier lost.
void writeDrop() {
    SharedFile file;
    sharedFileLock(file, session.dropFilePath, LockWait::takesOverAfterHangUp);
    if (!session.drop.localMode && !carrierDetect(session.port)) {
        session.drop.carrierLost = true;
    }
    sharedFileReplace(
        file, std::string_view(reinterpret_cast<const char*>(&session.drop), sizeof session.drop));
    sharedFileUnlock(file);
}

[[noreturn]] void portOpenFailed(std::uint16_t code) {
    Text message = squareMessage("Failed to open port: ") + numberText(code);
    consoleWrite(message.view());
    consoleLineEnd();
    reportOffScreen(message.view());
    programEnd(0);
}

}  // namespace

void startDoorKit() {
    session.sessionStartTick = static_cast<std::int32_t>(tickCount());
    doorStartup();
}

void startupFail(const Text& message) {
    consoleClear();
    consoleWrite(doorKitBanner);
    consoleLineEnd();
    consoleWrite(Text(ruleWidth, '-').view());
    consoleLineEnd();
    consoleWrite(message.view());
    consoleLineEnd();
    reportOffScreen(message.view());
    programEnd(0);
}

namespace {

// The node number, the door's one parameter.
void readNodeNumber() {
    if (paramCount() < 1) {
        startupFail("Usage  : DOORNAME <Node Number>");
    }
    std::int32_t node = parseNumber(paramText(1).left(maxParameterLength));
    if (!isNodeNumber(node)) {
        startupFail(squareMessage("Invalid Node Number!"));
    }
    session.node = static_cast<std::uint8_t>(node);
}

// The BBS folder. One longer than the door holds is refused rather than
// cut, since the cut names another folder; backslashes past the limit
// only end the path, and the cut loses nothing of it.
void readSystemDir() {
    const std::string system = environmentValue("SYSTEM");
    if (system.find_first_not_of('\\', systemDirLimit) != std::string::npos) {
        startupFail(squareMessage("SYSTEM is " + std::to_string(system.size()) +
                                  " characters long; the door takes " +
                                  std::to_string(systemDirLimit) + " at most"));
    }
    session.systemDir = Text(system).left(systemDirLimit);
    if (session.systemDir.empty()) {
        startupFail(
            squareMessage("You Must have enviroment SYSTEM set to point to your bbs path!\r\n" +
                          std::string(1, square) + " Example: SET SYSTEM=C:\\BBS\\"));
    }
    if (session.systemDir[session.systemDir.size() - 1] != '\\') {
        session.systemDir = (session.systemDir + '\\').left(systemDirLimit);
    }
}

// The node configuration, CONFIG.<node>.
void readNodeConfig() {
    Text configDir = session.systemDir;
    if (configDir[configDir.size() - 1] != '\\') {
        configDir += '\\';
    }
    Text configName(nodeConfigFileName(session.node));
    if (!fileExists(configDir + configName)) {
        startupFail(squareMessage("File Not Found: ") + upperCase(configDir) + configName);
    }
    readConfig(configDir + configName);
}

// The drop file, SXDOOR.<node>.
void readDropFile() {
    Text dropDir = session.config.dropFileDir.text();
    Text dropName("\\" + nodeDropFileName(session.node));
    session.dropFilePath = dropDir + dropName;
    if (!fileExists(session.dropFilePath)) {
        startupFail(squareMessage("File Not Found: ") + upperCase(dropDir) + dropName);
    }
    readDrop(session.dropFilePath);
}

// The local screen and the clocks. The door's output goes on where the
// BBS left the cursor; a cursor on the rows the status line now takes
// would draw over it, so output starts at the window's top left, where
// the console cursor goes too.
void setUpScreenAndClocks() {
    session.cursorColumn = static_cast<std::uint8_t>(consoleColumn());
    session.cursorRow = static_cast<std::uint8_t>(consoleRow());
    session.screenRows = static_cast<std::uint8_t>(consoleScreenRows());
    consoleSetWindow(1, outputWindowTop(), screenWidth, session.screenRows);
    if (session.cursorRow < outputWindowTop()) {
        session.cursorColumn = 1;
        session.cursorRow = static_cast<std::uint8_t>(outputWindowTop());
    }
    session.statusRefreshTick = static_cast<std::int32_t>(tickCount());
    session.lastActivityTick = static_cast<std::int32_t>(tickCount());
    session.twoMinuteWarned = false;
}

// The status line, and the cursor back where it was on the screen.
void showStatusLine() {
    if (session.drop.statusLineOn) {
        drawStatusLine(StatusMode::clear);
        drawStatusLine(StatusMode::full);
        consoleMoveTo(session.cursorColumn, session.cursorRow - 2);
    } else {
        consoleMoveTo(session.cursorColumn, session.cursorRow - 1);
        consoleLineEnd();
    }
}

}  // namespace

void doorStartup() {
    readNodeNumber();
    readSystemDir();
    readNodeConfig();
    readDropFile();

    // A local caller sits at the BBS machine's screen and keyboard. With
    // neither of them anywhere nobody can type, and the visit would only sit
    // out the idle limit; it is turned away before anything is opened, the
    // drop file left as the BBS wrote it.
    if (session.drop.localMode && !localConsolePresent()) {
        startupFail(squareMessage(noConsoleForALocalVisit));
    }

    // Capture, the caller's port, the output mode.
    if (session.drop.captureOn) {
        openCapture();
    }
    if (!session.drop.localMode) {
        openCallerPort();
    }
    session.graphicsMode = session.drop.graphics.text() == "ANS" ? "ANS" : "ASC";

    setUpScreenAndClocks();
    showStatusLine();
}

void openCallerPort() {
    // The serial layer keeps resources for eight ports only; any other number
    // is reported as a port without a UART, before its tables are touched.
    if (session.config.comPort < 1 || session.config.comPort > portCount) {
        session.portOpenResult = statusNoUart;
        portOpenFailed(session.portOpenResult);
    }
    session.portIndex = static_cast<std::uint8_t>(session.config.comPort - 1);
    setPortResources(session.portIndex,
                     static_cast<std::uint16_t>(parseNumber(session.config.portBaseText.text())),
                     session.config.portIrq,
                     static_cast<std::uint8_t>(parseNumber(session.config.portVectorText.text())));
    openPort(session.port, session.portIndex, portBufferSize, portBufferSize);
    session.portOpenResult = portStatus;
    if (session.portOpenResult != statusOk) {
        portOpenFailed(session.portOpenResult);
    }
    setLine(session.port, session.drop.baudRate, 0, 8, 1);
    clearOptions(session.port, restoreOnClose | dropLinesOnClose);
    setDtr(session.port, true);
    setRts(session.port, true);
    // A caller who sends faster than the door reads, such as a paste, a flood
    // or a socket faster than any line, waits instead of losing keys to a
    // full buffer. Only the receive side: the door's output goes on as it
    // did, whatever CTS says.
    setHardwareFlow(session.port, true, receiveHoldAt, receiveResumeAt,
                    interruptService::hwFlowHoldWithRts);
    // A caller who stops reading leaves every byte the door sends waiting
    // for room, up to 100 ticks each, with no key read meanwhile: the sysop's
    // Alt-H or Alt-X, the caller's time used up and the idle limit passed
    // end those waits, so the poll after them can act on it.
    session.port->abortProc = sendingGivesWay;
    // A hang-up while the door waits for a file's lock ends the visit as a
    // lost carrier, as it does at every other wait.
    setLockWaitHangUpEnding(endVisitIfCarrierLost);
}

void leaveDoor() {
    doorExit();
    programEnd(0);
}

void leaveForLostCarrier() {
    session.drop.carrierLost = true;
    leaveDoor();
}

void endVisitIfCarrierLost() {
    if (!session.drop.localMode && !carrierDetect(session.port)) {
        leaveForLostCarrier();
    }
}

bool sysopEndsVisit() {
    return extendedKeyWaiting(scanCode::altH) || extendedKeyWaiting(scanCode::altX);
}

void doorExit() {
    // The visit is ending: no lock wait from here on ends it again.
    setLockWaitHangUpEnding(nullptr);
    if (session.drop.captureOn) {
        closeCapture();
    }
    session.drop.secondsLeft = timeLeft();
    writeDrop();
    if (!session.drop.localMode) {
        drainOutput(session.port, drainTicks);
        closePort(session.port);
    }
}
