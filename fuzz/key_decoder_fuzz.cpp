// The sysop terminal's key decoder on any bytes. The input is a run of
// chunks, each a header byte (low 3 bits: length; the rest: milliseconds
// since the chunk before, in steps of 3) and its bytes. Every key decoded is
// a PC key, no more keys come out than bytes went in, no sequence outlives
// the escape wait, and the keys do not depend on where bytes sent at one
// moment are split.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/host/key_decoder.h"

namespace {

// An extended key has a scan code; a glyph from 80h typed with Alt and the
// keypad has none; an ASCII character has the scan code of its key.
bool validKey(PcKey key) {
    return key.character == 0 ? key.scanCode != 0 : (key.character >= 0x80) == (key.scanCode == 0);
}

std::vector<PcKey> decodeAtOnce(std::string_view bytes, std::size_t split) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    decoder.feed(bytes.substr(0, split), 0, keys);
    decoder.feed(bytes.substr(split), 0, keys);
    decoder.expire(KeyDecoder::escapeWaitMs, keys);
    FUZZ_CHECK(!decoder.pending());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder decoder;
    std::vector<PcKey> keys;
    std::string sent;
    std::int64_t nowMs = 0;
    for (std::size_t i = 0; i < size;) {
        std::size_t length = std::min<std::size_t>(data[i] & 7, size - i - 1);
        nowMs += (data[i] >> 3) * 3;
        std::string_view chunk(reinterpret_cast<const char*>(data) + i + 1, length);
        if (length == 0) {
            decoder.expire(nowMs, keys);
        } else {
            decoder.feed(chunk, nowMs, keys);
        }
        sent += chunk;
        i += 1 + length;
    }
    decoder.expire(nowMs + KeyDecoder::escapeWaitMs, keys);
    FUZZ_CHECK(!decoder.pending());
    FUZZ_CHECK(keys.size() <= sent.size());
    FUZZ_CHECK(std::all_of(keys.begin(), keys.end(), validKey));
    std::size_t split = size == 0 ? 0 : data[0] % (sent.size() + 1);
    FUZZ_CHECK(decodeAtOnce(sent, split) == decodeAtOnce(sent, sent.size()));
    return 0;
}
