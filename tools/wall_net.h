// kzd-dezi-wall's commands for the wall across BBSes: `sync` takes in now
// what the network has left for the door (for the sysop's event after a
// toss) and sends what waits in the spool; `net` shows what the settings
// say and what waits in the spool and in the inbound, changing nothing.
#pragma once

#include <iosfwd>
#include <string>

// The exit code of a door folder with no network, a faulty settings file,
// or a sync that met a problem (each reported on stderr and, for sync, in
// the wall's log).
constexpr int networkFault = 1;

// Both work in the door folder, the current folder, with a machine
// installed: sync adds lines to the wall through the door's own code.
int runWallSync(std::ostream& out, std::ostream& err);
int runWallNet(std::ostream& out, std::ostream& err);

// The who line of each wall line that came from another BBS, with that BBS
// and its door's address added at its end ("From: Hilltop BBS
// (21:1/101.1)"), in the who line's colours; for the listing only, the wall
// file is not changed.
class WallFile;
void nameNetworkBbses(WallFile& wall);

// The help's paragraph on the two commands.
std::string wallNetUsage();
