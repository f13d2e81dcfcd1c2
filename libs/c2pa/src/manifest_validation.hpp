#pragma once
// Validation of the manifests of a store: the active one against the file, and the manifests of
// its ingredients recursively.

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "asset_file.hpp"
#include "certificates.hpp"
#include "claim.hpp"
#include "manifest_store.hpp"
#include "status_log.hpp"

namespace c2pa {

struct ResolvedAssertion {
    std::string label;
    const jumbf::SuperBox* box = nullptr;  // nullptr when the claim names an assertion that is not there
    bool in_manifest = true;               // false when the claim points into another manifest
};

struct ValidatedManifest {
    const ManifestBoxes* boxes = nullptr;
    Claim claim;
    std::vector<ResolvedAssertion> assertions;  // in claim order
    std::optional<SignatureInfo> signature;
    StatusLog log;
    std::vector<ValidationStatus> ingredient_failures;  // failures of ingredient manifests not already recorded
};

struct ValidationContext {
    const AssetFile& file;
    const ManifestStore& store;
    const std::map<std::string, Claim>& claims;  // every manifest's decoded claim, by label
    const Certificates& anchors;
    std::time_t now;
};

// Validates the active manifest: signature, assertions, ingredients (recursively) and the hard
// binding to the file.
ValidatedManifest validate_manifest(const ValidationContext& context, const ManifestBoxes& manifest);
// The claim, assertions and signer of another manifest, without validating them.
ValidatedManifest describe_manifest(const ValidationContext& context, const ManifestBoxes& manifest);

std::string manifest_uri(const std::string& manifest_label, std::string_view part = {});

}  // namespace c2pa
