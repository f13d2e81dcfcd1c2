#pragma once
// Where a report may be written: never over the recording it describes, and only to a regular file.

#include <filesystem>

#include "common/error.hpp"

namespace tesmar {

// Refuses a target that is the recording itself (the same file through any link, hard link or
// relative form): "the report would overwrite the recording: {}"; and an existing target that is
// not a regular file (common::check_regular_target). Checked before the analysis, so that neither
// the recording nor the work is lost.
common::Result<void> check_report_target(const std::filesystem::path& report, const std::filesystem::path& recording);

}  // namespace tesmar
