#pragma once
// The claim (v1 "c2pa.claim" and v2 "c2pa.claim.v2"), decoded from its CBOR. The raw bytes stay
// with the manifest: they are what the signature covers.

#include <optional>
#include <string>
#include <vector>

#include "cbor.hpp"

namespace c2pa {

struct HashedUri {
    std::string url;
    Bytes hash;
    std::optional<std::string> alg;
};

struct Claim {
    int version = 1;
    std::optional<std::string> claim_generator;  // v1 only
    cbor::Value generator_info;                   // v1: array; v2: one map
    std::optional<std::string> title;
    std::optional<std::string> format;
    std::string instance_id;
    std::string signature_url;
    std::vector<HashedUri> assertions;  // v1 `assertions`; v2 created then gathered
    std::size_t created_count = 0;      // v2: how many of `assertions` were created
    std::optional<std::string> alg;
    const cbor::Value* metadata() const { return root.find("metadata"); }

    cbor::Value root;  // the whole decoded claim
};

common::Result<Claim> decode_claim(ByteView raw);

// Whether an assertion label is `base`, perhaps with a version (".v2") or instance ("__1") suffix.
bool label_is(std::string_view label, std::string_view base);

}  // namespace c2pa
