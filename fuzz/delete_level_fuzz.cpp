// The wall door's configuration file, kzd-dezi.cnf, from any bytes, read by
// readDeleteLevel. The door reads the file's first word (the bytes above 20h
// after any blanks and line ends, nothing past a 1Ah byte): no word gives
// level 0; a word that spells a number by the door's rules (what parseNumber
// reads: a sign, then decimal digits or "$" and hexadecimal ones, within 32
// bits) gives its low 8 bits; any other word ends the door with run-time
// error 106 for the file, reported once. Nothing else ends it.
#include <string>

#include "app/main_screen.h"
#include "common/text.h"
#include "fuzz/door_folder.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/text_model.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TempDir dir;
    InDoorFolder inDoorFolder(dir);
    const std::string content(reinterpret_cast<const char*>(data), size);
    dir.write(configFileName, content);

    TextModel model(content);
    const std::string word = model.readWord();
    TextModel again(content);
    const std::optional<std::int32_t> number = again.readInteger();

    TestMachine machine;
    std::uint8_t level = 0;
    int code = machine.run([&] { level = readDeleteLevel(); });
    if (number) {
        FUZZ_CHECK(code == -1);
        FUZZ_CHECK(level == static_cast<std::uint8_t>(*number));
        FUZZ_CHECK(level == static_cast<std::uint8_t>(parseNumber(Text(word))));
        FUZZ_CHECK(machine.wiring.reports.empty());
    } else {
        FUZZ_CHECK(code == errorInvalidNumber);
        FUZZ_CHECK(machine.wiring.reports.size() == 1);
        FUZZ_CHECK(machine.wiring.reports[0] ==
                   "Runtime error 106: " + std::string(runtimeErrorMeaning(errorInvalidNumber)) +
                       ": " + configFileName);
    }
    return 0;
}
