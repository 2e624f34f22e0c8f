#include "tools/wall_listing.h"

#include <array>
#include <string_view>
#include <vector>

#include "app/screen_parts.h"
#include "common/setting_lines.h"
#include "doorkit/terminal/colour_output.h"
#include "platform/host/cp437.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view resetColours = "\x1b[0m";
// The local screen's colour before a text sets one: grey on black.
constexpr std::uint8_t defaultAttribute = 0x07;

// The PC's sixteen text colours as a VGA shows them (its default palette).
constexpr std::array<std::string_view, 16> pcPalette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// A line as the door sends it: `colour` (wallLineColour or whoLineColour),
// then the line, as one text. Each line is translated as though nothing had
// been sent before it, so it stands alone: its first code sends its
// background too. A clear token in it shows as written, as the door shows it.
std::vector<ColourStep> lineSteps(const char* colour, const Text& line) {
    char sentBackground = 0;
    return translateColourText((colour + line).view(), true, sentBackground,
                               ClearToken::printedAsWritten);
}

// Code page 437 bytes as UTF-8. Every byte becomes the glyph the PC's screen
// shows for it, so no byte of a line reaches a terminal as a control.
std::string utf8Of(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        text += cp437::toUtf8(static_cast<std::uint8_t>(c));
    }
    return text;
}

// What a caller reads: the printed steps. A pause in a line shows nothing
// of it.
std::string plainLine(const std::vector<ColourStep>& steps) {
    std::string text;
    for (const ColourStep& step : steps) {
        if (step.kind == ColourStep::Kind::print) {
            text += utf8Of(step.text.view());
        }
    }
    return text + "\n";
}

// What an ANSI caller is sent, less the pauses.
std::string ansiLine(const std::vector<ColourStep>& steps) {
    std::string text;
    for (const ColourStep& step : steps) {
        switch (step.kind) {
            case ColourStep::Kind::print: text += utf8Of(step.text.view()); break;
            case ColourStep::Kind::background:
            case ColourStep::Kind::foreground: text += step.text.view(); break;
            case ColourStep::Kind::clear:
            case ColourStep::Kind::pause: break;
        }
    }
    return text + std::string(resetColours) + "\n";
}

std::string htmlEscaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The printed text in spans of one colour each, the colour the local screen
// gives it: a background step sets the background and a foreground step the
// foreground, as writeColour does.
std::string htmlLine(const std::vector<ColourStep>& steps, std::string_view kind, int number) {
    std::string html =
        "<div class=\"" + std::string(kind) + "\" data-line=\"" + std::to_string(number) + "\">";
    std::uint8_t attribute = defaultAttribute;
    std::string run;
    std::uint8_t runAttribute = attribute;
    auto endRun = [&] {
        if (!run.empty()) {
            html += "<span class=\"f" + std::to_string(runAttribute & attributeForegroundMask) +
                    " b" + std::to_string((runAttribute & attributeBackgroundMask) >> 4) + "\">" +
                    htmlEscaped(run) + "</span>";
            run.clear();
        }
    };
    for (const ColourStep& step : steps) {
        switch (step.kind) {
            case ColourStep::Kind::print:
                if (attribute != runAttribute) {
                    endRun();
                    runAttribute = attribute;
                }
                run += utf8Of(step.text.view());
                break;
            case ColourStep::Kind::background:
                attribute =
                    static_cast<std::uint8_t>((attribute & ~attributeBackgroundMask) |
                                              ((step.value << 4) & attributeBackgroundMask));
                break;
            case ColourStep::Kind::foreground:
                attribute = static_cast<std::uint8_t>((attribute & attributeBackgroundMask) |
                                                      (step.value & attributeForegroundMask));
                break;
            case ColourStep::Kind::clear:
            case ColourStep::Kind::pause: break;
        }
    }
    endRun();
    return html + "</div>\n";
}

// Every line, the header's included, is one row of the monospace grid: a
// box exactly one line tall, empty or not, with nothing between the rows.
// Only the lines keep their blanks (white-space:pre); the line ends between
// the elements are layout, not text.
std::string htmlStyle() {
    std::string style =
        "body{background-color:#000000;color:#AAAAAA;margin:1em}\n"
        ".wall-header,.wall{font-family:monospace;margin:0}\n"
        ".wall-header{margin-bottom:1.25em}\n"
        ".wall-header>div,.wall>div{white-space:pre;height:1.25em;line-height:1.25em;"
        "margin:0;padding:0;overflow:hidden}\n";
    for (std::size_t i = 0; i < pcPalette.size(); ++i) {
        style += ".f" + std::to_string(i) + "{color:" + std::string(pcPalette[i]) + "}\n";
    }
    for (std::size_t i = 0; i < 8; ++i) {
        style +=
            ".b" + std::to_string(i) + "{background-color:" + std::string(pcPalette[i]) + "}\n";
    }
    return style;
}

// The door's title row as its main screen shows it, in its colours: the
// title between the door's two credits.
std::string htmlHeader() {
    const std::string dot = "@X05\xB7";
    const std::string row = std::string("@X03") + doorTitle + "  " + dot + " @X03" + headerCredit +
                            dot + "@X03" + programmerCredit;
    char sentBackground = 0;
    return "<header class=\"wall-header\">\n" +
           htmlLine(translateColourText(row, true, sentBackground), "header-line", 1) +
           "</header>\n";
}

std::string htmlPage(const WallFile& wall, bool withWho) {
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        htmlEscaped(std::string(doorTitle) + " - " + std::string(trimmed(headerCredit))) +
        "</title>\n<style>\n" + htmlStyle() + "</style>\n</head>\n<body>\n" + htmlHeader() +
        "<div class=\"wall\">\n";
    for (int i = 1; i <= wallLineCount; ++i) {
        page += htmlLine(lineSteps(wallLineColour, wall.line(i)), "wall-line", i);
        if (withWho) {
            page += htmlLine(lineSteps(whoLineColour, wall.line(wallLineCount + i)), "who-line", i);
        }
    }
    return page + "</div>\n</body>\n</html>\n";
}

}  // namespace

std::string wallListing(const WallFile& wall, WallFormat format, bool withWho) {
    if (format == WallFormat::html) {
        return htmlPage(wall, withWho);
    }
    auto form = format == WallFormat::ansi ? ansiLine : plainLine;
    std::string listing;
    for (int i = 1; i <= wallLineCount; ++i) {
        listing += form(lineSteps(wallLineColour, wall.line(i)));
        if (withWho) {
            listing += form(lineSteps(whoLineColour, wall.line(wallLineCount + i)));
        }
    }
    return listing;
}
