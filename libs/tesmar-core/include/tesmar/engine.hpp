#pragma once
// The engine: the ffmpeg tools, the opened voice model and the optional C2PA trust list. Built
// once per program and lent read-only to every analysis.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "platform/environment.hpp"
#include "tesmar/scorer.hpp"

namespace tesmar {

// Program names; the Windows build's ".exe" suffix does not exist here.
inline constexpr const char* FFMPEG_PROGRAM = "ffmpeg";
inline constexpr const char* FFPROBE_PROGRAM = "ffprobe";

struct FfmpegTools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
};

// How long a tool may go on before it counts as hung and is killed; tests shorten them.
struct ToolLimits {
    std::chrono::milliseconds probe_time{30000};       // the whole ffprobe run
    std::chrono::milliseconds decoder_silence{30000};  // ffmpeg without a byte of output
};

struct Engine {
    FfmpegTools tools;
    Scorer scorer;
    std::optional<std::string> trust_pem;  // C2PA-TRUST-LIST.pem, absent when unreadable
    ToolLimits limits;
};

// Everything the tool search looks at, so that it can run as a pure function in tests.
struct FfmpegSearch {
    std::filesystem::path model_dir;
    platform::EnvValue ffmpeg_dir;                    // TESMAR_FFMPEG_DIR
    std::optional<std::filesystem::path> executable;  // this program's path
    std::optional<std::string> path_variable;         // PATH
};

// The first folder holding both programs: the model folder, TESMAR_FFMPEG_DIR, ffmpeg builds under
// tools/ffmpeg or clipworks-desktop/tools/ffmpeg near the executable, then PATH's absolute folders.
// Fails with "ffmpeg binaries not found (set TESMAR_FFMPEG_DIR)".
common::Result<FfmpegTools> locate_ffmpeg(const FfmpegSearch& search);
// The same over this process's environment and executable.
common::Result<FfmpegTools> locate_ffmpeg(const std::filesystem::path& model_dir);

// Advances over a folder listing to the next entry whose bin folder holds an ffmpeg file, and
// gives that bin folder; unreadable entries are skipped.
std::optional<std::filesystem::path> next_ffmpeg_build_dir(std::filesystem::directory_iterator& it);
// Build folders with "shared" in their path first, then by the path's bytes.
std::pair<bool, std::string> ffmpeg_candidate_key(const std::filesystem::path& dir);
bool ffmpeg_candidate_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens the scorer (its error unchanged on failure), then reads the optional trust list.
common::Result<Engine> build_engine(FfmpegTools tools, const std::filesystem::path& model_dir);

}  // namespace tesmar
