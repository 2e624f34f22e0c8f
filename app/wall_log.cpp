#include "app/wall_log.h"

#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

// A deletion's record written ahead of the wall's rewrite, until the wall
// holds the deletion, and the exit procedure found when it was written.
// Empty outside a deletion: keepLoggedDeletion empties it, and so does the
// take-back when the program ends before the wall holds the deletion. The
// exit chain holds plain procedures, so the take-back finds it here.
struct RecordAhead {
    std::optional<std::string> record;
    ExitProcedure exitBefore = nullptr;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the exit chain's
RecordAhead recordAhead;

// In the exit chain: the program ended before the wall held the deletion
// (the rewrite's run-time error), so the deletion's record is taken out of
// the log again. The wall's lock is still held: no other node's record can
// have come after it.
void takeBackTheRecordAhead() {
    setExitProcedure(recordAhead.exitBefore);
    if (recordAhead.record) {
        textFileTakeBack(logFileName, *recordAhead.record);
        recordAhead.record.reset();
    }
}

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
    appendRecord("Line Added:  Handle: " + fixedWidthHandle().str() +
                 "  Location: " + fixedWidthLocation().str() + "\r\n" + dateAndTime(when) +
                 " Line: " + text.str() + "\r\n");
}

void logLineDeleted(const Text& deletedText, const WallTime& when) {
    const std::string record = "Line Deleted By " + handleText().str() + ":" + deletedText.str() +
                               "\r\n" + dateAndTime(when) + "\r\n";
    appendRecord(record);
    recordAhead.record = record;
    if (exitProcedure() != takeBackTheRecordAhead) {
        recordAhead.exitBefore = exitProcedure();
        setExitProcedure(takeBackTheRecordAhead);
    }
}

void keepLoggedDeletion() {
    recordAhead.record.reset();
    if (exitProcedure() == takeBackTheRecordAhead) {
        setExitProcedure(recordAhead.exitBefore);
    }
}
