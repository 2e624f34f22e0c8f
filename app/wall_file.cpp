#include "app/wall_file.h"

#include <string>

#include "app/screen_parts.h"
#include "doorkit/session/door_session.h"
#include "doorkit/terminal/colour_output.h"

namespace {

constexpr std::size_t handleWidth = 11;
constexpr std::size_t locationWidth = 13;

// Bytes that a text file takes as the end of a line or of the file.
char safeInLine(char c) { return c == '\r' || c == '\n' || c == '\x1A' ? ' ' : c; }

Text safeText(std::string_view bytes) {
    Text text;
    for (char c : bytes) {
        text += safeInLine(c);
    }
    return text;
}

// The field's room after its length byte, `width` bytes of it.
template <std::size_t Capacity>
Text fixedWidth(const RecordString<Capacity>& field, std::size_t width) {
    static_assert(Capacity >= 13, "the who line's fields fit in the record's");
    return safeText(std::string_view(field.chars, width));
}

Text whoLineEnd(const WallTime& when) {
    return " @X08Date: @X07" + when.date + "  @X08Time: @X07" + when.time;
}

}  // namespace

void drawWall(const WallFile& wall) {
    for (int i = 1; i <= wallLineCount; ++i) {
        positionCursor(i + 5, 7);
        writeStoredColour(wallLineColour + wall.line(i));
    }
}

WallFile readWallFile() {
    WallFile wall;
    TextFile file;
    textFileOpen(file, wallFileName);
    for (int i = 1; i <= wallFileLineCount; ++i) {
        wall.line(i) = textFileReadLine(file);
    }
    textFileClose(file);
    return wall;
}

void writeWallFile(SharedFile& file, const WallFile& lines) {
    std::string bytes;
    for (int i = 1; i <= wallFileLineCount; ++i) {
        bytes += lines.line(i).view();
        bytes += "\r\n";
    }
    sharedFileReplace(file, bytes);
}

WallTime wallTimeNow() {
    DateTime now = currentDateTime();
    return {twoDigits(now.day) + "/" + twoDigits(now.month) + "/" + twoDigits(now.year),
            twoDigits(now.hour) + ":" + twoDigits(now.minute)};
}

Text signedWhoLine(const WallTime& when) {
    return "  @X08Handle: @X07" + fixedWidthHandle() + "  @X08Location:@X07 " +
           fixedWidthLocation() + whoLineEnd(when);
}

Text anonymousWhoLine(const WallTime& when) {
    return "  @X08Handle: @X07Anonymous    @X08Location: @X07Anonymous    " + whoLineEnd(when);
}

Text fixedWidthHandle() { return fixedWidth(session.drop.handle, handleWidth); }
Text fixedWidthLocation() { return fixedWidth(session.drop.location, locationWidth); }
Text handleText() { return safeText(session.drop.handle.text().view()); }
