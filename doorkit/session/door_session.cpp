#include "doorkit/session/door_session.h"

DoorSession session;

void resetDoorSession() {
    session.~DoorSession();
    new (&session) DoorSession();
}
