#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "tesmar/report_target.hpp"

namespace desktop {

// Writes an HTML report whole (the previous file stays on failure), refusing a target that
// tesmar::check_report_target refuses: one of `recordings`, a path holding a NUL character, or
// anything but a regular file.
common::Result<void> write_report_file(const std::filesystem::path& target, std::string_view html,
                                       const tesmar::RecordingSet& recordings);

}  // namespace desktop
