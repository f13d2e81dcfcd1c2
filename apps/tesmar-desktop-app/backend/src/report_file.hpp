#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace desktop {

// Writes an HTML report whole (the previous file stays on failure). A path holding a NUL
// character is refused, since the system would see only the part before it.
common::Result<void> write_report_file(const std::filesystem::path& target, std::string_view html);

}  // namespace desktop
