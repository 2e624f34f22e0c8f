// parseNumber on any text, against a reading of the same text written
// another way; a number it gives also reads back from numberText.
#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Text text(std::string_view(reinterpret_cast<const char*>(data), size));
    std::int32_t value = parseNumber(text);
    FUZZ_CHECK(value == referenceNumber(text.view()).value_or(0));
    FUZZ_CHECK(parseNumber(numberText(value)) == value);
    FUZZ_CHECK(parseNumber("  " + numberText(value)) == value);
    return 0;
}
