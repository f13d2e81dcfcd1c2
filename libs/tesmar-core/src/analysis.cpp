#include "tesmar/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "common/utf8.hpp"
#include "platform/huge_page_allocator.hpp"
#include "tesmar/chunk.hpp"
#include "tesmar/content_credentials.hpp"
#include "tesmar/decoder.hpp"
#include "tesmar/facts.hpp"
#include "tesmar/viz.hpp"

namespace tesmar {
namespace {

// The decoder writes little-endian floats; they are read in place.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t BLOCK_SAMPLES = READ_BLOCK_BYTES / sizeof(float);

// Scores windows as they come and records their segments, reporting progress after each.
class SegmentRecorder {
public:
    SegmentRecorder(const Scorer& scorer, std::uint64_t expected, const ProgressCallback& progress)
        : scorer_(scorer), expected_(expected), progress_(progress) {}

    common::Result<void> score(const Window& window) {
        auto score = score_window(scorer_, window.samples);
        if (!score) return std::move(score).error();
        segments_.push_back({static_cast<double>(window.start) / SAMPLE_RATE, WINDOW_SECONDS, *score});
        const std::uint64_t done = segments_.size();
        if (progress_) progress_(done, std::max(expected_, done));
        return {};
    }

    std::vector<Segment>& segments() { return segments_; }

private:
    const Scorer& scorer_;
    std::uint64_t expected_;
    const ProgressCallback& progress_;
    std::vector<Segment> segments_;
};

// The number of decoded samples a duration stands for, saturating: negative or NaN gives 0.
std::uint64_t samples_for(double duration_s) {
    const double samples = duration_s * static_cast<double>(SAMPLE_RATE);
    if (samples >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    if (samples > 0) return static_cast<std::uint64_t>(samples);  // false for NaN
    return 0;
}

// A decode that ends markedly before the length the container states means the file was cut
// short (or is being cut): a report over what is left would claim the whole recording.
common::Result<void> check_decoded_length(const std::optional<double>& stated_s, std::uint64_t decoded_samples) {
    if (!stated_s) return {};
    const double decoded_s = static_cast<double>(decoded_samples) / SAMPLE_RATE;
    if (decoded_s >= *stated_s * 0.9 || *stated_s - decoded_s <= 1.0) return {};
    char text[160];
    std::snprintf(text, sizeof text, "the audio ends after %.2f s of the %.2f s the file states; the file is incomplete",
                  decoded_s, *stated_s);
    return common::Error(text);
}

VoiceAnalysis aggregate(std::vector<Segment> segments) {
    const auto scores = collect_segment_scores(segments);
    float sum = 0.0f;
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    for (const float s : scores) {
        sum += s;
        if (s < min) min = s;  // comparisons with NaN are false: NaN is skipped
        if (s > max) max = s;
    }
    const float mean = sum / static_cast<float>(scores.size());
    return VoiceAnalysis{std::move(segments), mean, min, max, band_for_mean(mean)};
}

}  // namespace

std::uint64_t expected_windows(double duration_s) {
    const std::uint64_t n = samples_for(duration_s);
    if (n <= WINDOW_SAMPLES) return 1;
    return (n - WINDOW_SAMPLES) / HOP_SAMPLES + 2;
}

Band band_for_mean(float mean) {
    if (mean < -2.0f) return Band::strong_synthetic_indicators;
    if (mean < 1.0f) return Band::weak_synthetic_indicators;
    if (mean >= 3.0f) return Band::consistent_with_genuine;
    return Band::inconclusive;
}

std::vector<float> collect_segment_scores(std::span<const Segment> segments) {
    std::vector<float> scores;
    scores.reserve(segments.size());
    for (const auto& segment : segments) scores.push_back(segment.llr);
    return scores;
}

common::Result<Report> analyze(const Engine& engine, const std::filesystem::path& path,
                               const std::atomic<bool>& cancel, const ProgressCallback& progress) {
    auto description = run_ffprobe(engine.tools.ffprobe, path, engine.limits.probe_time);
    if (!description) return std::move(description).error();
    auto probe = probe_from_json(*description);
    if (!probe) return std::move(probe).error();
    Provenance provenance = check_content_credentials(path, engine.trust_pem);
    std::vector<Fact> facts = build_facts(*probe);
    SegmentRecorder recorder(engine.scorer, expected_windows(probe->duration_s), progress);

    // Every error exit below drops the decoder, which closes its pipe and reaps it.
    auto decoder = spawn_decoder(engine.tools.ffmpeg, path, engine.limits.decoder_silence);
    if (!decoder) return std::move(decoder).error();

    std::vector<float> block(BLOCK_SAMPLES, 0.0f);
    // The leading samples that feed the waveform: tens of MB of fresh memory, filled on the thread
    // that scores, so in huge pages where possible.
    std::vector<float, platform::HugePageAllocator<float>> held;
    // Sized from the probed duration, so that growing it does not double past the cap.
    held.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(samples_for(probe->duration_s) + BLOCK_SAMPLES, WAVEFORM_SAMPLE_CAP)));
    Chunker chunker;
    std::uint64_t decoded = 0;
    for (;;) {
        if (cancel.load()) {
            kill_decoder(*decoder);
            return common::Error("cancelled");
        }
        auto bytes = read_decoder_output(*decoder, block.data(), READ_BLOCK_BYTES);
        if (!bytes) return std::move(bytes).error();
        if (*bytes % sizeof(float) != 0)
            return common::Error("decoder ended mid-sample: " + settled_stderr(std::move(*decoder)));
        if (*bytes == 0) break;

        const std::span<const float> samples(block.data(), *bytes / sizeof(float));
        decoded += samples.size();
        const std::size_t keep = std::min(WAVEFORM_SAMPLE_CAP - held.size(), samples.size());
        held.insert(held.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep));
        chunker.push(samples);
        while (auto window = chunker.next_window())
            if (auto scored = recorder.score(*window); !scored) return std::move(scored).error();
    }
    if (auto waited = wait_decoder(std::move(*decoder)); !waited) return std::move(waited).error();

    if (auto window = chunker_finish(std::move(chunker))) {
        if (cancel.load()) return common::Error("cancelled");
        if (auto scored = recorder.score(*window); !scored) return std::move(scored).error();
    }
    if (recorder.segments().empty()) return common::Error("no audio decoded from " + common::utf8_lossy(path.string()));
    if (auto complete = check_decoded_length(stated_audio_duration(*description), decoded); !complete)
        return std::move(complete).error();

    return Report{path,
                  std::move(*probe),
                  aggregate(std::move(recorder.segments())),
                  std::move(provenance),
                  std::move(facts),
                  Waveform{waveform_peaks(held)}};
}

}  // namespace tesmar
