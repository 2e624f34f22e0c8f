#include "app/main_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "app/add_line.h"
#include "app/button_bar.h"
#include "app/delete_line.h"
#include "app/wall_file.h"
#include "app/who_view.h"
#include "common/version.h"
#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/key_input.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view headerCreditName = " KZD-DEZI ";
constexpr std::size_t headerCreditWidth = 15;
static_assert(headerCreditName.size() + kzdVersion.size() <= headerCreditWidth,
              "the release does not fit the header's credit");

// The door's name and release, blank-padded to the credit's width:
// " KZD-DEZI 1.0  ".
constexpr std::array<char, headerCreditWidth + 1> headerCreditText = [] {
    std::array<char, headerCreditWidth + 1> text{};
    std::size_t length = 0;
    for (std::string_view part : {headerCreditName, kzdVersion}) {
        for (char c : part) {
            text[length++] = c;
        }
    }
    while (length < headerCreditWidth) {
        text[length++] = ' ';
    }
    return text;
}();

}  // namespace

const char* const doorTitle = "Belvix System/X Wall";
const char* const headerCredit = headerCreditText.data();
const char* const programmerCredit = "  kzd-dezi team 2026";
const char* const closingCredit = "Thanks for writing on the KZD-DEZI wall. Bye now!";

namespace {

static_assert(std::char_traits<char>::length("  kzd-dezi team 2026") == 20);
static_assert(std::char_traits<char>::length("Thanks for writing on the KZD-DEZI wall. Bye now!") ==
              49);

// Code page 437 bytes of the art: a middle dot, the guillemets, a full block.
constexpr char dot = '\xB7';
constexpr char openGuillemet = '\xAB';
constexpr char closeGuillemet = '\xBB';

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

const std::string leftCap = std::string("@X05") + dot + openGuillemet + "{";
const std::string rightCap = std::string("@X05}") + closeGuillemet + dot + "@X07";

// The menu bar with each choice highlighted: 69 columns, every item in its
// place (ADD A LINE at 15-24, WHO at 34-36, DELETE at 46-51, QUIT at 61-64),
// the highlighted one in colour 1B.
const std::string menuDrawings[4][2] = {
    {"@X03 @X02" + spaces(7) + leftCap + "@X07  @X13 @X1BADD A LINE@X13 @X02" + spaces(8) +
         "@X03WHO" + spaces(9) + "DELETE@X07" + spaces(8) + "@X03 QUIT@X02",
     "@X07  " + rightCap},
    {"@X03 @X02" + spaces(7) + leftCap + "@X07   @X03ADD A LINE @X02" + spaces(7) +
         "@X1B WHO @X03" + spaces(8) + "DELETE@X07   ",
     spaces(5) + "@X03 QUIT@X02@X07  " + rightCap},
    {"@X03 @X02" + spaces(7) + leftCap + "@X07   @X03ADD A LINE @X02" + spaces(7) + "@X03 WHO" +
         spaces(8) + "@X1B DELETE @X07  ",
     spaces(5) + "@X03 QUIT@X02@X07  " + rightCap},
    {"@X03 @X02" + spaces(7) + leftCap + "@X07   @X03ADD A LINE @X02" + spaces(7) + "@X03 WHO" +
         spaces(9) + "DELETE @X07  ",
     spaces(5) + "@X1B QUIT @X07 " + rightCap},
};

const std::array<BarDrawing, 4> menuBarDrawings = {{
    {menuDrawings[0][0], menuDrawings[0][1]},
    {menuDrawings[1][0], menuDrawings[1][1]},
    {menuDrawings[2][0], menuDrawings[2][1]},
    {menuDrawings[3][0], menuDrawings[3][1]},
}};

constexpr int menuRow = 20;

std::uint8_t deleteLevel = 0;

// Header row 2, the title "Belvix System/X Wall" at columns 10-29 between
// the credits; written in two pieces, the art's end after them.
std::string titleRow(bool addScreenColours) {
    return std::string(" @X02 @X06__ ") + (addScreenColours ? "@X03  @X07  @X03" : "@X03    ") +
           doorTitle + "  @X05" + dot + " @X03" + headerCredit + "@X05" + dot + "@X03" +
           programmerCredit;
}

}  // namespace

const ButtonBar& menuBar() {
    static const ButtonBar bar{menuRow, menuBarDrawings};
    return bar;
}

std::uint8_t readDeleteLevel() {
    TextFile file;
    textFileOpen(file, configFileName);
    std::int32_t value = textFileReadInteger(file);
    textFileSkipLine(file);
    textFileClose(file);
    return static_cast<std::uint8_t>(value & 0xFF);
}

void runWallDoor() {
    deleteLevel = readDeleteLevel();
    // The other BBSes' lines join the wall before it is shown.
    netStartOfVisit();
    showMainScreen();
}

void positionCursor(int row, int column) {
    writeRaw("\x1b[" + numberText(row) + ";" + numberText(column) + "H");
}

Text twoDigits(unsigned value) {
    Text text = numberText(static_cast<std::int32_t>(value));
    return text.size() == 1 ? "0" + text : text;
}

void drawHeaderTop(bool addScreenColours) {
    writeColourLine(Text("@X07" + spaces(73) + "@X06__@X07 "));
    writeColour(Text(titleRow(addScreenColours)));
    writeColourLine(addScreenColours ? "   @X06_\\/_@X02  @X07" : "@X06   _\\/_@X02  @X07");
    writeColourLine(Text("@X02,-@X06\\//@X02" + dashes(67) + "@X06\\/\\/@X02--.@X07"));
    writeColourLine(Text("@X02`-@X06\\/@X02" + dashes(74) + "'@X07"));
}

void drawHeader() {
    writeColour("@CLS@");
    drawHeaderTop(false);
    for (int row = 5; row <= 16; ++row) {
        writeColourLine(" ");
    }
    writeColour(Text("  @X06 _ o@X07  @X03    @X07" + spaces(14) + "@X02    @X07"));
    writeColourLine(Text(spaces(41) + "@X06_@X07 @X06__"));
    writeColourLine(Text("@X02,-@X06(_)@X02" + dashes(65) + "@X06 //\\ \\@X02--.@X07"));
    writeColourLine(Text("@X02`" + dashes(70) + "@X06 \\/_/@X02 -'@X07"));
}

void showMainScreen(MenuChoice highlighted) {
    bool redraw = true;
    for (;;) {
        if (redraw) {
            drawHeader();
            drawWall(readWallFile());
        }
        // ENTER on DELETE does nothing for a caller below the delete level.
        auto choice = static_cast<MenuChoice>(
            chooseOnBar(menuBar(), static_cast<int>(highlighted), [](int c) {
                return static_cast<MenuChoice>(c) != MenuChoice::erase ||
                       session.drop.securityLevel >= deleteLevel;
            }));
        switch (choice) {
            case MenuChoice::addLine:
                addLine();  // returns only when nothing was saved
                highlighted = MenuChoice::addLine;
                redraw = true;
                break;
            case MenuChoice::who:
                showWho();  // redraws the header and the wall itself
                highlighted = MenuChoice::who;
                redraw = false;
                break;
            case MenuChoice::erase:
                deleteLine();
                highlighted = MenuChoice::addLine;
                redraw = true;
                break;
            case MenuChoice::quit: closingCredits();
        }
    }
}

namespace {

// A pause of the closing credit. A hang-up cuts it short and ends the visit
// as a lost carrier.
void creditPause(unsigned milliseconds) {
    waitMsUnlessHungUp(milliseconds);
    endVisitIfCarrierLost();
}

}  // namespace

void closingCredits() {
    writeColour("@CLS@");
    positionCursor(1, 1);
    writeColour(Text("@X02") + closingCredit);
    creditPause(300);
    positionCursor(1, 1);
    writeColour(Text("@X08") + closingCredit);
    creditPause(100);
    positionCursor(1, 1);
    writeColour(Text(spaces(53)));
    creditPause(100);
    leaveDoor();
}
