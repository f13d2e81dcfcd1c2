/*
 * Opens an asset, extracts and parses its manifest store, decodes every claim, validates the last
 * manifest as the active one and only describes the others, then packs labels, descriptions and
 * status results into a Reader. Every failure before validation becomes a ReaderError instead of a
 * Reader.
 */
#include "c2pa/reader.hpp"

#include <chrono>

#include <openssl/err.h>

#include "asset_file.hpp"
#include "certificates.hpp"
#include "containers.hpp"
#include "manifest_json.hpp"
#include "manifest_validation.hpp"
#include "read_budget.hpp"

namespace c2pa {

class ReaderBuilder {
public:
    static ReaderResult build(const std::filesystem::path& path, const Settings& settings) {
        auto file = AssetFile::open(path);
        if (!file) return other(file.error());
        auto head = file->read_some(0, 16);
        if (!head) return other(head.error());
        const AssetType type = detect_asset_type(*head, path);
        if (type == AssetType::unsupported) return ReaderError{ReaderErrorKind::unsupported_type, "type is unsupported"};
        auto bytes = read_manifest_store(*file, type);
        if (!bytes) return other(bytes.error());
        if (!*bytes || (*bytes)->empty()) return ReaderError{ReaderErrorKind::no_manifest_store, "no JUMBF data found"};
        // The budget opens after the raw store bytes are read, so only parsing, decoding and
        // hashing draw on it, until build returns.
        const ReadBudget budget;  // everything decoded and hashed from here on draws on it
        auto store = ManifestStore::parse(std::move(**bytes));
        if (!store) return other(store.error());
        if (store->manifests().empty()) return ReaderError{ReaderErrorKind::no_manifest_store, "no JUMBF data found"};

        // A label names the last manifest that carries it, as it names the active one.
        std::map<std::string, Claim> claims;
        for (const auto& manifest : store->manifests()) {
            // A claim that fails to decode in any manifest fails the whole read.
            auto claim = decode_claim(manifest.claim);
            if (!claim) return other(claim.error());
            claims.insert_or_assign(manifest.label(), std::move(*claim));
        }

        // With no trust anchors configured, the set is empty.
        const Certificates anchors = settings.trust_anchors() ? parse_pem_certificates(*settings.trust_anchors()) : Certificates{};
        // The validation time used when a signature carries no timestamp.
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const ValidationContext context{*file, *store, claims, anchors, now};

        Reader reader;
        const ManifestBoxes& active = store->manifests().back();  // the last manifest is the active one
        for (const auto& manifest : store->manifests()) {
            // If another manifest shares the active label, its entry is replaced below, because
            // the active one is written last.
            if (&manifest != &active) reader.manifests_[manifest.label()] = describe(describe_manifest(context, manifest));
        }
        ValidatedManifest validated = validate_manifest(context, active);
        reader.manifests_[active.label()] = describe(validated);
        // Only the active manifest's log is reported; ingredient results arrive through
        // ingredient_failures.
        reader.results_ = validated.log.entries();
        std::vector<ValidationStatus> failures = validated.log.failures();
        failures.insert(failures.end(), validated.ingredient_failures.begin(), validated.ingredient_failures.end());
        reader.failures_ = std::move(failures);
        reader.active_label_ = active.label();
        return reader;
    }

private:
    static ReaderError other(const common::Error& error) { return ReaderError{ReaderErrorKind::other, error.joined()}; }

    static Manifest describe(const ValidatedManifest& validated) {
        Manifest m;
        m.label = validated.boxes->label();
        m.claim_generator = validated.claim.claim_generator;
        m.title = validated.claim.title;
        m.signature_info = validated.signature;
        m.json = manifest_to_json(validated);
        return m;
    }
};

ReaderResult Reader::open(const std::filesystem::path& path, const Settings& settings) {
    ReaderResult result = ReaderBuilder::build(path, settings);
    // This runs whatever the outcome, so a later OpenSSL caller on this thread does not see stale
    // errors.
    ERR_clear_error();  // failed checks leave OpenSSL's per-thread error queue filled
    return result;
}

common::Result<std::string> Reader::compact_json(const Manifest& manifest) {
    try {
        // dump throws nlohmann::json::type_error when a string holds invalid UTF-8; that exception
        // becomes an error result here.
        return manifest.json.dump();
    } catch (const nlohmann::json::exception& e) {
        return common::Error(std::string("manifest could not be serialised: ") + e.what());
    }
}

}  // namespace c2pa
