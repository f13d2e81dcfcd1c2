#pragma once
// A manifest as JSON: its claim's fields, the decoded assertions and ingredients, and the
// signature information.

#include <nlohmann/json.hpp>

#include "manifest_validation.hpp"

namespace c2pa {

nlohmann::ordered_json manifest_to_json(const ValidatedManifest& manifest);

}  // namespace c2pa
