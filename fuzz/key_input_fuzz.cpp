// pollKey for a caller on COM1 who sends any bytes. The input is a run of
// chunks, each a header byte (low 3 bits: length; the rest: tenths of a
// second since the chunk before) and its bytes. A chunk arrives once the
// bench's clock has reached its time, at the door's next sleep or between
// two polls, as long as the port's buffer has room for it.
//
// No poll sleeps longer than a status refresh interval, or the escape wait
// and a refresh interval when it took an escape. Every poll takes the next
// byte of the stream or none: a poll that took none gives 0 and no flag; one
// that took a byte gives that byte (DEL as backspace); an escape takes at
// most the two bytes after it, all two when they come within the escape
// wait, and sets exactly the flag of ESC [ A, B, C, D, H or K, none for
// anything else. Polling until nothing is left takes the whole stream. A
// poll ends the door only when the caller has sent no key for the
// inactivity time, or the time is up.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/session/time_accounting.h"
#include "doorkit/terminal/door_terminal.h"
#include "doorkit/terminal/key_input.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/remote_session.h"

namespace {

struct Chunk {
    std::int64_t atMs;
    std::string bytes;
};

// A caller's terminal types ahead no further than this.
constexpr std::size_t typeAhead = 256;
constexpr std::int32_t secondsLeft = 600;

constexpr double msPerTick = 86400000.0 / ticksPerDay;
// A wait for a tick timer of n ticks ends at the first reading past them.
std::int64_t msForTicks(double ticks) {
    return static_cast<std::int64_t>(std::ceil((std::ceil(ticks) + 1) * msPerTick)) + 1;
}
// The status refresh comes once a second.
const std::int64_t refreshIntervalMs = msForTicks(ticksPerSecond);
const std::int64_t escapeWaitMs = msForTicks(escapeWaitTicks);

// The flag a cursor key's final byte sets, as a bit of flags().
int flagOf(char final) {
    constexpr std::string_view finals = "ABCDHK";
    std::size_t at = finals.find(final);
    return at == std::string_view::npos ? 0 : 1 << at;
}

int flags() {
    return terminal.arrowUp << 0 | terminal.arrowDown << 1 | terminal.arrowRight << 2 |
           terminal.arrowLeft << 3 | terminal.homeKey << 4 | terminal.endKey << 5;
}

std::vector<Chunk> readChunks(const std::uint8_t* data, std::size_t size) {
    std::vector<Chunk> chunks;
    std::int64_t atMs = 0;
    for (std::size_t i = 0; i < size;) {
        std::size_t length = std::min<std::size_t>(data[i] & 7, size - i - 1);
        atMs += (data[i] >> 3) * 100;
        chunks.push_back({atMs, std::string(reinterpret_cast<const char*>(data) + i + 1, length)});
        i += 1 + length;
    }
    return chunks;
}

// What a poll that took the bytes `took` of the stream, `waitedMs` after it
// began, must have given.
void checkPoll(std::uint8_t key, std::string_view took, std::int64_t waitedMs) {
    FUZZ_CHECK(!terminal.sysopInterrupt);
    if (took.empty()) {
        FUZZ_CHECK(key == 0 && flags() == 0);
        FUZZ_CHECK(waitedMs <= refreshIntervalMs);
        return;
    }
    // DEL, the Backspace key of most terminals, is the backspace.
    const auto sent = static_cast<std::uint8_t>(took[0]);
    FUZZ_CHECK(key == (sent == 0x7F ? 8 : sent));
    FUZZ_CHECK(!terminal.keyFromLocal);
    if (key != 27) {
        FUZZ_CHECK(took.size() == 1 && flags() == 0);
        FUZZ_CHECK(waitedMs <= refreshIntervalMs);
        return;
    }
    FUZZ_CHECK(took.size() <= 3);
    FUZZ_CHECK(waitedMs <= escapeWaitMs + refreshIntervalMs);
    if (took.size() < 3) {
        FUZZ_CHECK(waitedMs >= escapeWaitTicks * msPerTick - 1);
    }
    const bool cursorKey = took.size() == 3 && took[1] == '[';
    FUZZ_CHECK(flags() == (cursorKey ? flagOf(took[2]) : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Chunk> chunks = readChunks(data, size);
    std::string stream;
    for (const Chunk& chunk : chunks) {
        stream += chunk.bytes;
    }

    static TempDir dir;
    RemoteSessionSetup setup;
    setup.secondsLeft = secondsLeft;
    RemoteSession s(dir, setup);
    FUZZ_CHECK(s.startCode == -1);
    std::int64_t& clockMs = s.machine.wiring.clockMs;
    const std::int64_t startMs = clockMs;

    std::size_t next = 0;       // the first chunk not yet sent
    std::size_t delivered = 0;  // bytes of the stream sent
    auto deliver = [&] {
        while (next < chunks.size() && startMs + chunks[next].atMs <= clockMs &&
               session.port->inCount + chunks[next].bytes.size() <= typeAhead) {
            FUZZ_CHECK(s.callerTypes(chunks[next].bytes) == chunks[next].bytes.size());
            delivered += chunks[next].bytes.size();
            ++next;
        }
    };
    s.machine.wiring.onWait = [&](unsigned) {
        s.moveLine();
        deliver();
    };
    auto taken = [&] { return delivered - session.port->inCount; };

    deliver();
    std::size_t at = 0;  // the stream's first byte no poll has taken
    std::int64_t lastKeyMs = clockMs;
    // Each poll takes a byte, or sleeps about a second: a chunk is at most
    // 3.1 s after the one before.
    const std::size_t pollLimit = stream.size() + 4 * chunks.size() + 4;
    for (std::size_t polls = 0; next < chunks.size() || session.port->inCount > 0; ++polls) {
        FUZZ_CHECK(polls < pollLimit);
        const std::int64_t beforeMs = clockMs;
        const std::size_t before = taken();
        std::uint8_t key = 0;
        int code = s.door([&] { key = pollKey(); });
        if (code != -1) {
            FUZZ_CHECK(code == 0);
            FUZZ_CHECK(clockMs - lastKeyMs >= (inactivitySeconds - 1) * 1000 ||
                       clockMs - startMs >= (secondsLeft - 1) * 1000);
            return 0;
        }
        const std::size_t took = taken() - before;
        checkPoll(key, std::string_view(stream).substr(at, took), clockMs - beforeMs);
        if (key != 0) {
            lastKeyMs = clockMs;
        }
        at += took;
        deliver();
    }
    FUZZ_CHECK(at == stream.size());
    FUZZ_CHECK(session.port->rxLost == 0);
    return 0;
}
