// Reading a small file taken in whole (a drop file, a settings file, a
// node's record, a packet) without letting a huge one fill memory.
#pragma once

#include <cstddef>
#include <string>

// Appends what `fd` holds to `bytes`, on to its end or until `bytes` holds
// more than `limit` bytes: a caller tells a file too long by
// bytes.size() > limit. 0, or the errno of a read that failed.
int readUpTo(int fd, std::size_t limit, std::string& bytes);
