#include "tesmar/content_credentials.hpp"

namespace tesmar {

// The Content Credentials reader is not part of this build yet; every recording is reported as
// unreadable rather than claimed to carry none.
Provenance check_content_credentials(const std::filesystem::path&, const std::optional<std::string>&) {
    return Provenance::Unreadable{"Content Credentials check is not available in this build"};
}

}  // namespace tesmar
