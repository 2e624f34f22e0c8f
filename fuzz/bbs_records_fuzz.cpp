// A node's CONFIG and SXDOOR files from any bytes (the first 10000 and the
// next 1453, cut or padded with zeros) through the door kit's start-up, then
// the status line drawn in full and switched off and on. Start-up either
// runs or ends the program without a run-time error, the status line never
// writes outside rows 1 and 2, and the time left is the drop file's.
#include <algorithm>
#include <cstring>
#include <string>

#include "doorkit/session/door_session.h"
#include "doorkit/session/door_startup.h"
#include "doorkit/session/status_line.h"
#include "doorkit/session/time_accounting.h"
#include "doorkit/session/video_writer.h"
#include "fuzz/fuzz_check.h"
#include "serial/port_ops.h"
#include "tests/support/door_kit_bench.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data),
                      std::min(size, configRecordSize + dropRecordSize));
    bytes.resize(configRecordSize + dropRecordSize, '\0');
    BbsConfigRecord config;
    std::memcpy(&config, bytes.data(), sizeof config);
    // The two folders stay inside the bench's own: start-up may create a
    // capture file there.
    config.dropFileDir.set("C:\\BBS\\TEMP");
    config.captureDir.set("C:\\BBS\\CAP");
    TempDir dir;
    dir.write("BBS/CONFIG.3",
              std::string_view(reinterpret_cast<const char*>(&config), sizeof config));
    dir.write("BBS/TEMP/SXDOOR.3", std::string_view(bytes).substr(configRecordSize));

    TestMachine machine;
    prepareDoorKit(machine, dir);
    int code = machine.run([] { startDoorKit(); });
    // A caller's port that cannot be opened ends the program with code 0.
    FUZZ_CHECK(code == -1 || code == 0);
    if (code != -1) {
        return 0;
    }
    VideoMemory& video = machine.pc.video;
    for (int cell = 2 * screenColumns; cell < video.cellCount(); ++cell) {
        video.setCell(cell / screenColumns, cell % screenColumns,
                      static_cast<std::uint16_t>(0x1E00 + cell % 256));
    }
    std::vector<std::uint16_t> before = video.cells();
    bool statusLineOn = bool(session.drop.statusLineOn);
    code = machine.run([] {
        drawStatusLine(StatusMode::full);
        toggleStatusLine();
        toggleStatusLine();
    });
    FUZZ_CHECK(code == -1);
    FUZZ_CHECK(std::equal(before.begin() + 2 * screenColumns, before.end(),
                          video.cells().begin() + 2 * screenColumns));
    FUZZ_CHECK(bool(session.drop.statusLineOn) == statusLineOn);
    // No time has passed on the bench's clock.
    FUZZ_CHECK(timeLeft() == session.drop.secondsLeft);
    return 0;
}
