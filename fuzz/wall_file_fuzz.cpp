// The wall file from any bytes, read and written back by changeWall with no
// change. The file written is the 22 lines as the door reads them (each cut
// at CR or CR LF and to 255 bytes, nothing past a 1Ah byte, missing lines
// empty), each ended by CR LF, and nothing else; reading it again gives the
// same 22 lines.
#include <string>

#include "app/wall_file.h"
#include "fuzz/door_folder.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/text_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TempDir dir;
    InDoorFolder inDoorFolder(dir);
    const std::string content(reinterpret_cast<const char*>(data), size);
    dir.write(wallFileName, content);

    TextModel model(content);
    std::string expected;
    for (int i = 1; i <= wallFileLineCount; ++i) {
        expected += model.readLine() + "\r\n";
    }

    TestMachine machine;
    WallFile read;
    WallFile readAgain;
    int code = machine.run([&] {
        changeWall([&](WallFile& wall) { read = wall; });
        readAgain = readWallFile();
    });
    FUZZ_CHECK(code == -1);
    FUZZ_CHECK(dir.read(wallFileName) == expected);
    std::string lines;
    for (int i = 1; i <= wallFileLineCount; ++i) {
        lines += read.line(i).str() + "\r\n";
        FUZZ_CHECK(readAgain.line(i) == read.line(i));
    }
    FUZZ_CHECK(lines == expected);
    return 0;
}
