#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "c2pa/reader.hpp"
#include "tesmar/report.hpp"

namespace tesmar {

// The recording's Content Credentials status, checked against the trust-list text when given.
// Never fails: every problem is one of the Provenance states.
Provenance check_content_credentials(const std::filesystem::path& path,
                                     const std::optional<std::string>& trust_pem);

// How a reader's result is classed: failure codes (signer-not-on-the-trust-list codes only mark
// the signer unverified), then the active manifest's fields.
Provenance classify_content_credentials(const std::optional<std::vector<c2pa::ValidationStatus>>& statuses,
                                        const std::optional<std::string>& active_label,
                                        const std::map<std::string, c2pa::Manifest>& manifests);

}  // namespace tesmar
