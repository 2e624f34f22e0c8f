// The signals the door deals with itself.
//
// - SIGHUP, SIGTERM, SIGINT and SIGQUIT ask for the visit to end. They do
//   not end the program: each is counted, the main line's wait is woken and
//   the hang-up action runs (the caller's lines drop), so the door leaves in
//   order through its own paths and writes the drop file back.
// - SIGPIPE and SIGXFSZ are ignored: the write that failed reports itself.
// - Every other signal that ends a program (a fault, SIGUSR1, SIGALRM, ...)
//   still ends it, but the ending actions run first (the sysop's terminal is
//   put back); a handler that was there before ours (a sanitizer's report)
//   runs after them.
//
// A signal that was ignored when the door started (nohup, a background job)
// stays ignored.
#pragma once

#include <cstdint>

// Installs the handlers. Once per process; later calls do nothing. It opens
// the wake descriptor, so the caller's inherited descriptors must have been
// looked at before.
void installSignalHandlers();

// How many hang-up signals (SIGHUP, SIGTERM, SIGINT, SIGQUIT) have come.
std::uint64_t hangUpSignalCount();
// Readable once a hang-up signal has come, until drainHangUpWake.
int hangUpWakeDescriptor();
void drainHangUpWake();

// Run in the signal handler at every hang-up signal; must be
// async-signal-safe. nullptr for none.
void setHangUpAction(void (*action)());
// Run in the signal handler before a signal ends the program; must be
// async-signal-safe. Each is added once; a few at most.
void addEndingAction(void (*action)());
