#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tesmar/report.hpp"

namespace tesmar {

// The recording's Content Credentials status, checked against the trust-list text when given.
// Never fails: every problem is one of the Provenance states.
Provenance check_content_credentials(const std::filesystem::path& path,
                                     const std::optional<std::string>& trust_pem);

}  // namespace tesmar
