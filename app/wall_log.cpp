#include "app/wall_log.h"

#include <string>

#include "platform/platform.h"

namespace {

// A record goes on the end of the log in one write, so records of nodes
// writing at once never mix.
void appendRecord(const std::string& record) {
    TextFile file;
    textFileAppend(file, logFileName);
    textFileWrite(file, record);
    textFileClose(file);
}

std::string dateAndTime(const WallTime& when) {
    return "Date: " + when.date.str() + "  Time: " + when.time.str();
}

}  // namespace

void logLineAdded(const Text& text, const WallTime& when) {
    appendRecord("Line Added:  Handle: " + fixedWidthHandle().str() + "  Location: " +
                 fixedWidthLocation().str() + "\r\n" + dateAndTime(when) + " Line: " + text.str() +
                 "\r\n");
}

void logLineDeleted(const Text& deletedText, const WallTime& when) {
    appendRecord("Line Deleted By " + handleText().str() + ":" + deletedText.str() + "\r\n" +
                 dateAndTime(when) + "\r\n");
}
