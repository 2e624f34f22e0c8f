// The sysop's terminal: the local screen drawn on it, the sysop's keys read
// from it. Raw mode is set when it opens and the terminal is put back as it
// was at every end of the program, by signal or crash too.
#pragma once

#include <memory>
#include <string>

#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/video_memory.h"

class SysopTerminal {
public:
    // Opens a terminal device ("/dev/tty" for the controlling terminal). On
    // failure gives nullptr and says why in `error`.
    static std::unique_ptr<SysopTerminal> open(const std::string& device, std::string& error);
    virtual ~SysopTerminal() = default;

    // Draws what changed on the screen; rings the bells.
    virtual void draw(const VideoMemory& video, unsigned bells) = 0;
    // Waits up to `waitMs` for the sysop's keys and puts them into the buffer;
    // keys that find it full are lost, as on a PC.
    virtual void readKeys(KeyboardBuffer& keyboard, unsigned waitMs) = 0;
    // Puts the terminal back as it was found. After this nothing more is
    // drawn or read; readKeys only waits.
    virtual void restore() = 0;
    // The terminal's descriptor, for waiting on it beside other inputs.
    virtual int descriptor() const = 0;
};

// Puts back every sysop terminal still open: colours, cursor and terminal
// modes as they were found. Async-signal-safe, so a signal handler of the
// program's own may call it before the program ends.
void restoreSysopTerminals();

// While a caller's line is open, SIGTERM and SIGHUP call `hangUp` (which must
// be async-signal-safe) instead of ending the program: the door then leaves
// through its own carrier-loss path and puts the terminals back itself.
// nullptr lets them end the program again.
void setLineHangUpAction(void (*hangUp)());
