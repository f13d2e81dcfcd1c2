// The strict JSON reader on any bytes: no crash, an error names its position, the stricter
// options accept nothing the default refuses, and whatever is read survives a write and re-read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = common::read_json(text);
    const auto strict = common::read_json(text, {.reject_duplicate_keys = true, .reject_bom = true});
    if (!value) {
        FUZZ_CHECK(!strict);
        const std::string& message = value.error().outermost();
        FUZZ_CHECK(message.find(" at line ") != std::string::npos);
        FUZZ_CHECK(common::is_valid_utf8(message) || !common::is_valid_utf8(text));
        return 0;
    }
    if (strict) FUZZ_CHECK(*strict == *value);
    // Accepted text is valid UTF-8, so writing it cannot throw.
    const auto again = common::read_json(value->dump());
    FUZZ_CHECK(again && *again == *value);
    return 0;
}
