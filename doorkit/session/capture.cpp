#include "doorkit/session/capture.h"

#include "doorkit/session/door_session.h"
#include "platform/platform.h"

Text capturePath() {
    return session.config.captureDir.text() + "\\SXCAP" + numberText(session.node) + ".CAP";
}

void openCapture() {
    Text path = capturePath();
    if (fileExists(path)) {
        textFileAppend(session.captureFile, path);
    } else {
        textFileCreate(session.captureFile, path);
    }
}

void closeCapture() { textFileClose(session.captureFile); }

void toggleCapture() {
    session.drop.captureOn.invert();
    if (session.drop.captureOn) {
        openCapture();
    } else {
        closeCapture();
    }
}

void captureText(std::string_view bytes) {
    if (session.drop.captureOn) {
        textFileWrite(session.captureFile, bytes);
    }
}
