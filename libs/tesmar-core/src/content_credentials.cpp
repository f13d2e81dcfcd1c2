/*
 * Reads a file's C2PA manifest store and reduces it to one Provenance case. With a trust list, the
 * reader's settings are built from it first, and a failure there gives Unreadable. A reader error
 * of kind `other` also gives Unreadable; any other reader error gives None.
 * classify_content_credentials then decides among the rest: Invalid, None or Valid.
 */
#include "tesmar/content_credentials.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmar {
namespace {

// Failure codes with this prefix do not make the store invalid. They only set the
// `signer_unverified` flag carried by a Valid result.
constexpr std::string_view untrusted_prefix = "signingCredential.untrusted";
constexpr std::string_view ai_source_types[] = {"trainedAlgorithmicMedia", "compositeWithTrainedAlgorithmicMedia"};

// {"trust":{"trust_anchors":<the trust-list text>}}, nothing else.
std::string reader_settings_json(const std::string& trust_pem) {
    nlohmann::json settings = {{"trust", {{"trust_anchors", trust_pem}}}};
    // An indent of -1 gives compact output. The `replace` handler substitutes invalid UTF-8 in the
    // trust-list text instead of letting dump throw.
    return settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool declares_ai(const c2pa::Manifest& manifest) {
    auto json = c2pa::Reader::compact_json(manifest);
    // A manifest whose JSON cannot be produced counts as not declaring AI. Either type name found
    // anywhere in the text counts as a declaration, not only in a source-type field.
    if (!json) return false;
    for (std::string_view type : ai_source_types)
        if (json->find(type) != std::string::npos) return true;
    return false;
}

}  // namespace

Provenance classify_content_credentials(const std::optional<std::vector<c2pa::ValidationStatus>>& statuses,
                                        const std::optional<std::string>& active_label,
                                        const std::map<std::string, c2pa::Manifest>& manifests) {
    bool signer_unverified = false;
    std::string detail;
    // Absent statuses count as an empty list, so with no active manifest the result is None.
    // Statuses that are not failures are ignored.
    for (const auto& status : statuses.value_or(std::vector<c2pa::ValidationStatus>{})) {
        if (status.kind != c2pa::StatusKind::failure) continue;
        if (status.code.starts_with(untrusted_prefix)) {
            signer_unverified = true;
            continue;
        }
        // Every other failure code is collected, comma-separated (for example "a.b, c.d").
        if (!detail.empty()) detail += ", ";
        detail += status.code;
    }
    // A store that fails validation is invalid even without a usable active manifest.
    if (!detail.empty()) return Provenance::Invalid{detail};

    if (!active_label) return Provenance::None{};
    auto it = manifests.find(*active_label);
    // A label naming no manifest in the map is treated like having no active manifest.
    if (it == manifests.end()) return Provenance::None{};
    const c2pa::Manifest& manifest = it->second;
    const auto& signature = manifest.signature_info;
    return Provenance::Valid{manifest.claim_generator, manifest.title, signature ? signature->issuer : std::nullopt,
                             declares_ai(manifest), signer_unverified};
}

Provenance check_content_credentials(const std::filesystem::path& path, const std::optional<std::string>& trust_pem) {
    c2pa::Settings settings;
    if (trust_pem) {
        auto loaded = c2pa::Settings::from_json(reader_settings_json(*trust_pem));
        if (!loaded) return Provenance::Unreadable{loaded.error().joined()};
        settings = std::move(*loaded);
    }
    auto result = c2pa::Reader::open(path, settings);
    if (const auto* error = std::get_if<c2pa::ReaderError>(&result)) {
        // Only `other` errors are reported with their text.
        if (error->kind == c2pa::ReaderErrorKind::other) return Provenance::Unreadable{error->text};
        return Provenance::None{};  // no manifest store, or a type that cannot carry one
    }
    const auto& reader = std::get<c2pa::Reader>(result);
    return classify_content_credentials(reader.validation_status(), reader.active_label(), reader.manifests());
}

}  // namespace tesmar
