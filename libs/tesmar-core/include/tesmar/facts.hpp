#pragma once
// ffprobe's description of a recording, the Probe summary and the file facts.

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "tesmar/report.hpp"

namespace tesmar {

// Runs `ffprobe -v error -show_format -show_streams -of json <path>` and parses its output.
common::Result<nlohmann::ordered_json> run_ffprobe(const std::filesystem::path& ffprobe,
                                                   const std::filesystem::path& path);
// Fails with "no audio stream in file".
common::Result<Probe> probe_from_json(const nlohmann::ordered_json& description);
std::vector<Fact> build_facts(const Probe& probe);

// A path as given to ffmpeg and ffprobe: a relative one gets "./" in front, so that a name starting
// with "-" or holding "proto:" can never be read as an option or a protocol.
std::string tool_path_argument(const std::filesystem::path& path);

}  // namespace tesmar
