// An address of the calling thread's own, to mark which thread holds or
// owns something: a thread finds its own mark only where it put it, and
// taking it is one load, where asking for the thread's id goes out through
// the C library.
#pragma once

inline const char* threadMark() {
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): only its address is used
    static thread_local char mark = 0;
    return &mark;
}
