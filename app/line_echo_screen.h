// The door's screen until the wall takes its place: a prompt, a line typed
// by the caller (or the sysop), and the line shown back, again and again
// until the visit ends through the door kit (carrier, time, idle, Alt-H/X).
#pragma once

[[noreturn]] void runLineEchoScreen();
