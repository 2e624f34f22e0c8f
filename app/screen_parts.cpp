#include "app/screen_parts.h"

#include <array>
#include <string_view>

#include "common/version.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/key_input.h"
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

// The texts themselves, measured where they are written: the header's row
// and the closing screen are laid out for these widths.
constexpr std::string_view doorTitleText = "Belvix System/X Wall";
constexpr std::string_view programmerCreditText = "  kzd-dezi team 2026";
constexpr std::string_view closingCreditText = "Thanks for writing on the KZD-DEZI wall. Bye now!";
static_assert(doorTitleText.size() == 20, "the title fills columns 10-29 of the header");
static_assert(programmerCreditText.size() == 20, "the programmer's credit ends the header's row");
static_assert(closingCreditText.size() == 49, "the wipe of the closing credit covers it");

}  // namespace

const char* const doorTitle = doorTitleText.data();
const char* const headerCredit = headerCreditText.data();
const char* const programmerCredit = programmerCreditText.data();
const char* const closingCredit = closingCreditText.data();

namespace {

// Header row 2, the title "Belvix System/X Wall" at columns 10-29 between
// the credits; written in two pieces, the art's end after them.
std::string titleRow(bool addScreenColours) {
    return std::string(" @X02 @X06__ ") + (addScreenColours ? "@X03  @X07  @X03" : "@X03    ") +
           doorTitle + "  @X05" + middleDot + " @X03" + headerCredit + "@X05" + middleDot + "@X03" +
           programmerCredit;
}

// A pause of the closing credit. A hang-up cuts it short and ends the visit
// as a lost carrier.
void creditPause(unsigned milliseconds) {
    waitMsUnlessHungUp(milliseconds);
    endVisitIfCarrierLost();
}

}  // namespace

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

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
