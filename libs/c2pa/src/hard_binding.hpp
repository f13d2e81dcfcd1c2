#pragma once
// The hard binding of a manifest to the file's bytes: `c2pa.hash.data` (a hash of the file less
// byte ranges) and `c2pa.hash.bmff` v1/v2/v3 (a hash of the file less boxes found by path).

#include <string>

#include "asset_file.hpp"
#include "cbor.hpp"
#include "status_log.hpp"

namespace c2pa {

enum class BindingKind { data, bmff, other };

BindingKind binding_kind(std::string_view label);  // from the assertion label; "other" for non-bindings
bool is_hard_binding(std::string_view label);

// Logs the match or mismatch (with the given assertion URL) of one hard-binding assertion.
void check_data_hash(const AssetFile& file, const cbor::Value& assertion, std::string_view claim_alg,
                     const std::string& url, StatusLog& log);
void check_bmff_hash(const AssetFile& file, const cbor::Value& assertion, std::string_view label,
                     std::string_view claim_alg, const std::string& url, StatusLog& log);

}  // namespace c2pa
