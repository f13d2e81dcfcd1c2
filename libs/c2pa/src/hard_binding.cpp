/*
 * Checks the two hard-binding assertion kinds against the file's bytes and sorts assertion labels
 * into binding kinds. check_data_hash turns the assertion's start/length exclusions into
 * HashRanges. check_bmff_hash reads each exclusion into a BmffExclusion, walks the file's BMFF box
 * tree, keeps the boxes whose path and fields match, and turns them into ranges. Both checks end
 * in hash_matches, which hashes the file less those ranges and compares the result with the stored
 * hash. Each check reports only through the StatusLog, logging one failure or one success per
 * call.
 */
#include "hard_binding.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "asset_hash.hpp"
#include "claim.hpp"
#include "bmff_tree.hpp"
#include "read_budget.hpp"

namespace c2pa {
namespace {

// Only a CBOR unsigned integer counts; a negative, text or missing value gives nullopt, which
// callers treat as absent or as malformed depending on the field.
std::optional<std::uint64_t> unsigned_field(const cbor::Value& map, std::string_view key) {
    const cbor::Value* v = map.find(key);
    if (!v || v->type != cbor::Value::Type::unsigned_int) return std::nullopt;
    return v->number;
}

// A text alg on the assertion wins over the claim's alg; callers report a null result as a
// malformed assertion.
const EVP_MD* assertion_hash_alg(const cbor::Value& assertion, std::string_view claim_alg) {
    const cbor::Value* alg = assertion.find("alg");
    return hash_algorithm(alg && alg->is_text() ? alg->text() : claim_alg);
}

// Returns false both when the file cannot be hashed and when the digest differs, so a read failure
// is reported as a mismatch.
bool hash_matches(const AssetFile& file, const EVP_MD* md, std::vector<HashRange> exclusions, const Bytes& expected) {
    auto actual = hash_file(file, md, std::move(exclusions));
    return actual && *actual == expected;
}

// One exclusion entry of a BMFF hash: which boxes it names and which part of them it removes.
struct BmffExclusion {
    std::string xpath;
    std::optional<std::uint64_t> length, version;
    std::optional<Bytes> flags;
    // Without a boolean exact in the assertion, flags are compared exactly.
    bool exact = true;
    // Offset/value pairs compared with the file's bytes counted from the box's own offset.
    std::vector<std::pair<std::uint64_t, Bytes>> data;
    // Absent means the whole matching box is excluded; present, even empty, means only these
    // offset/length slices are, and the box's offset then stays in a v2/v3 hash.
    std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> subsets;
};

// Returns nullopt when the entry is not a map, has no text xpath, or has a data or subset item
// missing its unsigned fields; length, version, flags or exact of the wrong type are treated as
// absent.
std::optional<BmffExclusion> read_exclusion(const cbor::Value& v) {
    if (!v.is_map()) return std::nullopt;
    BmffExclusion e;
    const cbor::Value* xpath = v.find("xpath");
    if (!xpath || !xpath->is_text()) return std::nullopt;
    e.xpath = std::string(xpath->text());
    e.length = unsigned_field(v, "length");
    e.version = unsigned_field(v, "version");
    if (const auto* flags = v.find("flags"); flags && flags->is_bytes()) e.flags = flags->bytes;
    if (const auto* exact = v.find("exact"); exact && exact->is(cbor::Value::Type::boolean)) e.exact = exact->number != 0;
    if (const auto* data = v.find("data"); data && data->is_array()) {
        for (const auto& item : data->items) {
            auto offset = unsigned_field(item, "offset");
            const auto* value = item.find("value");
            if (!offset || !value || !value->is_bytes()) return std::nullopt;
            e.data.emplace_back(*offset, value->bytes);
        }
    }
    if (const auto* subset = v.find("subset"); subset && subset->is_array()) {
        e.subsets.emplace();
        for (const auto& item : subset->items) {
            auto offset = unsigned_field(item, "offset");
            auto length = unsigned_field(item, "length");
            if (!offset || !length) return std::nullopt;
            e.subsets->emplace_back(*offset, *length);
        }
    }
    return e;
}

// A box matches only if every given constraint holds; the version and flags constraints are
// skipped when the box has none. An error comes back only from a failed read, so the caller stops
// instead of counting it as a non-match.
common::Result<bool> box_matches(const AssetFile& file, const BmffBox& box, const BmffExclusion& e) {
    if (e.length && *e.length != box.size) return false;
    if (e.version && box.version && *e.version != *box.version) return false;
    if (e.flags && box.flags) {
        std::uint32_t want = 0;
        // The first three flag bytes form a 24-bit value, e.g. 00 00 01 gives 1; fewer than three
        // bytes leave it 0. Exact needs the box flags to equal it; otherwise every set bit of the
        // box must be in it, so with want 1 flags 0 and 1 match but 2 does not.
        if (e.flags->size() >= 3) want = std::uint32_t((*e.flags)[0]) << 16 | std::uint32_t((*e.flags)[1]) << 8 | (*e.flags)[2];
        if (e.exact ? want != *box.flags : (want | *box.flags) != want) return false;
    }
    for (const auto& [offset, value] : e.data) {
        // Keeps box.offset + offset from wrapping; such an entry counts as a non-match.
        if (offset > UINT64_MAX - box.offset) return false;
        auto bytes = file.read(box.offset + offset, value.size());
        if (!bytes) return bytes.error();
        if (*bytes != value) return false;
    }
    return true;
}

common::Result<std::vector<HashRange>> bmff_exclusions(const AssetFile& file, const std::vector<BmffBox>& tree,
                                                       const std::vector<BmffExclusion>& exclusions, bool hash_offsets) {
    // The keys are views into the tree's box paths, so the map must not outlive the tree it
    // indexes.
    std::unordered_map<std::string_view, std::vector<const BmffBox*>> by_path;
    std::set<std::uint64_t> top_level;  // boxes whose offset enters a v2/v3 hash
    for (const auto& box : tree) {
        by_path[box.path].push_back(&box);
        if (box.top_level) top_level.insert(box.offset);
    }
    std::vector<HashRange> out;
    for (const BmffExclusion& e : exclusions) {
        auto boxes = by_path.find(e.xpath);
        if (boxes == by_path.end()) continue;
        for (const BmffBox* box : boxes->second) {
            // Every exclusion may name every box, and each subset yields a range per box.
            const std::uint64_t cost = 1 + e.data.size() + (e.subsets ? e.subsets->size() : 0);
            // The budget is charged before any read, and a spent budget ends the walk with an
            // error rather than a partial range list; e.g. an exclusion with two data checks and
            // three subsets costs 6 per named box.
            if (!ReadBudget::take(cost)) return common::Error(read_budget_spent);
            auto matches = box_matches(file, *box, e);
            if (!matches) return std::move(matches).error();
            if (!*matches) continue;
            if (e.subsets) {
                for (const auto& [offset, length] : *e.subsets) {
                    // A subset starting past the box end is dropped; otherwise length 0, or a
                    // length running past the end, is cut to the box end, e.g. box size 100,
                    // subset offset 90, length 20 gives a 10-byte range at box offset + 90.
                    if (offset > box->size) continue;
                    std::uint64_t rest = box->size - offset;
                    out.push_back({box->offset + offset, length == 0 ? rest : std::min(length, rest), false});
                }
            } else {
                out.push_back({box->offset, box->size, false});
                // Only a wholly excluded box leaves the set of top-level offsets that is added
                // below.
                top_level.erase(box->offset);
            }
        }
    }
    // For v2/v3, each top-level box that was not wholly excluded adds a length-1 entry flagged
    // true at its offset. These entries come in ascending offset order because the set is sorted.
    if (hash_offsets)
        for (std::uint64_t offset : top_level) out.push_back({offset, 1, true});
    return out;
}

// Subsets must be ascending and must not overlap, and a length of 0 runs to the end so nothing may
// follow it: (0,8),(8,4) passes, while (0,8),(4,4) and (0,0),(10,1) fail; the min keeps offset +
// length from wrapping.
bool subsets_well_formed(const BmffExclusion& e) {
    if (!e.subsets) return true;
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < e.subsets->size(); ++i) {
        const auto& [offset, length] = (*e.subsets)[i];
        if (i > 0 && offset < end) return false;  // unordered or overlapping
        end = length == 0 ? UINT64_MAX : offset + std::min(length, UINT64_MAX - offset);
    }
    return true;
}

}  // namespace

// Only data and BMFF hashes get a kind of their own; the other two labels that is_hard_binding
// accepts come back as other.
BindingKind binding_kind(std::string_view label) {
    if (label_is(label, "c2pa.hash.data")) return BindingKind::data;
    if (label_is(label, "c2pa.hash.bmff")) return BindingKind::bmff;
    return BindingKind::other;
}

bool is_hard_binding(std::string_view label) {
    return label_is(label, "c2pa.hash.data") || label_is(label, "c2pa.hash.bmff") ||
           label_is(label, "c2pa.hash.boxes") || label_is(label, "c2pa.hash.collection.data");
}

void check_data_hash(const AssetFile& file, const cbor::Value& assertion, std::string_view claim_alg,
                     const std::string& url, StatusLog& log) {
    const cbor::Value* hash = assertion.find("hash");
    const cbor::Value* remote = assertion.find("url");
    const EVP_MD* md = assertion_hash_alg(assertion, claim_alg);
    if (!assertion.is_map() || !hash || !hash->is_bytes() || !md) {
        log.failure("assertion.dataHash.malformed", url, "data hash assertion malformed");
        return;
    }
    std::vector<HashRange> exclusions;
    if (const auto* list = assertion.find("exclusions"); list && list->is_array()) {
        for (const auto& item : list->items) {
            auto start = unsigned_field(item, "start");
            auto length = unsigned_field(item, "length");
            // One bad exclusion rejects the whole assertion before any hashing.
            if (!start || !length) {
                log.failure("assertion.dataHash.malformed", url, "data hash exclusion malformed");
                return;
            }
            exclusions.push_back({*start, *length, false});
        }
    }
    // More than one exclusion is allowed, but it is noted as information and does not change the
    // result.
    if (exclusions.size() > 1) log.info("assertion.dataHash.additionalExclusionsPresent", url);
    // A url that is present and not null-like fails the check without hashing; otherwise the file
    // less the exclusions must hash to the stored bytes.
    if ((remote && !remote->is_null_like()) || !hash_matches(file, md, std::move(exclusions), hash->bytes))
        log.failure("assertion.dataHash.mismatch", url, "asset hash error");
    else
        log.success("assertion.dataHash.match", url, "data hash valid");
}

void check_bmff_hash(const AssetFile& file, const cbor::Value& assertion, std::string_view label,
                     std::string_view claim_alg, const std::string& url, StatusLog& log) {
    const EVP_MD* md = assertion_hash_alg(assertion, claim_alg);
    const cbor::Value* list = assertion.find("exclusions");
    // A missing or empty exclusions list is reported as malformed.
    if (!assertion.is_map() || !md || !list || !list->is_array() || list->items.empty()) {
        log.failure("assertion.bmffHash.malformed", url, "BMFF hash assertion malformed");
        return;
    }
    std::vector<BmffExclusion> exclusions;
    for (const auto& item : list->items) {
        auto e = read_exclusion(item);
        if (!e || !subsets_well_formed(*e)) {
            log.failure("assertion.bmffHash.malformed", url, "BMFF hash exclusion malformed");
            return;
        }
        exclusions.push_back(std::move(*e));
    }
    // Without a whole-file hash only Merkle trees over fragments bind the file, which this
    // reader does not check: the binding is not verified.
    const cbor::Value* hash = assertion.find("hash");
    if (!hash || !hash->is_bytes()) {
        log.failure("assertion.bmffHash.mismatch", url, "BMFF hash not verified");
        return;
    }
    // Only the v2 and v3 labels add top-level box offsets to the hashed data.
    const bool hash_offsets = label_is(label, "c2pa.hash.bmff.v2") || label_is(label, "c2pa.hash.bmff.v3");
    auto tree = read_bmff_tree(file);
    if (!tree) {
        // The tree reader's error text becomes the logged explanation.
        log.failure("assertion.bmffHash.mismatch", url, tree.error().joined());
        return;
    }
    auto ranges = bmff_exclusions(file, *tree, exclusions, hash_offsets);
    // An error from bmff_exclusions, including a spent read budget, is logged as a mismatch rather
    // than passed on.
    if (ranges && hash_matches(file, md, std::move(*ranges), hash->bytes))
        log.success("assertion.bmffHash.match", url, "BMFF hash valid");
    else
        log.failure("assertion.bmffHash.mismatch", url, "BMFF hash error");
}

}  // namespace c2pa
