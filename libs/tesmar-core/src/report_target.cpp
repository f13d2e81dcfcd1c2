/*
 * Guards a report output path against overwriting one of the recordings being analysed. Files are
 * compared by the device and inode that stat reports, so different spellings of the same file,
 * such as relative and absolute paths, symlinks or hard links, still match. check_report_target
 * runs the system-path check, then the overwrite test, then common's regular-target check.
 */
#include "tesmar/report_target.hpp"

#include <sys/stat.h>

#include <optional>

#include "common/atomic_file.hpp"
#include "common/system_path.hpp"
#include "common/utf8.hpp"

namespace tesmar {
namespace {

// Returns nothing when the path fails check_system_path or stat fails, for example when the file
// does not exist yet.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (!common::check_system_path(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

}  // namespace

RecordingSet::RecordingSet(std::span<const std::filesystem::path> recordings) {
    for (const auto& recording : recordings) {
        // Recordings that cannot be stat'ed are left out instead of failing construction.
        if (const auto identity = file_identity(recording)) files_.insert(*identity);
    }
}

bool RecordingSet::holds(const std::filesystem::path& path) const {
    const auto identity = file_identity(path);
    // A report path that does not exist yet has no identity, so it never matches a recording.
    return identity && files_.contains(*identity);
}

common::Result<void> check_report_target(const std::filesystem::path& report, const RecordingSet& recordings) {
    if (auto usable = common::check_system_path(report); !usable) return usable;
    if (recordings.holds(report))
        return common::Error("the report would overwrite the recording: " + common::utf8_lossy(report.string()));
    return common::check_regular_target(report);
}

common::Result<void> check_report_target(const std::filesystem::path& report, const std::filesystem::path& recording) {
    // Wraps the single recording in a one-element span.
    return check_report_target(report, RecordingSet(std::span(&recording, 1)));
}

}  // namespace tesmar
