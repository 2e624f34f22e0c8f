// Start-up and shutdown of the door kit: from the command line and the BBS's
// files to a running session, and back to the BBS with the drop file written.
#pragma once

#include <cstddef>

#include "common/text.h"

// The characters of SYSTEM the door keeps, with the backslash it puts after
// a folder that has none. A longer SYSTEM would name another folder, and ends
// the start-up, unless what is past the limit is backslashes only.
constexpr std::size_t systemDirLimit = 80;

// The kit's banner, shown above a start-up failure.
extern const char* const doorKitBanner;

// Why a local visit with no local console to show it on does not start.
constexpr const char* noConsoleForALocalVisit =
    "A local visit needs the sysop's console: no terminal or socket to show it on";

// Takes the start tick and runs doorStartup; returns only when it succeeded.
void startDoorKit();
void doorStartup();
// Opens and sets up the caller's serial port.
void openCallerPort();
// Clears the local screen, shows the banner, a rule and the message, and ends
// the program with exit code 0.
[[noreturn]] void startupFail(const Text& message);
// Stores the seconds left, rewrites the drop file and lets go of the capture
// file and the port. Its caller then ends the program with exit code 0.
void doorExit();
// doorExit, and the program's end with exit code 0: every orderly end.
[[noreturn]] void leaveDoor();
// leaveDoor with the drop record's carrierLost set: the remote caller's
// carrier is gone.
[[noreturn]] void leaveForLostCarrier();
// Ends the visit as a lost carrier when a remote caller's carrier is gone (a
// hang-up signal counting as its loss); for pauses and waits that take no
// keys.
void endVisitIfCarrierLost();
// Whether the sysop has pressed a key that ends the visit (Alt-H or Alt-X)
// that no poll has taken yet. The caller's port gives up waiting for room to
// send on it, so that a caller who stops reading cannot keep the sysop's key
// from being read.
bool sysopEndsVisit();
