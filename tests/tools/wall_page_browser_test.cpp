// kzd-dezi-wall's HTML page in a real browser: headless Chromium renders a
// copy of the page with a script added that writes its title and each
// line's computed colours and box into the page, and the test reads them
// from the DOM the browser dumps. CI installs Debian's chromium; without it the test fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "tests/tools/wall_tool_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* chromium = "/usr/bin/chromium";
// Chromium starts in about a second; past this it is taken as hung.
constexpr const char* browserTimeoutSeconds = "60";

// For the header's row and each line of the wall: its class, number, top,
// height and CSS line height in pixels and how many rows of text its
// content takes, then each span's text (URI-encoded, so that nothing in it
// needs escaping in the dumped DOM), colour and background, tab-separated.
// The page's title comes first, URI-encoded.
constexpr const char* measuringScript = R"(<script>
(function () {
  var rows = [encodeURIComponent(document.title)];
  document.querySelectorAll('.wall-header > [data-line], .wall > [data-line]').forEach(
      function (line) {
    var box = line.getBoundingClientRect();
    var range = document.createRange();
    range.selectNodeContents(line);
    var tops = {};
    Array.prototype.forEach.call(range.getClientRects(), function (rect) {
      if (rect.height > 0) {
        tops[Math.round(rect.top)] = true;
      }
    });
    var fields = [line.className + ' ' + line.dataset.line + ' ' + Math.round(box.top) + ' ' +
                  Math.round(box.height) + ' ' +
                  Math.round(parseFloat(getComputedStyle(line).lineHeight)) + ' ' +
                  Object.keys(tops).length];
    line.querySelectorAll('span').forEach(function (span) {
      var style = getComputedStyle(span);
      fields.push(encodeURIComponent(span.textContent) + '|' + style.color + '|' +
                  style.backgroundColor);
    });
    rows.push(fields.join('\t'));
  });
  var report = document.createElement('pre');
  report.id = 'computed';
  report.textContent = rows.join('\n');
  document.body.appendChild(report);
})();
</script>
)";

// The PC's colours as a VGA shows them, as CSS computes them.
const char* const pcColours[16] = {
    "rgb(0, 0, 0)",     "rgb(0, 0, 170)",    "rgb(0, 170, 0)",    "rgb(0, 170, 170)",
    "rgb(170, 0, 0)",   "rgb(170, 0, 170)",  "rgb(170, 85, 0)",   "rgb(170, 170, 170)",
    "rgb(85, 85, 85)",  "rgb(85, 85, 255)",  "rgb(85, 255, 85)",  "rgb(85, 255, 255)",
    "rgb(255, 85, 85)", "rgb(255, 85, 255)", "rgb(255, 255, 85)", "rgb(255, 255, 255)",
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

std::string uriDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

struct RenderedRun {
    std::string text;
    std::string colour;
    std::string background;
};

struct RenderedLine {
    std::string kind;
    int line = 0;
    int top = 0;
    int height = 0;
    int lineHeight = 0;  // as CSS computes it
    int textRows = 0;    // rows the content takes; 0 when empty
    std::vector<RenderedRun> runs;

    std::string text() const {
        std::string all;
        for (const RenderedRun& run : runs) {
            all += run.text;
        }
        return all;
    }
};

struct RenderedPage {
    std::string title;
    std::vector<RenderedLine> lines;  // the header's row first
};

// The report the script left in the dumped DOM.
RenderedPage renderedPage(const std::string& dom) {
    const std::string start = "<pre id=\"computed\">";
    std::size_t at = dom.find(start);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the script's report is not in the page";
        return {};
    }
    at += start.size();
    RenderedPage page;
    std::vector<std::string> rows = split(dom.substr(at, dom.find("</pre>", at) - at), '\n');
    if (rows.empty()) {
        ADD_FAILURE() << "the script's report is empty";
        return {};
    }
    page.title = uriDecoded(rows.front());
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string> fields = split(rows[r], '\t');
        RenderedLine line;
        std::istringstream box(fields.at(0));
        box >> line.kind >> line.line >> line.top >> line.height >> line.lineHeight >>
            line.textRows;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::vector<std::string> run = split(fields[i], '|');
            line.runs.push_back({uriDecoded(run.at(0)), run.at(1), run.at(2)});
        }
        page.lines.push_back(line);
    }
    return page;
}

using WallPageInABrowser = WallToolTest;

TEST_F(WallPageInABrowser, EveryLineRenderedInItsColours) {
    ASSERT_TRUE(fs::exists(chromium))
        << chromium << " is missing: install Debian's chromium (apt-get install chromium), "
        << "as .ci/run does";
    ProgramResult shown = wallTool({"--format=html", "--who"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    std::string page = shown.out;
    const std::size_t bodyEnd = page.rfind("</body>");
    ASSERT_NE(bodyEnd, std::string::npos);
    page.insert(bodyEnd, measuringScript);
    dir.write("page/wall.html", page);
    fs::create_directories(dir / "browser");

    ProgramResult browser = runProgram(
        "/usr/bin/timeout",
        {"--kill-after=5", browserTimeoutSeconds, chromium, "--headless", "--no-sandbox",
         "--disable-gpu", "--no-first-run", "--user-data-dir=" + (dir / "browser").string(),
         "--dump-dom", "file://" + (dir / "page/wall.html").string()},
        dir.path(), {.environment = {{"HOME", (dir / "browser").string()}}});
    ASSERT_EQ(browser.exitCode, 0) << browser.err;

    const RenderedPage rendered = renderedPage(browser.out);
    EXPECT_EQ(rendered.title, "Belvix System/X Wall - KZD-DEZI " + std::string(kzdVersion));
    ASSERT_EQ(rendered.lines.size(), 23u);
    const RenderedLine& header = rendered.lines.front();
    EXPECT_EQ(header.kind, "header-line");
    EXPECT_NE(header.text().find("Belvix System/X Wall"), std::string::npos) << header.text();
    EXPECT_NE(header.text().find("KZD-DEZI " + std::string(kzdVersion)), std::string::npos);
    ASSERT_GT(header.lineHeight, 0);

    // Single-spaced: every line, empty or not, one row of text in a box one
    // line tall, right below the one before, the wall below the header.
    const std::vector<RenderedLine> lines(rendered.lines.begin() + 1, rendered.lines.end());
    int above = header.top + header.height;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RenderedLine& line = lines[i];
        const bool who = i % 2 == 1;
        SCOPED_TRACE(line.kind + " " + std::to_string(line.line));
        EXPECT_EQ(line.kind, who ? "who-line" : "wall-line");
        EXPECT_EQ(line.line, static_cast<int>(i / 2) + 1);
        EXPECT_EQ(line.lineHeight, header.lineHeight);
        EXPECT_EQ(line.height, header.lineHeight) << "an empty line keeps its row, a long one too";
        EXPECT_EQ(line.textRows, line.text().empty() ? 0 : 1);
        if (i == 0) {
            EXPECT_GE(line.top, above) << "the wall below the header";
        } else {
            EXPECT_NEAR(line.top, above, 1) << "no gap between lines";
        }
        above = line.top + line.height;
        EXPECT_EQ(line.text(), (who ? colourWho : colourWall)[i / 2].read);
    }
    for (const ColouredPiece& piece : colouredPieces) {
        SCOPED_TRACE(piece.text);
        const RenderedLine& line =
            lines[2 * (static_cast<std::size_t>(piece.line) - 1) + (piece.who ? 1 : 0)];
        auto run = std::find_if(line.runs.begin(), line.runs.end(),
                                [&](const RenderedRun& r) { return r.text == piece.text; });
        ASSERT_NE(run, line.runs.end());
        EXPECT_EQ(run->colour, pcColours[piece.foreground]);
        EXPECT_EQ(run->background, pcColours[piece.background]);
    }
}

}  // namespace
