// DOS text files read by line and by integer. data[0] picks the reads (bit
// n of it, for read n mod 8: 1 an integer, 0 a line); the rest is the file.
// Every read gives what a plain model of the format gives, and a word that is
// not a number ends the program with run-time error 106, nothing else does.
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_model.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static TempDir dir;
    std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    dir.write("TEXT.TXT", content);
    TextModel model(content);
    bool notANumber = false;
    TestMachine machine;
    int code = machine.run([&] {
        TextFile file;
        textFileOpen(file, Text((dir / "TEXT.TXT").string()));
        // Each read before the end takes at least a byte, so the last two
        // reads are past the end.
        for (std::size_t read = 0; read < content.size() + 2; ++read) {
            FUZZ_CHECK(textFileAtEnd(file) == model.atEnd());
            if ((data[0] >> (read % 8)) & 1) {
                std::optional<std::int32_t> expected = model.readInteger();
                notANumber = !expected;
                std::int32_t value = textFileReadInteger(file);
                FUZZ_CHECK(expected && value == *expected);
            } else {
                FUZZ_CHECK(textFileReadLine(file) == model.readLine());
            }
        }
        textFileClose(file);
    });
    FUZZ_CHECK(code == (notANumber ? errorInvalidNumber : -1));
    return 0;
}
