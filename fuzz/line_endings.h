// A text file as a Unix and as a DOS program would write it, for the targets
// that check a reader takes CR LF as it takes LF.
#pragma once

#include <algorithm>
#include <string>

struct LineEndings {
    std::string lf;    // every CR taken out
    std::string crLf;  // the same with a CR before every LF
};

inline LineEndings bothLineEndings(const std::string& text) {
    LineEndings both;
    both.lf = text;
    std::erase(both.lf, '\r');
    for (char c : both.lf) {
        if (c == '\n') {
            both.crLf += '\r';
        }
        both.crLf += c;
    }
    return both;
}
