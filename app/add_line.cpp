#include "app/add_line.h"

#include <array>
#include <string>

#include "app/screen_parts.h"
#include "app/wall_file.h"
#include "app/wall_log.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/line_input.h"
#include "net/net.h"

namespace {

// The longest line a caller may write on the wall: the field's width.
constexpr std::uint8_t wallLineLength = 76;
constexpr int barRow = 14;

enum SaveChoice { saveIt, abortIt };
enum SignChoice { realHandle, anonymous };

// Each bar covers the frame line of row 14, 79 columns wide; the chosen
// button in colour 60.
const std::string saveDrawings[2][2] = {
    {"@X02`---@X06+@X07 @X60 SAVE @X07 @X06+@X02---@X06+@X07  @X06ABORT@X07  @X06+@X02" +
         dashes(29),
     dashes(21) + "'@X07"},
    {"@X02`---@X06+@X07 @X06 SAVE @X07 @X06+@X02---@X06+@X07 @X60 ABORT @X07 @X06+@X02" +
         dashes(29),
     dashes(21) + "'@X07"},
};
const std::string signDrawings[2][2] = {
    {"@X02`---@X06+ @X60 REAL HANDLE @X06 +@X02---@X06+  ANONYMOUS  +@X02" + dashes(27),
     dashes(12) + "'@X07"},
    {"@X02`---@X06+ @X06 REAL HANDLE @X06 +@X02---@X06+@X60  ANONYMOUS @X06 +@X02" + dashes(27),
     dashes(12) + "'@X07"},
};
const std::array<BarDrawing, 2> saveBarDrawings = {{
    {saveDrawings[saveIt][0], saveDrawings[saveIt][1]},
    {saveDrawings[abortIt][0], saveDrawings[abortIt][1]},
}};
const std::array<BarDrawing, 2> signBarDrawings = {{
    {signDrawings[realHandle][0], signDrawings[realHandle][1]},
    {signDrawings[anonymous][0], signDrawings[anonymous][1]},
}};

void drawAddScreen() {
    writeColour("@CLS@");
    positionCursor(6, 1);
    drawHeaderTop(true);
    writeColourLine("");
    writeColourLine(Text("@X08[" + std::string(wallLineLength, '.') + "]@X07"));
    writeColourLine(" ");
    writeColourLine(Text("@X02," + dashes(77) + ".@X07"));
    writeColour(Text("@X02`" + dashes(56)));
    writeColourLine(Text(dashes(21) + "'@X07"));
    positionCursor(11, 2);
}

// The new text becomes wall line 11, the oldest line and its who line leave
// the wall, and the addition is logged, all under the wall's lock. The
// record follows the wall's change: a log that cannot be written leaves the
// line on the wall.
void saveLine(const Text& text, SignChoice sign) {
    WallTime when;
    changeWall(
        [&](WallFile& wall) {
            when = wallTimeNow();
            WallFile moved;
            for (int i = 1; i < wallLineCount; ++i) {
                moved.line(i) = wall.line(i + 1);
                moved.line(wallLineCount + i) = wall.line(wallLineCount + i + 1);
            }
            moved.line(wallLineCount) = text;
            moved.line(wallFileLineCount) =
                sign == realHandle ? signedWhoLine(when) : anonymousWhoLine(when);
            wall = moved;
        },
        // The log names the caller, anonymous line or not.
        [&] { logLineAdded(text, when); });
    // Off to the other BBSes once the wall and the log hold it.
    // An anonymous line leaves without its writer's handle.
    netAfterSavedLine(
        {text, sign == anonymous, sign == anonymous ? Text() : handleText(), when.date, when.time});
}

}  // namespace

const ButtonBar& saveBar() {
    static const ButtonBar bar{barRow, saveBarDrawings};
    return bar;
}

const ButtonBar& signBar() {
    static const ButtonBar bar{barRow, signBarDrawings};
    return bar;
}

void addLine() {
    drawAddScreen();
    Text text = readLine(wallLineLength);
    if (text.empty()) {
        return;
    }
    if (chooseOnBar(saveBar(), saveIt) == abortIt) {
        return;
    }
    auto sign = static_cast<SignChoice>(chooseOnBar(signBar(), realHandle));
    saveLine(text, sign);
    closingCredits();
}
