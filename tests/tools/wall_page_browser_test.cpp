// kzd-dezi-wall's HTML page in a real browser: headless Chromium renders a
// copy of the page with a script added that writes each line's computed
// colours and box into the page, and the test reads them from the DOM the
// browser dumps. CI installs Debian's chromium; without it the test fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/wall_tool_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* chromium = "/usr/bin/chromium";
// Chromium starts in about a second; past this it is taken as hung.
constexpr const char* browserTimeoutSeconds = "60";

// For each line of the wall, its class, number, top and height in pixels,
// then each span's text (URI-encoded, so that nothing in it needs escaping
// in the dumped DOM), colour and background, tab-separated.
constexpr const char* measuringScript = R"(<script>
(function () {
  var rows = [];
  document.querySelectorAll('.wall > [data-line]').forEach(function (line) {
    var box = line.getBoundingClientRect();
    var fields = [line.className + ' ' + line.dataset.line + ' ' + Math.round(box.top) + ' ' +
                  Math.round(box.height)];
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
    std::vector<RenderedRun> runs;

    std::string text() const {
        std::string all;
        for (const RenderedRun& run : runs) {
            all += run.text;
        }
        return all;
    }
};

// The report the script left in the dumped DOM.
std::vector<RenderedLine> renderedLines(const std::string& dom) {
    const std::string start = "<pre id=\"computed\">";
    std::size_t at = dom.find(start);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the script's report is not in the page";
        return {};
    }
    at += start.size();
    std::vector<RenderedLine> lines;
    for (const std::string& row : split(dom.substr(at, dom.find("</pre>", at) - at), '\n')) {
        std::vector<std::string> fields = split(row, '\t');
        RenderedLine line;
        std::istringstream box(fields.at(0));
        box >> line.kind >> line.line >> line.top >> line.height;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::vector<std::string> run = split(fields[i], '|');
            line.runs.push_back({uriDecoded(run.at(0)), run.at(1), run.at(2)});
        }
        lines.push_back(line);
    }
    return lines;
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

    std::vector<RenderedLine> lines = renderedLines(browser.out);
    ASSERT_EQ(lines.size(), 22u);
    int above = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RenderedLine& line = lines[i];
        const bool who = i % 2 == 1;
        SCOPED_TRACE(line.kind + " " + std::to_string(line.line));
        EXPECT_EQ(line.kind, who ? "who-line" : "wall-line");
        EXPECT_EQ(line.line, static_cast<int>(i / 2) + 1);
        EXPECT_GT(line.height, 0) << "an empty line keeps its row";
        EXPECT_GT(line.top, above) << "each line below the one before";
        above = line.top;
        EXPECT_EQ(line.text(), (who ? colourWho : colourWall)[i / 2].read);
    }
    for (const ColouredPiece& piece : colouredPieces) {
        SCOPED_TRACE(piece.text);
        const RenderedLine& line =
            lines[static_cast<std::size_t>(2 * (piece.line - 1) + (piece.who ? 1 : 0))];
        auto run = std::find_if(line.runs.begin(), line.runs.end(),
                                [&](const RenderedRun& r) { return r.text == piece.text; });
        ASSERT_NE(run, line.runs.end());
        EXPECT_EQ(run->colour, pcColours[piece.foreground]);
        EXPECT_EQ(run->background, pcColours[piece.background]);
    }
}

}  // namespace
