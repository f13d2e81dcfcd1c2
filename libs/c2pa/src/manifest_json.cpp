/*
 * Builds the JSON view of one validated manifest from its claim, its assertion boxes and its
 * signature details. nlohmann's ordered_json keeps keys in insertion order, so the order of the
 * assignments here is the key order of the output.
 */
#include "manifest_json.hpp"

#include "assertion_data.hpp"
#include "claim.hpp"
#include "hard_binding.hpp"

namespace c2pa {
namespace {

using json = nlohmann::ordered_json;

json signature_json(const SignatureInfo& info) {
    json out = {{"alg", info.alg}};
    if (info.issuer) out["issuer"] = *info.issuer;
    if (info.common_name) out["common_name"] = *info.common_name;
    out["cert_serial_number"] = info.cert_serial_number;
    if (info.time) out["time"] = *info.time;
    return out;
}

void put_optional(json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

}  // namespace

json manifest_to_json(const ValidatedManifest& m) {
    const Claim& claim = m.claim;
    json out = json::object();
    put_optional(out, "claim_generator", claim.claim_generator);
    json info = cbor_to_json(claim.generator_info);
    // An array is kept, null becomes an empty array and any single value is wrapped, so
    // claim_generator_info is always an array.
    out["claim_generator_info"] = info.is_array() ? info : info.is_null() ? json::array() : json::array({info});
    if (const auto* metadata = claim.metadata()) out["metadata"] = cbor_to_json(*metadata);
    put_optional(out, "title", claim.title);
    put_optional(out, "format", claim.format);
    out["instance_id"] = claim.instance_id;

    json ingredients = json::array();
    json assertions = json::array();
    for (const auto& a : m.assertions) {
        // Assertions without a box are left out.
        if (!a.box) continue;
        auto data = assertion_json(*a.box);
        if (!data) continue;  // binary content
        if (label_is(a.label, "c2pa.ingredient")) {
            json ingredient = std::move(*data);
            // Ingredient objects carry their assertion label; ingredient values that are not
            // objects are added unchanged.
            if (ingredient.is_object()) ingredient["label"] = a.label;
            ingredients.push_back(std::move(ingredient));
        } else if (!is_hard_binding(a.label) && !label_is(a.label, "c2pa.thumbnail.claim") &&
                   !label_is(a.label, "c2pa.thumbnail.ingredient")) {
            // Hard bindings and claim or ingredient thumbnails are kept out of the assertion list.
            assertions.push_back({{"label", a.label}, {"data", std::move(*data)}});
        }
    }
    // ingredients is written only when non-empty, while assertions is always written, possibly as
    // an empty array.
    if (!ingredients.empty()) out["ingredients"] = std::move(ingredients);
    out["assertions"] = std::move(assertions);
    if (m.signature) out["signature_info"] = signature_json(*m.signature);
    out["label"] = m.boxes->label();
    out["claim_version"] = claim.version;
    return out;
}

}  // namespace c2pa
