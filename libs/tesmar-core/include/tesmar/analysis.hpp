#pragma once
// The single entry point for one recording: probe, Content Credentials, facts, streamed decode,
// windows scored by the model, band and waveform.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "tesmar/constants.hpp"
#include "tesmar/engine.hpp"
#include "tesmar/report.hpp"

namespace tesmar {

// Called on the analysing thread after each scored window; total is never less than done.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Analyses one recording. A set cancel flag ends the call with the error "cancelled" (the whole
// text, no context), checked before each decoded block and before the final window.
common::Result<Report> analyze(const Engine& engine, const std::filesystem::path& path,
                               const std::atomic<bool>& cancel, const ProgressCallback& progress);

// The estimated number of windows for a probed duration.
std::uint64_t expected_windows(double duration_s);
// < -2 strong, < 1 weak, >= 3 consistent, else (NaN too) inconclusive.
Band band_for_mean(float mean);
std::vector<float> collect_segment_scores(std::span<const Segment> segments);

}  // namespace tesmar
