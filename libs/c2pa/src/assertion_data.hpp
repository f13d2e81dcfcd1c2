#pragma once
// Assertion contents: the decoded CBOR of a `cbor` box or the parsed text of a `json` box, and
// CBOR values as JSON (byte strings as base64).

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cbor.hpp"
#include "jumbf.hpp"

namespace c2pa {

// The assertion's content as CBOR (JSON content is converted); nullopt for other content kinds
// or content that does not decode.
std::optional<cbor::Value> assertion_cbor(const jumbf::SuperBox& assertion);
// The failure code of CBOR or JSON content that does not decode ("assertion.cbor.invalid",
// "assertion.json.invalid"); nullopt for content that decodes and for other content kinds.
std::optional<std::string_view> undecodable_content_code(const jumbf::SuperBox& assertion);
// The same content as JSON.
std::optional<nlohmann::ordered_json> assertion_json(const jumbf::SuperBox& assertion);

nlohmann::ordered_json cbor_to_json(const cbor::Value& value);

}  // namespace c2pa
