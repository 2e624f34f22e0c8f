#include "app/main_screen.h"

#include <array>
#include <string>
#include <string_view>

#include "app/add_line.h"
#include "app/button_bar.h"
#include "app/delete_line.h"
#include "app/screen_parts.h"
#include "app/wall_file.h"
#include "app/who_view.h"
#include "doorkit/session/door_session.h"
#include "doorkit/terminal/colour_output.h"
#include "net/net.h"

namespace {

const std::string leftCap = std::string("@X05") + middleDot + openGuillemet + "{";
const std::string rightCap = std::string("@X05}") + closeGuillemet + middleDot + "@X07";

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
    std::uint8_t deleteLevel = readDeleteLevel();
    // The other BBSes' lines join the wall before it is shown.
    netStartOfVisit();
    showMainScreen(deleteLevel);
}

void showMainScreen(std::uint8_t deleteLevel, MenuChoice highlighted) {
    bool redraw = true;
    for (;;) {
        if (redraw) {
            drawHeader();
            drawWall(readWallFile());
        }
        // ENTER on DELETE does nothing for a caller below the delete level.
        auto choice = static_cast<MenuChoice>(
            chooseOnBar(menuBar(), static_cast<int>(highlighted), [deleteLevel](int c) {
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
