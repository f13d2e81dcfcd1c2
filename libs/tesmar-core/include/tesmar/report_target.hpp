#pragma once
// Where a report may be written: never over a recording it comes from, and only to a regular file.

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <utility>

#include "common/error.hpp"

namespace tesmar {

// The recordings that reports must never replace, known by device and inode (links followed), so
// that any link, hard link or relative form of a name is recognised. Taken when built: a name that
// names no file then adds nothing.
class RecordingSet {
public:
    explicit RecordingSet(std::span<const std::filesystem::path> recordings);

    // Whether `path` (links followed) is one of the recordings.
    bool holds(const std::filesystem::path& path) const;

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_;
};

// Refuses a target holding a NUL character (common::check_system_path); a target that is one of
// the recordings: "the report would overwrite the recording: {}"; and an existing target that is
// not a regular file (common::check_regular_target).
common::Result<void> check_report_target(const std::filesystem::path& report, const RecordingSet& recordings);
// The same for the one recording a report describes; checked before the analysis, so that neither
// the recording nor the work is lost.
common::Result<void> check_report_target(const std::filesystem::path& report, const std::filesystem::path& recording);

}  // namespace tesmar
