#pragma once
// Our Content Credentials (C2PA) manifest reader and validator. It finds the manifest store in
// a WAV, MP3, FLAC, MP4/M4A/MOV or JPEG file, validates every manifest (claim signature and
// certificate, trust against the configured anchors, timestamps, assertion hashes, the hard
// binding to the file's bytes, ingredient manifests) and serialises manifests to JSON.
//
// Not supported: OCSP, remote and sidecar manifests, CAWG identity assertions, update and
// compressed manifests, redactions and BMFF Merkle trees.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace c2pa {

// Reader settings, from JSON text: {"trust":{"trust_anchors":"<PEM certificates>"}}. Without
// anchors no signer is trusted.
class Settings {
public:
    Settings() = default;
    // Refuses text that is not a JSON object, and trust anchors that hold no certificate.
    static common::Result<Settings> from_json(std::string_view text);

    const std::optional<std::string>& trust_anchors() const { return trust_anchors_; }

private:
    std::optional<std::string> trust_anchors_;
};

enum class StatusKind { success, informational, failure };

struct ValidationStatus {
    std::string code;
    std::string url;
    std::string explanation;
    StatusKind kind = StatusKind::failure;
};

struct SignatureInfo {
    std::string alg;
    std::optional<std::string> issuer;  // the Organization of the signing certificate's subject
    std::optional<std::string> common_name;
    std::string cert_serial_number;
    std::optional<std::string> time;  // the validated timestamp, RFC 3339
};

struct Manifest {
    std::string label;
    std::optional<std::string> claim_generator;  // v1 claims only
    std::optional<std::string> title;
    std::optional<SignatureInfo> signature_info;
    nlohmann::ordered_json json;  // the whole manifest with its decoded assertions and ingredients
};

enum class ReaderErrorKind { no_manifest_store, unsupported_type, other };

struct ReaderError {
    ReaderErrorKind kind = ReaderErrorKind::other;
    std::string text;
};

class Reader;
using ReaderResult = std::variant<Reader, ReaderError>;

class Reader {
public:
    static ReaderResult open(const std::filesystem::path& path, const Settings& settings);

    // The failures: the active manifest's in the order they were found, then those of its
    // ingredients' manifests. Absent when validation did not run.
    const std::optional<std::vector<ValidationStatus>>& validation_status() const { return failures_; }
    // Every entry (success, informational and failure) of the active manifest.
    const std::vector<ValidationStatus>& validation_results() const { return results_; }
    const std::optional<std::string>& active_label() const { return active_label_; }
    const std::map<std::string, Manifest>& manifests() const { return manifests_; }
    // Compact JSON of one manifest; fails when a text in it is not valid UTF-8.
    static common::Result<std::string> compact_json(const Manifest& manifest);

private:
    friend class ReaderBuilder;
    Reader() = default;

    std::optional<std::vector<ValidationStatus>> failures_;
    std::vector<ValidationStatus> results_;
    std::optional<std::string> active_label_;
    std::map<std::string, Manifest> manifests_;
};

}  // namespace c2pa
