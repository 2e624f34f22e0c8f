#include "doorkit/session/door_session.h"

DoorSession session;
