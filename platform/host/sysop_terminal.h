// The sysop's terminal: the local screen drawn on it, the sysop's keys read
// from it. Raw mode is set and the alternate screen entered when it opens,
// and the terminal is put back as it was, showing what it showed before, at
// every end of the program, by signal or crash too (platform/host/tty_modes.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/keyboard_buffer.h"
#include "platform/pc/video_memory.h"

class SysopTerminal {
public:
    struct Options {
        // A terminal of another size than the screen is told so, on the row
        // below the screen (or its own last row).
        bool sizeNotice = false;
    };

    // Opens a terminal device ("/dev/tty" for the controlling terminal). On
    // failure gives nullptr and says why in `error`.
    static std::unique_ptr<SysopTerminal> open(const std::string& device, std::string& error,
                                               Options options);
    static std::unique_ptr<SysopTerminal> open(const std::string& device, std::string& error) {
        return open(device, error, Options{});
    }
    virtual ~SysopTerminal() = default;

    // Draws what changed on the screen; rings the bells.
    virtual void draw(const VideoMemory& video, unsigned bells) = 0;
    // Takes the sysop's keys that have come, without waiting, and appends
    // them to `keys`.
    virtual void takeKeys(std::vector<PcKey>& keys) = 0;
    // The descriptor to wait on for keys, or -1 once nothing more can come.
    virtual int keyDescriptor() const = 0;
    // A lone ESC so far: takeKeys must be called again within
    // KeyDecoder::escapeWaitMs to tell it from the start of a sequence.
    virtual bool escapePending() const = 0;
    // Text printed on the terminal once it is put back, at any end: the
    // program's last message, which would be gone with the alternate screen.
    // UTF-8 with lines ended by '\n'; a later call replaces it; what passes
    // 2 kB is left out.
    virtual void keepLastWord(std::string_view text) = 0;
    // Puts the terminal back as it was found, showing what it showed before
    // (or, on a terminal without an alternate screen, with the cursor on the
    // line below the door's last output), then prints the last word. After
    // this nothing more is drawn or read.
    virtual void restore() = 0;
};
