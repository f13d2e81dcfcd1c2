/*
 * Decodes a claim's CBOR map into a Claim. The version is chosen by which assertion list is
 * present, and the hashed-URI lists are collected into one vector. A missing required field
 * returns an error that names what failed.
 */
#include "claim.hpp"

namespace c2pa {
namespace {

common::Error malformed(std::string_view what) { return common::Error("claim could not be decoded: " + std::string(what)); }

std::optional<std::string> optional_text(const cbor::Value& map, std::string_view key) {
    const cbor::Value* v = map.find(key);
    if (!v || !v->is_text()) return std::nullopt;
    return std::string(v->text());
}

common::Result<HashedUri> hashed_uri(const cbor::Value& v) {
    const cbor::Value* url = v.find("url");
    const cbor::Value* hash = v.find("hash");
    if (!url || !url->is_text() || !hash || !hash->is_bytes()) return malformed("bad hashed URI");
    return HashedUri{std::string(url->text()), hash->bytes, optional_text(v, "alg")};
}

// An absent, null or undefined list adds nothing. A single bad item fails the whole claim.
common::Result<void> append_uris(const cbor::Value* list, std::vector<HashedUri>& out) {
    if (!list || list->is_null_like()) return {};
    if (!list->is_array()) return malformed("assertion list is not an array");
    for (const auto& item : list->items) {
        auto uri = hashed_uri(item);
        if (!uri) return std::move(uri).error();
        out.push_back(std::move(*uri));
    }
    return {};
}

}  // namespace

// A longer label must continue with '.' or '_' right after base, so "c2pa.hash.data.v2" matches
// "c2pa.hash.data" but "c2pa.hash.database" does not. Because equality is tested first,
// starts_with then implies a longer label, so the index is in range.
bool label_is(std::string_view label, std::string_view base) {
    return label == base || (label.starts_with(base) && (label[base.size()] == '.' || label[base.size()] == '_'));
}

common::Result<Claim> decode_claim(ByteView raw) {
    auto decoded = cbor::decode(raw);
    if (!decoded) return malformed(decoded.error().outermost());
    Claim claim;
    claim.root = std::move(*decoded);
    const cbor::Value& root = claim.root;
    if (!root.is_map()) return malformed("not a map");

    // A created_assertions key marks v2. Created assertions come first, then gathered ones, so
    // with 3 created and 2 gathered `assertions` holds 5 and created_count is 3.
    if (root.find("created_assertions")) {
        claim.version = 2;
        if (auto r = append_uris(root.find("created_assertions"), claim.assertions); !r) return std::move(r).error();
        claim.created_count = claim.assertions.size();
        if (auto r = append_uris(root.find("gathered_assertions"), claim.assertions); !r) return std::move(r).error();
    } else if (root.find("assertions")) {
        // v1 has one list, so every assertion counts as created. claim_generator is required only
        // in this branch.
        if (auto r = append_uris(root.find("assertions"), claim.assertions); !r) return std::move(r).error();
        claim.created_count = claim.assertions.size();
        claim.claim_generator = optional_text(root, "claim_generator");
        if (!claim.claim_generator) return malformed("claim_generator missing");
    } else {
        return malformed("no assertions");
    }
    if (const auto* info = root.find("claim_generator_info")) claim.generator_info = *info;
    claim.title = optional_text(root, "dc:title");
    claim.format = optional_text(root, "dc:format");
    claim.instance_id = optional_text(root, "instanceID").value_or("");
    auto signature = optional_text(root, "signature");
    if (!signature) return malformed("signature reference missing");
    claim.signature_url = *signature;
    claim.alg = optional_text(root, "alg");
    // A missing alg gives this error without the "could not be decoded" prefix.
    if (!claim.alg) return common::Error("unknown algorithm");
    return claim;
}

}  // namespace c2pa
