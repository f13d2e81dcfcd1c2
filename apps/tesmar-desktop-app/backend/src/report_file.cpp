/*
 * Runs the target check before anything is written, so a refused target leaves the file system
 * untouched and the check's own error is returned.
 */
#include "report_file.hpp"

#include "common/atomic_file.hpp"

namespace desktop {

common::Result<void> write_report_file(const std::filesystem::path& target, std::string_view html,
                                       const tesmar::RecordingSet& recordings) {
    if (auto usable = tesmar::check_report_target(target, recordings); !usable) return usable;
    return common::write_file_atomically(target, html);
}

}  // namespace desktop
