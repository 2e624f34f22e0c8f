#include "app/line_echo_screen.h"

#include "doorkit/session/door_session.h"
#include "doorkit/terminal/colour_output.h"
#include "doorkit/terminal/line_input.h"

namespace {

// The longest line a caller may type, as the wall takes it.
constexpr std::uint8_t lineLength = 76;

}  // namespace

// FIXME: the wall itself is not here yet; this screen takes its place so
// that output, keys, time and the sysop's keys can be used end to end.
void runLineEchoScreen() {
    writeColour("@CLS@");
    writeColourLine("@X0FKZD-DEZI@X07 on node " + numberText(session.node) + " - type a line and " +
                    "press ENTER.");
    writeColourLine("@X08(The sysop's Alt-H or Alt-X ends the visit.)@X07");
    for (;;) {
        writeColour("@X0E> @X07");
        Text line = readLine(lineLength);
        writeRawLine("");
        writeColourLine("@X0AYou typed:@X07 " + line);
    }
}
