#include "doorkit/session/door_session.h"

// The one record of the caller and the visit: every part of the door kit reads
// and writes it, from start-up to the exit chain.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the visit's record
DoorSession session;
