// A libvterm terminal of a given size, to feed bytes into and read back as
// cells, for the tests of what is drawn on the sysop's terminal.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>

struct VtCell {
    char32_t character = U' ';  // a blank or erased cell reads as a space
    int foreground = -1;        // palette index; -1 for the terminal's default
    int background = -1;
    bool bold = false;
    bool blink = false;
};

class VtScreen {
public:
    VtScreen(int rows, int columns);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void feed(std::string_view bytes);
    VtCell cell(int row, int column) const;
    // The characters of a row (0-based, as cells are), as UTF-8, trailing
    // blanks kept.
    std::string rowText(int row) const;
    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return cursorVisible_; }
    // Lines that scrolled off the top.
    int scrolledLines() const { return scrolled_; }

private:
    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int onPushLine(int columns, const VTermScreenCell* cells, void* user);

    VTerm* vt_;
    VTermScreen* screen_;
    int columns_;
    std::string unfinished_;  // the first bytes of a UTF-8 character still coming
    bool cursorVisible_ = true;
    int scrolled_ = 0;
};

std::string utf8(char32_t c);
