/*
 * Builds reader settings from JSON, where only trust.trust_anchors, a PEM text, is read; an absent
 * or null part leaves the default.
 */
#include "certificates.hpp"
#include "c2pa/reader.hpp"

namespace c2pa {

common::Result<Settings> Settings::from_json(std::string_view text) {
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing.
    auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return common::Error("Invalid settings: not a JSON object");
    Settings settings;
    auto trust = root.find("trust");
    if (trust == root.end() || trust->is_null()) return settings;
    if (!trust->is_object()) return common::Error("Invalid settings: \"trust\" is not an object");
    auto anchors = trust->find("trust_anchors");
    if (anchors == trust->end() || anchors->is_null()) return settings;
    if (!anchors->is_string()) return common::Error("Invalid settings: \"trust_anchors\" is not a string");
    const auto& pem = anchors->get_ref<const std::string&>();
    // PEM text holding no certificate is an error. The text is stored, and it is parsed again when
    // a read starts.
    if (parse_pem_certificates(pem).empty()) return common::Error("Invalid settings: trust anchors hold no certificate");
    settings.trust_anchors_ = pem;
    return settings;
}

}  // namespace c2pa
