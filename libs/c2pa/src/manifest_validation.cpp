/*
 * Validates one manifest of a parsed store. It resolves the claim's assertion URIs to boxes,
 * checks the claim signature and each assertion hash, then follows ingredient assertions to the
 * manifests they name and validates those recursively. For the active manifest only, it also
 * checks the hard binding against the file. A Validator carries the shared context, one
 * IngredientWalk shared by every nested Validator of a call, and its own depth. Outcomes go into
 * the manifest's StatusLog, while failures of ingredient manifests are gathered apart in
 * ingredient_failures. describe_manifest resolves the same claim and assertions without running
 * any check.
 */
#include "manifest_validation.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "assertion_data.hpp"
#include "asset_hash.hpp"
#include "claim.hpp"
#include "hard_binding.hpp"
#include "signature_check.hpp"

namespace c2pa {
namespace {

// Every URI this file parses or builds starts with this prefix, and parse_uri rejects anything
// that does not.
constexpr std::string_view uri_prefix = "self#jumbf=";
// Validators at this depth or deeper still check an ingredient's presence and hash but do not
// validate its manifest, so at most 16 levels of ingredient manifests below the active one are
// validated.
constexpr std::size_t max_ingredient_depth = 16;

// The decoded form of a self#jumbf URI, as parse_uri returns it.
struct UriTarget {
    std::string manifest;  // empty: this manifest
    std::string path;      // what follows the manifest, like "c2pa.assertions/x" or "c2pa.signature"
};

// Returns nullopt for a URI without the prefix or for an absolute one outside "c2pa/". For
// example, "self#jumbf=/c2pa/abc/c2pa.assertions/x" gives manifest "abc" and path
// "c2pa.assertions/x". "self#jumbf=c2pa.assertions/x" is relative, so it gives an empty manifest
// and the whole rest as the path. "self#jumbf=/c2pa/abc" gives manifest "abc" and an empty path.
std::optional<UriTarget> parse_uri(std::string_view url) {
    if (!url.starts_with(uri_prefix)) return std::nullopt;
    url.remove_prefix(uri_prefix.size());
    // Absolute URIs name the store: "/c2pa/<manifest>/..." (some writers omit the first slash).
    if (url.starts_with("/")) url.remove_prefix(1);
    else if (!url.starts_with("c2pa/")) return UriTarget{"", std::string(url)};
    // Reached only when a leading slash was removed or the rest already starts with "c2pa/", so a
    // URI like "/other/..." fails here.
    if (!url.starts_with("c2pa/")) return std::nullopt;
    url.remove_prefix(5);
    std::size_t slash = url.find('/');
    if (slash == std::string_view::npos) return UriTarget{std::string(url), ""};
    return UriTarget{std::string(url.substr(0, slash)), std::string(url.substr(slash + 1))};
}

// The claim's assertions found in this manifest's assertion store, in claim order.
void resolve_assertions(ValidatedManifest& m) {
    constexpr std::string_view store_prefix = "c2pa.assertions/";
    for (const HashedUri& uri : m.claim.assertions) {
        auto target = parse_uri(uri.url);
        // here is true for a relative URI or one naming this manifest's own label.
        const bool here = target && (target->manifest.empty() || target->manifest == m.boxes->label());
        // A URI that does not parse keeps its full text as the label, and because here is then
        // false it is reported as outside the manifest.
        std::string_view path = target ? std::string_view(target->path) : std::string_view(uri.url);
        if (path.starts_with(store_prefix)) path.remove_prefix(store_prefix.size());
        // One entry is pushed for each claim assertion, in claim order, so m.assertions[i] always
        // matches m.claim.assertions[i]; check_assertion_hashes relies on this.
        m.assertions.push_back({std::string(path), here ? m.boxes->assertions->child(path) : nullptr, here});
    }
}

// What one ingredient manifest contributed, kept so that a manifest named by several ingredients
// is validated once.
struct IngredientResult {
    // Failures logged by that manifest's own validation.
    std::vector<ValidationStatus> own_failures;
    // Failures gathered from that manifest's own ingredients, which are passed up only to the
    // first referrer.
    std::vector<ValidationStatus> nested_failures;
};

// Shared by every validator of one store: each manifest's ingredients are followed once, so
// repeated or circular references cost nothing more.
struct IngredientWalk {
    // Labels whose ingredients have been followed. A label is added before its ingredients are
    // followed, so a circular reference back to it validates the manifest again but does not
    // follow its ingredients a second time.
    std::set<std::string> expanded;
    // Finished ingredient validations, by label. std::map keeps the references that
    // ingredient_result returns valid while later entries are added.
    std::map<std::string, IngredientResult> results;
};

class Validator {
public:
    Validator(const ValidationContext& context, IngredientWalk& walk, std::size_t depth)
        : context_(context), walk_(walk), depth_(depth) {}

    // resolve_assertions must run first, because every later check reads m.assertions. The hard
    // binding to the file is checked only when active is true; ingredient manifests are run with
    // false.
    ValidatedManifest run(const ManifestBoxes& manifest, bool active) {
        ValidatedManifest out;
        out.boxes = &manifest;
        // at() throws std::out_of_range when the context holds no claim for this label.
        out.claim = context_.claims.at(manifest.label());
        resolve_assertions(out);
        // This runs on every visit, unlike check_ingredients, so a manifest reached again still
        // logs ingredient manifests that are absent from the store.
        log_missing_ingredient_manifests(out);
        check_signature(out);
        check_assertion_hashes(out);
        check_generator_info(out);
        // insert reports true only on the first visit of a label in this walk, so ingredients are
        // followed once per label.
        if (walk_.expanded.insert(manifest.label()).second) check_ingredients(out);
        if (active) check_hard_binding(out);
        return out;
    }

private:
    void check_signature(ValidatedManifest& m) {
        // The status URL always names this manifest's own signature box, whatever the claim's
        // signature URL says.
        const std::string url = manifest_uri(m.boxes->label(), "c2pa.signature");
        auto target = parse_uri(m.claim.signature_url);
        // The claim's signature URL must name "c2pa.signature" in this manifest, either relatively
        // or by this label; a URL into another manifest counts as missing.
        const bool points_here = target && target->path == "c2pa.signature" &&
                                 (target->manifest.empty() || target->manifest == m.boxes->label());
        if (!m.boxes->has_signature || !points_here) {
            m.log.failure("claimSignature.missing", url, "claim signature missing");
            return;
        }
        // The claim bytes are passed exactly as stored, because the signature covers those bytes.
        SignatureCheckInput in{m.boxes->signature, m.boxes->claim, m.claim.version, &context_.anchors, context_.now, url};
        m.signature = check_claim_signature(in, m.log);
    }

    static void check_assertion_hashes(ValidatedManifest& m) {
        const std::string& label = m.boxes->label();
        // Collects the boxes the claim references, so that the loop below can find store boxes
        // that nothing references.
        std::set<const jumbf::SuperBox*> referenced;
        for (std::size_t i = 0; i < m.assertions.size(); ++i) {
            const HashedUri& uri = m.claim.assertions[i];
            const ResolvedAssertion& a = m.assertions[i];
            const std::string url = manifest_uri(label, "c2pa.assertions/" + a.label);
            if (!a.in_manifest) {
                m.log.failure("assertion.outsideManifest", url, "assertion outside the manifest: " + uri.url);
                continue;
            }
            if (!a.box) {
                m.log.failure("assertion.missing", url, "assertion missing: " + uri.url);
                continue;
            }
            referenced.insert(a.box);
            // The URI's own alg is used first, then the claim's alg; if neither is present, the
            // empty name is passed.
            const EVP_MD* md = hash_algorithm(uri.alg.value_or(m.claim.alg.value_or("")));
            // The hash covers the assertion box body. An unknown algorithm leaves md null and is
            // logged as a mismatch, the same as a wrong hash.
            if (md && hash_bytes(md, a.box->body) == uri.hash)
                m.log.success("assertion.hashedURI.match", url, "hashed uri matched: " + uri.url);
            else
                m.log.failure("assertion.hashedURI.mismatch", url, "hash does not match assertion data: " + uri.url);
            // This is checked even after a hash mismatch, so one assertion can log both failures.
            if (auto code = undecodable_content_code(*a.box))
                m.log.failure(std::string(*code), url, "assertion could not be decoded: " + uri.url);
        }
        for (const auto& box : m.boxes->assertions->superboxes)
            if (!referenced.count(&box))
                m.log.failure("assertion.undeclared", manifest_uri(label, "c2pa.assertions/" + box.label),
                              "assertion not referenced by the claim");
    }

    // A v2 claim names its generator in claim_generator_info.
    static void check_generator_info(ValidatedManifest& m) {
        // v1 claims skip this check.
        if (m.claim.version < 2) return;
        const cbor::Value* name = m.claim.generator_info.find("name");
        if (!name || !name->is_text() || name->bytes.empty())
            m.log.failure("claim.malformed", manifest_uri(m.boxes->label(), m.boxes->claim_v2_label ? "c2pa.claim.v2" : "c2pa.claim"),
                          "claim_generator_info must have a name");
    }

    // The manifest an ingredient names, as a hashed URI: `activeManifest` (v3) or `c2pa_manifest`.
    static const cbor::Value* ingredient_manifest_ref(const cbor::Value& ingredient) {
        // activeManifest is tried first, so an ingredient that carries both is judged by
        // activeManifest; a value that is not a map is ignored.
        if (const auto* v = ingredient.find("activeManifest"); v && v->is_map()) return v;
        if (const auto* v = ingredient.find("c2pa_manifest"); v && v->is_map()) return v;
        return nullptr;
    }

    // Only an absolute URI that names a manifest yields a label. A relative URI, or a url that is
    // missing or not text, gives nullopt.
    static std::optional<std::string> referenced_label(const cbor::Value& ref) {
        const cbor::Value* url = ref.find("url");
        if (!url || !url->is_text()) return std::nullopt;
        auto target = parse_uri(url->text());
        if (!target || target->manifest.empty()) return std::nullopt;
        return target->manifest;
    }

    // Returns the ingredient assertions whose box is present and whose CBOR assertion_cbor
    // decodes, each paired with the decoded data; all others are left out.
    std::vector<std::pair<const ResolvedAssertion*, cbor::Value>> ingredients(const ValidatedManifest& m) const {
        std::vector<std::pair<const ResolvedAssertion*, cbor::Value>> out;
        for (const auto& a : m.assertions) {
            if (!a.box || !label_is(a.label, "c2pa.ingredient")) continue;
            if (auto data = assertion_cbor(*a.box)) out.emplace_back(&a, std::move(*data));
        }
        return out;
    }

    void log_missing_ingredient_manifests(ValidatedManifest& m) {
        for (const auto& [assertion, data] : ingredients(m)) {
            const cbor::Value* ref = ingredient_manifest_ref(data);
            auto label = ref ? referenced_label(*ref) : std::nullopt;
            // Logged to this manifest's own log, at the ingredient assertion's URI.
            if (label && !context_.store.find(*label))
                m.log.failure("ingredient.manifest.missing", manifest_uri(m.boxes->label(), "c2pa.assertions/" + assertion->label),
                              "ingredient manifest missing");
        }
    }

    // Gathers the codes the ingredient recorded when it was added, from the validationStatus list
    // and from validationResults.activeManifest.failure. Entries without a text code are skipped.
    static std::set<std::string> recorded_failures(const cbor::Value& ingredient) {
        std::set<std::string> codes;
        auto collect = [&](const cbor::Value* list) {
            if (!list || !list->is_array()) return;
            for (const auto& entry : list->items)
                if (const auto* code = entry.find("code"); code && code->is_text()) codes.insert(std::string(code->text()));
        };
        collect(ingredient.find("validationStatus"));
        if (const auto* results = ingredient.find("validationResults")) {
            if (const auto* active = results->find("activeManifest")) collect(active->find("failure"));
        }
        return codes;
    }

    void check_ingredients(ValidatedManifest& m) {
        const std::string& label = m.boxes->label();
        for (const auto& [assertion, data] : ingredients(m)) {
            const cbor::Value* ref = ingredient_manifest_ref(data);
            auto ingredient_label = ref ? referenced_label(*ref) : std::nullopt;
            if (!ingredient_label) continue;  // an ingredient without Content Credentials
            const std::string url = manifest_uri(label, "c2pa.assertions/" + assertion->label);
            // A v3 ingredient must say how its manifest validated when it was added.
            if (label_is(assertion->label, "c2pa.ingredient.v3") && !data.find("validationResults"))
                m.log.failure("assertion.ingredient.malformed", url, "ingredient V3 must have validation results");
            // find returns the last manifest that carries this label.
            const ManifestBoxes* target = context_.store.find(*ingredient_label);
            if (!target) {
                m.log.failure("ingredient.manifest.missing", url, "ingredient manifest missing");
                continue;
            }
            // On a mismatch the loop moves on, so a manifest that does not match the reference is
            // never validated as this ingredient.
            if (!manifest_hash_matches(*ref, *target)) {
                m.log.failure("ingredient.manifest.mismatch", url, "ingredient manifest hash does not match");
                continue;
            }
            // Past the depth limit, the ingredient's presence and hash have been checked, but its
            // manifest is not validated.
            if (depth_ >= max_ingredient_depth) continue;
            // first_time is true only when this call is the one that stored the result.
            const auto [result, first_time] = ingredient_result(*target);
            // Failures the ingredient already recorded when it was added are not news.
            const std::set<std::string> recorded = recorded_failures(data);
            // Own failures are filtered separately for each referring ingredient, so every
            // ingredient that did not record a code gets that code.
            for (const auto& s : result.own_failures)
                if (!recorded.count(s.code)) m.ingredient_failures.push_back(s);
            // Nested failures are passed up only by the first referrer, so a deep failure is not
            // repeated for every path to it. For example, if ingredients A and B both name C, the
            // referrer that first stores C's result appends C's nested failures. The other
            // referrer gets only C's own failures that it did not record.
            if (first_time)
                m.ingredient_failures.insert(m.ingredient_failures.end(), result.nested_failures.begin(),
                                             result.nested_failures.end());
        }
    }

    // A cached result comes back with false. A target still being validated higher up the walk, as
    // in a cycle, is not cached yet. It is therefore validated again at depth_ + 1, but its
    // ingredients are not followed, because its label is already in walk_.expanded.
    std::pair<const IngredientResult&, bool> ingredient_result(const ManifestBoxes& target) {
        if (auto it = walk_.results.find(target.label()); it != walk_.results.end()) return {it->second, false};
        ValidatedManifest validated = Validator(context_, walk_, depth_ + 1).run(target, false);
        // If the nested run already cached this label through a cycle, the earlier entry stays and
        // added is false.
        auto [it, added] = walk_.results.try_emplace(target.label(), IngredientResult{validated.log.failures(),
                                                                                      std::move(validated.ingredient_failures)});
        return {it->second, added};
    }

    // The reference covers the ingredient's manifest box; writers before C2PA 1.3 hashed its claim.
    bool manifest_hash_matches(const cbor::Value& ref, const ManifestBoxes& target) const {
        // The reference's own alg is used if it is text; otherwise the ingredient claim's alg is
        // used.
        const cbor::Value* hash = ref.find("hash");
        const cbor::Value* alg = ref.find("alg");
        const std::string claim_alg = context_.claims.at(target.label()).alg.value_or("");
        const EVP_MD* md = hash_algorithm(alg && alg->is_text() ? alg->text() : claim_alg);
        if (!md || !hash || !hash->is_bytes()) return false;
        // A hash of either the whole manifest box body or just the claim bytes is accepted.
        return hash_bytes(md, target.box->body) == hash->bytes || hash_bytes(md, target.claim) == hash->bytes;
    }

    void check_hard_binding(ValidatedManifest& m) {
        const ResolvedAssertion* binding = nullptr;
        std::size_t count = 0;
        // Counts every hard-binding assertion the claim lists, including those whose box is
        // missing; only the first one is checked.
        for (const auto& a : m.assertions) {
            if (!is_hard_binding(a.label)) continue;
            ++count;
            if (!binding) binding = &a;
        }
        const std::string& label = m.boxes->label();
        // An empty part makes the URI name the manifest itself.
        if (count == 0) {
            m.log.failure("claim.hardBindings.missing", manifest_uri(label), "claim missing hard binding");
            return;
        }
        const std::string url = manifest_uri(label, "c2pa.assertions/" + binding->label);
        if (count > 1) {
            m.log.failure("assertion.multipleHardBindings", url, "more than one hard binding");
            return;
        }
        if (!binding->box) return;  // already logged as missing
        auto data = assertion_cbor(*binding->box);
        const std::string claim_alg = m.claim.alg.value_or("");
        // A binding whose CBOR does not decode is logged as malformed for its kind.
        switch (binding_kind(binding->label)) {
        case BindingKind::data:
            if (data) check_data_hash(context_.file, *data, claim_alg, url, m.log);
            else m.log.failure("assertion.dataHash.malformed", url, "data hash assertion malformed");
            break;
        case BindingKind::bmff:
            if (data) check_bmff_hash(context_.file, *data, binding->label, claim_alg, url, m.log);
            else m.log.failure("assertion.bmffHash.malformed", url, "BMFF hash assertion malformed");
            break;
        case BindingKind::other:
            // Box and collection hashes belong to containers this reader does not handle.
            m.log.failure("assertion.boxesHash.mismatch", url, "hard binding of an unsupported kind");
            break;
        }
    }

    // These are references, so the context and the walk must outlive the validator.
    const ValidationContext& context_;
    IngredientWalk& walk_;
    std::size_t depth_;
};

}  // namespace

// For example, ("abc", "c2pa.signature") gives "self#jumbf=/c2pa/abc/c2pa.signature", and ("abc")
// gives "self#jumbf=/c2pa/abc"; parse_uri reads both back.
std::string manifest_uri(const std::string& manifest_label, std::string_view part) {
    std::string out = "self#jumbf=/c2pa/" + manifest_label;
    if (!part.empty()) {
        out += '/';
        out += part;
    }
    return out;
}

// Each call starts a fresh walk, so no ingredient results are shared between calls.
ValidatedManifest validate_manifest(const ValidationContext& context, const ManifestBoxes& manifest) {
    IngredientWalk walk;
    return Validator(context, walk, 0).run(manifest, true);
}

// Resolves the claim and assertions as validation does, but adds no log entries.
ValidatedManifest describe_manifest(const ValidationContext& context, const ManifestBoxes& manifest) {
    ValidatedManifest out;
    out.boxes = &manifest;
    out.claim = context.claims.at(manifest.label());
    resolve_assertions(out);
    // The signer is read from the COSE bytes without verifying them; a manifest without a
    // signature gets no signer.
    if (manifest.has_signature) out.signature = describe_signature(manifest.signature);
    return out;
}

}  // namespace c2pa
