#pragma once
// Strict JSON reader producing nlohmann ordered_json, with exact error texts
// ("expected value at line 1 column 1", "trailing characters at line ..",
// "recursion limit exceeded at line .."), a depth limit, strict UTF-8 and 64-bit integers.

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace common {

struct JsonReadOptions {
    std::size_t max_depth = 128;
    // A repeated key normally keeps its first position with the last value; the telemetry files
    // refuse repeated keys and a leading byte order mark instead.
    bool reject_duplicate_keys = false;
    bool reject_bom = false;
    // Numbers other than 64-bit integers are held as their source text (common/json_number_text.hpp),
    // for a file that is written back and must keep every number as its author wrote it. No range
    // applies to them then: "1e400" is held too.
    bool keep_number_text = false;
    // When set, a top-level object holds only the members whose key this accepts. The value of
    // any other member must still be JSON, but it is passed over without being held, so that a
    // number out of range, an escaped lone surrogate or any depth of nesting there is no error.
    std::function<bool(std::string_view key)> keep_member = {};
};

Result<nlohmann::ordered_json> read_json(std::string_view text, const JsonReadOptions& options = {});

}  // namespace common
