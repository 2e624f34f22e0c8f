// The capture file: a copy of everything sent to the caller, appended to the
// node's SXCAP<node>.CAP while captureOn is true.
#pragma once

#include <string_view>

#include "common/text.h"

// The capture file's path for this node.
Text capturePath();
// Opens the capture file for appending (a missing one is created empty). An
// end-of-file mark in its last 128 bytes is cut off first.
void openCapture();
void closeCapture();
// Alt-Q: switches the capture on or off.
void toggleCapture();
// Appends text sent to the caller while the capture is on.
void captureText(std::string_view bytes);
