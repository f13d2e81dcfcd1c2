#pragma once
// The page's files compiled into the program: Brotli streams in read-only data, the policy hashes
// the shell adds to each served document, and the rule that turns a request path into a file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class HashKind { Script, Style };

struct PolicyHash {
    HashKind kind;
    std::string_view source;  // "'sha256-<base64>'"
};

struct AssetEntry {
    std::string_view key;                // "/index.html", "/assets/index-<tag>.js"
    std::span<const std::uint8_t> data;  // one Brotli stream
};

struct DocumentHashes {
    std::string_view key;
    std::span<const PolicyHash> hashes;
};

// Generated at build time; every span points into read-only data.
struct EmbeddedAssetTable {
    std::span<const AssetEntry> entries;
    std::span<const PolicyHash> shared_hashes;
    std::span<const DocumentHashes> document_hashes;
    // Perfect hash: slot fnv1a(seed, key) % slots.size() holds the entry's index (or -1).
    std::uint32_t seed = 0;
    std::span<const std::int32_t> slots;
};

// FNV-1a over the key, started from the seed; the generator and the lookup share it.
constexpr std::uint32_t asset_key_hash(std::uint32_t seed, std::string_view key) {
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : key) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

// The plain bytes of the entry whose key equals `key`; absent when there is none or its stream
// does not decode. Every call decodes afresh.
std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key);

// The shared hashes, then the document's own.
std::vector<PolicyHash> policy_hashes(const EmbeddedAssetTable& table, std::string_view key);

// Decodes one whole Brotli stream; absent when it is damaged or has trailing bytes.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

struct ServedAsset {
    int status = 200;
    std::string body;
    std::string key;           // the entry that answered; empty with status 500
    std::string content_type;
    std::optional<std::string> content_security_policy;  // documents only
};

// The serving rule: request path -> entry, with the policy header of a document built from
// `csp` (the configured policy) and the table's hashes.
ServedAsset resolve_asset(const EmbeddedAssetTable& table, std::string_view path,
                          const std::optional<std::string>& csp);

// The configured policy with the hashes added to "script-src" / "style-src".
std::string merge_policy(std::string_view csp, const std::vector<PolicyHash>& hashes);

}  // namespace shell
