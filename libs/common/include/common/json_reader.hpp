#pragma once
// Strict JSON reader producing nlohmann ordered_json, with exact error texts
// ("expected value at line 1 column 1", "trailing characters at line ..",
// "recursion limit exceeded at line .."), a depth limit, strict UTF-8 and 64-bit integers.

#include <cstddef>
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
};

Result<nlohmann::ordered_json> read_json(std::string_view text, const JsonReadOptions& options = {});

}  // namespace common
