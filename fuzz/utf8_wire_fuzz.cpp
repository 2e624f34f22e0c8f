// The `utf8` wire filter on any bytes. data[0] says where the caller's bytes
// are cut into two reads. What the caller sends comes in the same however
// it is cut, as ASCII, "?" or the code page's bytes from 80h (never another
// control byte than one the caller sent); and anything the door sends comes
// back to exactly its bytes when a UTF-8 terminal echoes it.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/utf8.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    Bytes input(data + 1, data + size);
    const std::size_t cut = input.size() * data[0] / 255;

    Utf8WireFilter whole;
    Bytes keys;
    whole.fromPeer(input, keys);
    Utf8WireFilter split;
    Bytes splitKeys;
    split.fromPeer(std::span(input).first(cut), splitKeys);
    split.fromPeer(std::span(input).subspan(cut), splitKeys);
    FUZZ_CHECK(splitKeys == keys);
    FUZZ_CHECK(keys.size() <= input.size());
    for (std::uint8_t key : keys) {
        const bool sentAsIs =
            key < 0x80 && std::find(input.begin(), input.end(), key) != input.end();
        FUZZ_CHECK(sentAsIs || key == '?' || key >= 0x80);
    }

    Utf8WireFilter wire;
    Bytes sent;
    wire.toPeer(input, sent);
    Bytes echoed;
    wire.fromPeer(sent, echoed);
    FUZZ_CHECK(echoed == input);
    return 0;
}
