/*
 * Tests the whole analysis path: probing a recording, decoding it to 16 kHz float samples, cutting
 * windows, scoring each window with a model, and building the report with its waveform, band and
 * provenance. The first half drives analyze through FakeTools. Its scripted ffprobe and ffmpeg and
 * its small named models ("first_sample", "shape_1x3", "input_x") let each test choose the probe
 * JSON, the decoded samples and how a tool fails. The second half uses the real ffmpeg found from
 * /usr/bin with test model folders. Every test calls run, which records each (done, total)
 * progress report in order so that window counts and totals can be compared.
 */
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/json_reader.hpp"
#include "fake_tools.hpp"
#include "tesmar/analysis.hpp"
#include "tesmar/report_json.hpp"

namespace tesmar {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeTools;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using AnalysisTest = testing::NoChildLeft;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Holds the result of one analyze call together with every progress report it made, in call order.
struct Run {
    common::Result<Report> result;
    Progress progress;
};

// Records each progress report as (done, total) before passing done on to on_progress. A callback
// that sets cancel therefore sees the same count that the recorded list ends with.
Run run(const Engine& engine, const std::filesystem::path& path, std::atomic<bool>& cancel,
        const std::function<void(std::uint64_t)>& on_progress = {}) {
    Progress progress;
    auto result = analyze(engine, path, cancel, [&](std::uint64_t done, std::uint64_t total) {
        progress.emplace_back(done, total);
        if (on_progress) on_progress(done);
    });
    return {std::move(result), std::move(progress)};
}

// Form for tests that never cancel; the flag stays false for the whole call.
Run run(const Engine& engine, const std::filesystem::path& path) {
    std::atomic<bool> cancel{false};
    return run(engine, path, cancel);
}

// Gives the window start times in seconds, in the order the report lists its segments.
std::vector<double> starts(const Report& report) {
    std::vector<double> s;
    for (const auto& segment : report.voice.segments) s.push_back(segment.start_s);
    return s;
}

TEST(ExpectedWindows, FromTheProbedDuration) {
    // 10 s is 160,000 samples. Regular windows start at 0, 32,300 and 64,600, and the samples
    // after 129,200 get a tail window at 95,400, which makes four. A zero, negative or NaN
    // duration still counts one window.
    EXPECT_EQ(expected_windows(10.0), 4u);
    EXPECT_EQ(expected_windows(4.0375), 1u);
    EXPECT_EQ(expected_windows(2.0), 1u);
    EXPECT_EQ(expected_windows(0.0), 1u);
    EXPECT_EQ(expected_windows(-5.0), 1u);
    EXPECT_EQ(expected_windows(std::nan("")), 1u);
    EXPECT_EQ(expected_windows(8.075), 3u);  // 8.075 * 16000.0 is just below 129,200 in double precision
    // A huge duration gives a finite count built from the largest uint64 sample count, not an
    // overflow.
    EXPECT_EQ(expected_windows(1e300), (std::numeric_limits<std::uint64_t>::max() - 64600) / 32300 + 2);
}

TEST(BandForMean, ThresholdsAndNaN) {
    // The tested points put -2.0 and 0.999 in the weak band, 1.0 to 2.999 in the inconclusive band
    // and 3.0 in the genuine band. A NaN mean falls back to inconclusive.
    EXPECT_EQ(band_for_mean(-2.5f), Band::strong_synthetic_indicators);
    EXPECT_EQ(band_for_mean(-2.0f), Band::weak_synthetic_indicators);
    EXPECT_EQ(band_for_mean(0.999f), Band::weak_synthetic_indicators);
    EXPECT_EQ(band_for_mean(1.0f), Band::inconclusive);
    EXPECT_EQ(band_for_mean(2.999f), Band::inconclusive);
    EXPECT_EQ(band_for_mean(3.0f), Band::consistent_with_genuine);
    EXPECT_EQ(band_for_mean(NaN), Band::inconclusive);
}

// Streams through a fake ffmpeg that writes the samples and the first-sample model, whose score is
// the window's first sample, so every segment shows where its window starts.
TEST_F(AnalysisTest, WindowsAndProgressFromTheStream) {
    // Each case gives the decoded sample count, the probe's duration text, the expected window
    // starts in seconds and the expected progress. An empty progress list skips that comparison.
    const struct {
        std::size_t samples;
        const char* duration;
        std::vector<double> starts;
        Progress progress;
    } cases[] = {
        {160000, "10.0", {0.0, 2.01875, 4.0375, 5.9625}, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {64600, "4.0375", {0.0}, {{1, 1}}},
        {32000, "2.0", {0.0}, {{1, 1}}},
        {129200, "8.075", {0.0, 2.01875, 4.0375}, {{1, 3}, {2, 3}, {3, 3}}},
        {129200, "10.0", {0.0, 2.01875, 4.0375}, {{1, 4}, {2, 4}, {3, 4}}},
        {129200, "", {0.0, 2.01875, 4.0375}, {{1, 1}, {2, 2}, {3, 3}}},
        {64601, "N/A", {0.0, 1.0 / 16000.0}, {{1, 1}, {2, 2}}},
        {300000, "", {0.0, 2.01875, 4.0375, 6.05625, 8.075, 10.09375, 12.1125, 14.13125, 14.7125}, {}},
    };
    // The 129,200-sample rows show that the progress total comes from the probed duration: 3 for
    // 8.075 s, and 4 for 10.0 s although only three windows arrive. An empty or N/A duration makes
    // the total follow the count done. With 64,601 samples a tail window starts one sample in, at
    // 1/16000 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, duration " + c.duration);
        FakeTools tools;
        tools.describe(testing::probe_json(c.duration));
        const auto samples = testing::marked_samples(c.samples);
        tools.samples(samples);
        const auto engine = tools.engine("first_sample");
        // The path need not exist because the fake decoder supplies the samples itself.
        const auto [result, progress] = run(engine, "/recording.wav");
        ASSERT_TRUE(result.ok()) << result.error().joined();
        EXPECT_THAT(starts(*result), ElementsAreArray(c.starts));
        if (!c.progress.empty()) {
            EXPECT_EQ(progress, c.progress);
        }
        EXPECT_EQ(progress.size(), c.starts.size());
        for (const auto& segment : result->voice.segments) {
            // Converts the start time back to a sample index. With the first_sample model the
            // score is that sample's marked value, so llr must equal samples[start].
            const auto start = static_cast<std::size_t>(std::llround(segment.start_s * 16000.0));
            EXPECT_EQ(segment.llr, samples[start]);
            // Every window is 64,600 samples (4.0375 s), even in the 2 s case, whose recording is
            // repeated to fill the window.
            EXPECT_EQ(segment.dur_s, 4.0375);
        }
        // The waveform has 900 buckets whatever the recording's length.
        EXPECT_EQ(result->waveform.peaks.size(), 900u);
        EXPECT_EQ(result->input, "/recording.wav");
        // The fake decoder needs no file, so the Content Credentials reader finds none to open.
        EXPECT_EQ(result->provenance, Provenance(Provenance::Unreadable{"No such file or directory (os error 2)"}));
    }
}

TEST_F(AnalysisTest, ErrorExits) {
    std::string last20;
    // Builds "6\n7\n...\n25". Of the 25 stderr lines the script writes, only the last 20 appear in
    // the error message.
    for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? "\n" : "") + std::to_string(i);
    const struct {
        const char* model;
        const char* ffmpeg;  // the fake's body; samples.raw holds 200,000 samples
        std::string error;
    } cases[] = {
        {"first_sample", "printf '0123456789'; echo 'cut short' >&2", "decoder ended mid-sample: cut short"},
        {"first_sample", "exit 0", "no audio decoded from /dir/recording.wav"},
        {"first_sample", "exit 1", "decoder exited with exit code: 1: "},
        {"first_sample", "for i in $(seq 1 25); do echo $i >&2; done; exit 1", "decoder exited with exit code: 1: " + last20},
        {"first_sample", "cat \"$(dirname \"$0\")/samples.raw\"; kill -SEGV $$",
         "decoder exited with signal: 11 (SIGSEGV): "},
        // The scorer fails while the decoder still has work: it is stopped and reaped.
        {"shape_1x3", "cat \"$(dirname \"$0\")/samples.raw\"; exec sleep 30", "unexpected logits shape [1, 3]"},
        {"input_x", "exec cat \"$(dirname \"$0\")/samples.raw\"", "ort: "},
    };
    // printf writes 10 bytes, which is not a whole number of 4-byte floats, so the stream ends
    // mid-sample and the stderr text is appended. exit 0 with no bytes means no audio was decoded.
    // The SEGV case kills the script after it has written every sample.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ffmpeg);
        FakeTools tools;
        tools.describe(testing::probe_json("12.5"));
        testing::write_raw(tools.folder() / "samples.raw", testing::marked_samples(200000));
        tools.ffmpeg(c.ffmpeg);
        const auto engine = tools.engine(c.model);
        const auto [result, progress] = run(engine, "/dir/recording.wav");
        ASSERT_FALSE(result.ok());
        // The runtime's own text varies, so only its prefix is compared.
        if (c.error == "ort: ") {
            EXPECT_TRUE(result.error().joined().starts_with(c.error)) << result.error().joined();
        } else {
            EXPECT_EQ(result.error().joined(), c.error);
        }
        // Whichever side fails, no child process may remain, including a decoder still sleeping
        // after the scorer failed.
        EXPECT_THAT(test_support::child_processes(), ::testing::IsEmpty());
    }
}

// Errors from the probe stage end the analysis before ffmpeg starts. The ffmpeg-ran marker file
// would show otherwise.
TEST_F(AnalysisTest, ProbeFailuresComeBeforeTheDecoder) {
    FakeTools tools;
    tools.ffmpeg("touch \"$(dirname \"$0\")/ffmpeg-ran\"");
    tools.describe("{}");
    const auto engine = tools.engine("first_sample");
    const struct {
        std::string description;
        std::string error;
    } cases[] = {{R"({"streams":[{"codec_type":"video"}]})", "no audio stream in file"},
                 {"{", common::read_json("{").error().joined()}};  // the JSON reader's own message
    for (const auto& c : cases) {
        tools.describe(c.description);
        const auto [result, progress] = run(engine, "/x.wav");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().joined(), c.error);
        // Each of these errors is a single frame, with no context frame wrapped around it.
        EXPECT_EQ(result.error().frames().size(), 1u);
    }
    // A probe that exits nonzero is reported with its stderr text after "ffprobe failed: ".
    tools.ffprobe("echo 'Invalid data found when processing input' >&2; exit 1");
    const auto [failed, progress] = run(engine, "/x.wav");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().joined(), "ffprobe failed: Invalid data found when processing input");
    EXPECT_FALSE(std::filesystem::exists(tools.folder() / "ffmpeg-ran"));

    // With a probe description that parses again, removing the fake ffmpeg moves the failure to
    // spawning the decoder, reported with the OS error text.
    std::filesystem::remove(tools.folder() / "ffmpeg");
    tools.describe(testing::probe_json("1.0"));
    const auto [no_ffmpeg, unused] = run(engine, "/x.wav");
    ASSERT_FALSE(no_ffmpeg.ok());
    EXPECT_EQ(no_ffmpeg.error().joined(), "spawning ffmpeg decoder: No such file or directory (os error 2)");
}

TEST_F(AnalysisTest, CancelledBeforeTheCall) {
    FakeTools tools;
    tools.describe(testing::probe_json("30.0"));
    tools.ffmpeg("touch \"$(dirname \"$0\")/ffmpeg-ran\"; exec sleep 30");
    const auto engine = tools.engine("first_sample");
    // A flag that is already set ends the call with a bare "cancelled", before any window is
    // reported.
    std::atomic<bool> cancel{true};
    const auto [result, progress] = run(engine, "/x.wav", cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().joined(), "cancelled");
    EXPECT_EQ(result.error().frames().size(), 1u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(AnalysisTest, CancelledFromTheProgressCallbackStopsAtTheNextBlock) {
    FakeTools tools;
    tools.describe(testing::probe_json(""));
    // 400,000 samples followed by a 30 s sleep keep the decoder alive, so only cancellation can
    // end the call. The empty duration makes each total equal the count done.
    testing::write_raw(tools.folder() / "samples.raw", testing::marked_samples(400000));
    tools.ffmpeg("cat \"$(dirname \"$0\")/samples.raw\"; exec sleep 30");
    const auto engine = tools.engine("first_sample");
    std::atomic<bool> cancel{false};
    const auto [result, progress] = run(engine, "/x.wav", cancel, [&](std::uint64_t) { cancel = true; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().joined(), "cancelled");
    // The first block of 128,000 samples completes two windows; both are scored before the check.
    EXPECT_EQ(progress, (Progress{{1, 1}, {2, 2}}));
}

// Twenty minutes of silence, then loud samples: every window is scored, but the waveform holds only
// the first 19,200,000 samples, so it stays silent.
TEST_F(AnalysisTest, WaveformKeepsOnlyTheFirstTwentyMinutes) {
    FakeTools tools;
    tools.describe(testing::probe_json("1262.5"));
    testing::write_raw(tools.folder() / "loud.raw", std::vector<float>(1'000'000, 0.5f));
    // 76,800,000 zero bytes are 19,200,000 four-byte samples, exactly 1200 s at 16 kHz. The
    // 1,000,000 samples of 0.5 that follow bring the stream to 1262.5 s.
    tools.ffmpeg("head -c 76800000 /dev/zero; exec cat \"$(dirname \"$0\")/loud.raw\"");
    const auto engine = tools.engine("first_sample");
    const auto [result, progress] = run(engine, "/x.wav");
    ASSERT_TRUE(result.ok()) << result.error().joined();
    EXPECT_EQ(result->voice.segments.size(), expected_windows(1262.5));
    // The last window lies in the loud part, so its first-sample score is 0.5.
    EXPECT_EQ(result->voice.segments.back().llr, 0.5f);
    EXPECT_EQ(result->waveform.peaks.size(), 900u);
    // Silent buckets stay 0 because zero divided by the 1e-9 floor is still zero.
    EXPECT_THAT(result->waveform.peaks, ::testing::Each(0.0f));
}

// ---- the real ffmpeg and ffprobe ----

Engine real_engine(const test_support::TempDir& dir, std::string_view model) {
    // Creates a model folder for the named model under dir, then builds an engine from it and from
    // the ffmpeg that locate_ffmpeg finds, with /usr/bin as the search fallback.
    const auto models = test_support::model_folder(dir / "models", model);
    auto tools = locate_ffmpeg(FfmpegSearch{models, {}, {}, "/usr/bin"});
    EXPECT_TRUE(tools.ok());
    auto engine = build_engine(*tools, models);
    EXPECT_TRUE(engine.ok()) << engine.error().joined();
    return std::move(*engine);
}

TEST_F(AnalysisTest, RealTenSecondStereoSine) {
    test_support::TempDir dir;
    // A 44.1 kHz stereo sine is decoded at 16 kHz. It therefore gives the same four windows and
    // totals as 160,000 samples.
    test_support::sine_audio(dir / "tone.wav", 10.0, 44100, 2);
    const auto engine = real_engine(dir, "stand_in");
    const auto [result, progress] = run(engine, dir / "tone.wav");
    ASSERT_TRUE(result.ok()) << result.error().joined();
    EXPECT_THAT(starts(*result), ElementsAreArray({0.0, 2.01875, 4.0375, 5.9625}));
    EXPECT_EQ(progress, (Progress{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(result->probe.duration_s, 10.0);
    EXPECT_EQ(result->probe.channels, 2u);
    // The stand_in model's scores average 2.0, which lies inside the inconclusive band of 1 up to
    // 3.
    EXPECT_EQ(result->voice.mean_llr, 2.0f);
    EXPECT_EQ(result->voice.band, Band::inconclusive);
    // Peaks are scaled so that the loudest bucket is exactly 1.0.
    EXPECT_EQ(*std::max_element(result->waveform.peaks.begin(), result->waveform.peaks.end()), 1.0f);
    EXPECT_EQ(result->facts.front().value, "wav");
}

TEST_F(AnalysisTest, RealShortAndExactRecordings) {
    test_support::TempDir dir;
    test_support::sine_audio(dir / "short.wav", 2.0, 44100, 2);
    test_support::write_float_wav(dir / "exact.wav", testing::marked_samples(64600));
    const auto engine = real_engine(dir, "first_sample");
    // A 2 s recording, repeated to fill a window, and one of exactly 64,600 samples each give a
    // single window at 0 and one progress call of 1 of 1.
    for (const char* name : {"short.wav", "exact.wav"}) {
        const auto [result, progress] = run(engine, dir / name);
        ASSERT_TRUE(result.ok()) << result.error().joined();
        EXPECT_THAT(starts(*result), ElementsAreArray({0.0})) << name;
        EXPECT_EQ(progress, (Progress{{1, 1}})) << name;
    }
}

// Values planted at the window starts of a 16 kHz float WAV come through the real decoder bit for bit.
TEST_F(AnalysisTest, RealPlantedScoresPickTheBand) {
    const struct {
        std::vector<float> firsts;  // one window per value, at 0, 32,300, ...
        Band band;
        float mean, min, max;
    } cases[] = {
        {{-2.5f}, Band::strong_synthetic_indicators, -2.5f, -2.5f, -2.5f},
        {{-2.0f}, Band::weak_synthetic_indicators, -2.0f, -2.0f, -2.0f},
        {{1.0f}, Band::inconclusive, 1.0f, 1.0f, 1.0f},
        {{0.5f, 4.0f, 4.5f}, Band::consistent_with_genuine, 3.0f, 0.5f, 4.5f},
        {{NaN, 1.0f, 2.5f}, Band::inconclusive, NaN, 1.0f, 2.5f},
    };
    test_support::TempDir dir;
    const auto engine = real_engine(dir, "first_sample");
    // The genuine case averages (0.5 + 4.0 + 4.5) / 3 = 3.0, which reaches the genuine threshold.
    for (const auto& c : cases) {
        // A length of 64,600 + 32,300·(k−1) ends exactly where the k-th regular window ends. No
        // tail window is added, and window i starts at sample i·32,300.
        std::vector<float> samples(64600 + 32300 * (c.firsts.size() - 1), 0.0f);
        for (std::size_t i = 0; i < c.firsts.size(); ++i) samples[i * 32300] = c.firsts[i];
        test_support::write_float_wav(dir / "planted.wav", samples);
        const auto [result, progress] = run(engine, dir / "planted.wav");
        ASSERT_TRUE(result.ok()) << result.error().joined();
        const auto& v = result->voice;
        ASSERT_EQ(v.segments.size(), c.firsts.size());
        EXPECT_EQ(v.band, c.band);
        // A NaN score makes the mean NaN, which the JSON writes as null. Min and max skip it, and
        // the band falls back to inconclusive.
        if (std::isnan(c.mean)) {
            EXPECT_TRUE(std::isnan(v.mean_llr));
            EXPECT_TRUE(std::isnan(v.segments[0].llr));
            EXPECT_NE(write_report_json(*result)->find(R"("mean_llr":null,"min_llr":1.0,"max_llr":2.5,)"), std::string::npos);
        } else {
            EXPECT_EQ(v.mean_llr, c.mean);
        }
        EXPECT_EQ(v.min_llr, c.min);
        EXPECT_EQ(v.max_llr, c.max);
    }
}

TEST_F(AnalysisTest, RealKnownAnalysisMatchesGoldenJson) {
    test_support::TempDir dir;
    std::vector<float> samples(64600, 0.0f);
    samples[0] = 0.5f;     // the window's score, and the peak of bucket 0
    samples[100] = -0.25f; // bucket 1 holds samples 71 to 142
    test_support::write_float_wav(dir / "known.wav", samples);
    const auto engine = real_engine(dir, "first_sample");
    const auto [result, progress] = run(engine, dir / "known.wav");
    ASSERT_TRUE(result.ok()) << result.error().joined();
    // Bucket 0 peaks at 0.5 and bucket 1 at 0.25. Divided by the largest, 0.5, they become 1.0 and
    // 0.5, and the other 898 buckets stay 0.0.
    std::string peaks = "1.0,0.5";
    for (int i = 2; i < 900; ++i) peaks += ",0.0";
    // One window scored 0.5 gives a mean, min and max of 0.5 and the weak band. The 512,000 bit
    // rate is 16,000 Hz × 32 bits in mono, and the unsigned WAV has provenance state none.
    const std::string golden =
        R"({"input":")" + (dir / "known.wav").string() +
        R"(","probe":{"duration_s":4.0375,"sample_rate":16000,"channels":1,"audio_codec":"pcm_f32le","audio_bit_rate":512000,)"
        R"("video_codec":null,"format_name":"wav","format_tags":{},"audio_tags":{}},)"
        R"("voice":{"segments":[{"start_s":0.0,"dur_s":4.0375,"llr":0.5}],"mean_llr":0.5,"min_llr":0.5,"max_llr":0.5,)"
        R"("band":"weak_synthetic_indicators"},)"
        R"("provenance":{"state":"none"},)"
        R"("facts":[{"label":"Container","value":"wav","note":""},)"
        R"({"label":"Audio","value":"pcm_f32le · 16000 Hz · mono","note":"Mono at this sample rate is common for both speech tools and voice generators."},)"
        R"({"label":"Audio bit rate","value":"512 kb/s","note":""},)"
        R"({"label":"Encoder tag","value":"none","note":"Recordings from phones and cameras usually carry an encoder or device tag."},)"
        R"({"label":"Created","value":"no timestamp","note":"A missing creation time often just means the file was converted or exported."}],)"
        R"("waveform":{"peaks":[)" + peaks + "]}}";
    EXPECT_EQ(*write_report_json(*result), golden);
}

TEST_F(AnalysisTest, RealCancelFromTheProgressCallback) {
    test_support::TempDir dir;
    test_support::sine_audio(dir / "long.wav", 60.0, 16000, 1);
    const auto engine = real_engine(dir, "stand_in");
    std::atomic<bool> cancel{false};
    // Cancel is set on the first progress call, yet the real decoder's first block still yields
    // exactly two scored windows before the check.
    const auto [result, progress] = run(engine, dir / "long.wav", cancel, [&](std::uint64_t) { cancel = true; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().joined(), "cancelled");
    EXPECT_EQ(progress.size(), 2u);
}


// Files cut short still state their whole length; a report over what is left would claim it all.
TEST_F(AnalysisTest, RealRecordingsCutShortAreRefused) {
    test_support::TempDir dir;
    const auto engine = real_engine(dir, "first_sample");
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {
        {"tone.m4a", {"-c:a", "aac", "-movflags", "+faststart"}},
        {"tone.flac", {"-c:a", "flac"}},
        {"tone.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},  // variable bit rate with a header frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::sine_audio(dir / c.name, 10.0, 44100, 1, c.codec);
        // The whole file must pass first, so the refusal below comes from the truncation alone.
        const auto whole = run(engine, dir / c.name);
        ASSERT_TRUE(whole.result.ok()) << whole.result.error().joined();

        std::string bytes;
        {
            std::ifstream in(dir / c.name, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto cut = dir / (std::string("cut-") + c.name);
        // Keeps the first fifth of the bytes. The container still states 10 s, so decoding ends
        // after about 2 s and the analysis refuses the file.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 5);
        const auto [result, progress] = run(engine, cut);
        ASSERT_FALSE(result.ok());
        EXPECT_THAT(result.error().joined(),
                    ::testing::MatchesRegex("the audio ends after [0-9]\\.[0-9]{2} s of the 10\\.[0-9]{2} s the file "
                                            "states; the file is incomplete"));
    }
}

// A variable bit rate MP3 without a header frame states no length: ffprobe estimates one from the
// first frame's bit rate, here the quiet start's, and overshoots. The file is whole and passes.
TEST_F(AnalysisTest, RealEstimatedLengthsAreNoReasonToRefuse) {
    test_support::TempDir dir;
    // Joins 5 s of silence from anullsrc and 15 s of white noise, then encodes them as variable
    // bit rate MP3 with the Xing header frame turned off.
    test_support::run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=15:c=white:a=0.5", "-f", "lavfi", "-i",
                              "anullsrc=r=44100:cl=mono", "-filter_complex", "[1]atrim=0:5[s];[s][0]concat=n=2:v=0:a=1",
                              "-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0", (dir / "vbr.mp3").string()});
    const auto engine = real_engine(dir, "first_sample");
    const auto [result, progress] = run(engine, dir / "vbr.mp3");
    ASSERT_TRUE(result.ok()) << result.error().joined();
    EXPECT_GT(result->probe.duration_s, 30.0);  // the estimate
    // The windows follow the 20 s actually decoded, not the estimate, and the shortfall against
    // the estimate is not refused.
    EXPECT_EQ(result->voice.segments.size(), expected_windows(20.0));
}

// A small text file named like a recording that is a playlist (or a concatenation list) of another
// local file would be analysed as that file.
TEST_F(AnalysisTest, RealPlaylistsAreRefused) {
    test_support::TempDir dir;
    test_support::sine_audio(dir / "other.mp3", 3.0, 44100, 1, {"-c:a", "libmp3lame"});
    test_support::sine_audio(dir / "other.wav", 3.0, 44100, 1);
    const auto engine = real_engine(dir, "first_sample");
    // One HLS playlist and one ffconcat list, each naming a real recording beside it. The error
    // names the detected format, hls or concat.
    const std::pair<const char*, const char*> cases[] = {
        {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3.0,\nother.mp3\n#EXT-X-ENDLIST\n", "hls"},
        {"ffconcat version 1.0\nfile other.wav\n", "concat"},
    };
    for (const auto& [text, format] : cases) {
        std::ofstream(dir / "x.wav") << text;
        const auto [result, progress] = run(engine, dir / "x.wav");
        ASSERT_FALSE(result.ok()) << format;
        EXPECT_EQ(result.error().joined(), std::string("playlists and concatenation lists are not analysed (format ") +
                                               format + ")");
    }
}

TEST_F(AnalysisTest, AHungProbeOrDecoderEndsTheAnalysis) {
    using namespace std::chrono_literals;
    // A script prefixed with testing::START_BACKGROUND that then sleeps 60 s.
    // started_process_ended checks afterwards, through the tools folder, that what it started has
    // ended.
    const std::string hang = std::string(testing::START_BACKGROUND) + "exec sleep 60";
    for (const bool in_probe : {true, false}) {
        SCOPED_TRACE(in_probe ? "probe" : "decoder");
        FakeTools tools;
        tools.describe(testing::probe_json("10.0"));
        if (in_probe) tools.ffprobe(hang);
        tools.ffmpeg(hang);
        auto engine = tools.engine("first_sample");
        // Only the hanging tool's limit is short: a slow start of the other must not count.
        engine.limits = in_probe ? ToolLimits{1500ms, 30000ms} : ToolLimits{30000ms, 1500ms};
        const auto [result, progress] = run(engine, "/x.wav");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().joined(), in_probe ? "running ffprobe: did not finish within 1.5 s"
                                                    : "ffmpeg decoder gave no output for 1.5 s");
        EXPECT_TRUE(testing::started_process_ended(tools.folder()));
    }
}

}  // namespace
}  // namespace tesmar
