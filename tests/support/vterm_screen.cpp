/*
 * Feeds bytes to a libvterm terminal and reads the result back as cells, row text, cursor position
 * and a count of scrolled lines. The constructor sets the terminal up and registers two callbacks,
 * which libvterm runs while input is written and which store what they learn in the object passed
 * as their user pointer. feed() holds back the bytes of a character that is not complete yet, so
 * libvterm gets whole characters. Cells and the cursor position are asked of libvterm at each call
 * and not kept here.
 */
#include "tests/support/vterm_screen.h"

namespace {

int colourIndex(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2;  // an RGB colour; the renderer never sends one
}

// How many of the bytes end in whole UTF-8 characters: a character whose
// last bytes have not come yet is left out.
std::size_t wholeCharacters(std::string_view bytes) {
    // Three bytes back is far enough, as a UTF-8 character has four at most. For "a" followed by
    // E2 82, the lead byte E2 is met at back 2; its length 3 is more than 2, so 1 is returned.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80 || byte >= 0xC0) {
            std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? bytes.size() - back : bytes.size();
        }
    }
    return bytes.size();
}

}  // namespace

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

VtScreen::VtScreen(int rows, int columns) : columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // As xterm has: full-screen programs draw there and give the screen back.
    vterm_screen_enable_altscreen(screen_, 1);
    // Static because libvterm keeps the pointer and not a copy, and calls through it for as long
    // as the terminal lives.
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = onSetTermProp,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = onPushLine,
        .sb_popline = nullptr,
    };
    // Set before the reset, so that the properties the reset reports reach this object.
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

int VtScreen::onSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<VtScreen*>(user)->cursorVisible_ = value->boolean != 0;
    }
    return 1;
}

int VtScreen::onPushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtScreen*>(user)->scrolled_;
    return 1;
}

void VtScreen::feed(std::string_view bytes) {
    // A character split between two reads is written to libvterm whole, as a
    // terminal decodes its stream: libvterm 0.1.4 garbles one whose first
    // piece ends a write.
    unfinished_.append(bytes);
    std::size_t whole = wholeCharacters(unfinished_);
    vterm_input_write(vt_, unfinished_.data(), whole);
    unfinished_.erase(0, whole);
    vterm_screen_flush_damage(screen_);
}

VtCell VtScreen::cell(int row, int column) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw);
    VtCell cell;
    // An empty cell has 0 in chars[0]. Combining characters, which stand in the later entries of
    // chars, are left out.
    cell.character = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
    cell.foreground = colourIndex(raw.fg, true);
    cell.background = colourIndex(raw.bg, false);
    cell.bold = raw.attrs.bold;
    cell.blink = raw.attrs.blink;
    return cell;
}

std::string VtScreen::rowText(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column) {
        text += utf8(cell(row, column).character);
    }
    return text;
}

int VtScreen::cursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int VtScreen::cursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}
