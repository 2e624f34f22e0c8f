// Writing the two files a System/X BBS leaves for a door on one node,
// CONFIG.<node> and SXDOOR.<node>, as the door itself writes its drop file:
// each under its lock, and each new file put in place of the old in one
// step. The node tool and the bridge both write them through here.
#pragma once

#include <string>

#include "platform/host_files.h"
#include "tools/node_fields.h"

// One of a node's two files, held for a change.
struct NodeRecordFile {
    std::string path;
    // Taken before the file is read, where what it holds matters, and held
    // until the new file is in place: the door takes the same lock to write
    // the drop file.
    FileLock lock;
    // What the file holds after its record, which the new file keeps.
    std::string tail;
};

struct NodeRecordFiles {
    NodeRecordFile config;
    NodeRecordFile drop;
};

// Takes file.lock on file.path, a lock that another process holds waited
// for through `waiting` (hostLockWaiting for a tool). An error text, or
// empty.
std::string lockNodeRecordFile(NodeRecordFile& file, LockWaiting& waiting);

// Puts both records, each followed by its file's tail, in place of the
// node's files: takes each lock not held yet (through `waiting`), the
// configuration's first,
// writes both new files beside the old ones and only then renames them into
// place, so that anything that fails before the renames leaves both files as
// they were. An error text, or empty.
std::string writeNodeRecords(NodeRecordFiles& files, const NodeRecords& records,
                             LockWaiting& waiting);
