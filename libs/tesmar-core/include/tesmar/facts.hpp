#pragma once
// ffprobe's description of a recording, the Probe summary and the file facts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "tesmar/engine.hpp"
#include "tesmar/report.hpp"

namespace tesmar {

// Far more than any real description of a file takes.
inline constexpr std::size_t PROBE_OUTPUT_LIMIT = 8 * 1024 * 1024;

// Runs `ffprobe -v error -show_format -show_streams -of json <path>` and parses its output. An
// ffprobe still running after `time_limit`, or writing more than PROBE_OUTPUT_LIMIT bytes, is
// killed with what it started, and the call fails under "running ffprobe".
common::Result<nlohmann::ordered_json> run_ffprobe(const std::filesystem::path& ffprobe,
                                                   const std::filesystem::path& path,
                                                   std::chrono::milliseconds time_limit = ToolLimits{}.probe_time);
// Fails with "no audio stream in file", or for a playlist or concatenation list, whose entries
// would be read in the recording's place.
common::Result<Probe> probe_from_json(const nlohmann::ordered_json& description);
// The length of the first audio stream when the file states it; nothing when it does not, or when
// ffprobe only estimated it from the bit rate and the file's size.
std::optional<double> stated_audio_duration(const nlohmann::ordered_json& description);
// A path that names something other than a regular file (a pipe, a socket, a device, a folder)
// would make the tools block or read the wrong thing: "not a regular file: {}". A path that
// names nothing passes; the tools report it.
common::Result<void> check_not_special_file(const std::filesystem::path& path);
std::vector<Fact> build_facts(const Probe& probe);

// A path as given to ffmpeg and ffprobe: a relative one gets "./" in front, so that a name starting
// with "-" or holding "proto:" can never be read as an option or a protocol.
std::string tool_path_argument(const std::filesystem::path& path);

}  // namespace tesmar
