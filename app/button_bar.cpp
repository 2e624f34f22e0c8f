#include "app/button_bar.h"

#include "app/screen_parts.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/key_input.h"

namespace {
constexpr std::uint8_t enter = 13;
}

void drawBar(const ButtonBar& bar, int highlighted) {
    const BarDrawing& drawing = bar.drawings[static_cast<std::size_t>(highlighted)];
    positionCursor(bar.row, 1);
    writeColour(Text(drawing.first));
    writeColour(Text(drawing.second));
}

int chooseOnBar(const ButtonBar& bar, int highlighted, const std::function<bool(int)>& accepted) {
    const int last = static_cast<int>(bar.drawings.size()) - 1;
    drawBar(bar, highlighted);
    for (;;) {
        std::uint8_t key = pollKey();
        if (terminal.arrowLeft && highlighted > 0) {
            drawBar(bar, --highlighted);
        } else if (terminal.arrowRight && highlighted < last) {
            drawBar(bar, ++highlighted);
        } else if (key == enter && accepted(highlighted)) {
            return highlighted;
        }
    }
}
