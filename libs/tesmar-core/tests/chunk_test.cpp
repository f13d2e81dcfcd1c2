/*
 * Tests Chunker, which turns a stream pushed in blocks of any size into 64,600-sample windows
 * every 32,300 samples. It adds a last window flush with the stream's end, and it repeats streams
 * shorter than one window to fill one. Also tests waveform_peaks, which reduces samples to
 * WAVEFORM_BUCKETS normalised magnitudes. reference_windows states the window rules directly over
 * the whole buffer. stream_windows feeds the same data through push and next_window block by
 * block, ends with chunker_finish, and notes when each window came out. Ramp data makes every
 * sample equal its index, so any misplaced sample shows as a wrong value.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tesmar/chunk.hpp"
#include "tesmar/constants.hpp"
#include "tesmar/viz.hpp"

namespace tesmar {
namespace {

using ::testing::ElementsAre;

// Sample i of a test stream holds the value i (exact in single precision below 2^24).
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

// Records where a window starts and how much of the stream had been pushed when it came out.
struct Cut {
    std::uint64_t start;
    std::uint64_t available_at;  // stream length when the window came out; 0 for the final window
};

// The windows of a whole stream computed directly from the rules, with no streaming.
std::vector<Window> reference_windows(const std::vector<float>& all) {
    std::vector<Window> out;
    const std::uint64_t n = all.size();
    std::uint64_t next = 0;
    // Regular windows start at every multiple of HOP_SAMPLES that still fits whole.
    for (; next + WINDOW_SAMPLES <= n; next += HOP_SAMPLES)
        out.push_back({next, std::vector<float>(all.begin() + next, all.begin() + next + WINDOW_SAMPLES)});
    // A window spans two hops, so next + HOP_SAMPLES is where the last regular window ends, and
    // samples past it get one window ending at the stream's end. For 160,000 samples next is
    // 96,900 and 129,200 < 160,000, so a tail starts at 95,400. At exactly 129,200 samples no tail
    // is added.
    if (n > WINDOW_SAMPLES && next + HOP_SAMPLES < n)
        out.push_back({n - WINDOW_SAMPLES, std::vector<float>(all.end() - WINDOW_SAMPLES, all.end())});
    // A stream shorter than one window is repeated cyclically to fill it. An empty stream gets no
    // window.
    if (n > 0 && n < WINDOW_SAMPLES) {
        Window w{0, {}};
        for (std::size_t i = 0; i < WINDOW_SAMPLES; ++i) w.samples.push_back(all[i % n]);
        out.push_back(w);
    }
    return out;
}

// Streams `all` in blocks of the given sizes and records every window with when it appeared.
std::vector<Window> stream_windows(const std::vector<float>& all, const std::vector<std::size_t>& blocks,
                                   std::vector<Cut>* cuts = nullptr) {
    Chunker chunker;
    std::vector<Window> out;
    std::size_t at = 0;
    for (const std::size_t size : blocks) {
        chunker.push(std::span(all).subspan(at, size));
        at += size;
        // Drains every window that the block just pushed completes.
        while (auto w = chunker.next_window()) {
            if (cuts) cuts->push_back({w->start, at});
            out.push_back(std::move(*w));
        }
        // Between blocks the chunker never holds more than one window of samples.
        EXPECT_LE(chunker.buffered(), WINDOW_SAMPLES);
    }
    // chunker_finish consumes the chunker and yields the tail or short window, if there is one.
    // The cut is marked with 0 because it follows no block.
    if (auto w = chunker_finish(std::move(chunker))) {
        if (cuts) cuts->push_back({w->start, 0});
        out.push_back(std::move(*w));
    }
    return out;
}

std::vector<std::uint64_t> starts(const std::vector<Window>& windows) {
    std::vector<std::uint64_t> s;
    for (const auto& w : windows) s.push_back(w.start);
    return s;
}

TEST(Chunker, MatchesWholeBufferReferenceOverRandomLengthsAndSplits) {
    std::mt19937_64 rng(1234);
    const std::vector<std::size_t> lengths = {0, 1, 32000, 64599, 64600, 64601, 96899, 96900, 96901, 129200, 160000};
    std::vector<std::size_t> all_lengths = lengths;
    for (int i = 0; i < 25; ++i) all_lengths.push_back(std::uniform_int_distribution<std::size_t>(0, 400000)(rng));
    for (const std::size_t n : all_lengths) {
        const auto all = ramp(n);
        std::vector<std::size_t> blocks;
        for (std::size_t left = n; left > 0;) {
            // Each block is either small (up to 200 samples) or large (up to 150,000), so windows
            // complete both across many blocks and several at once.
            const std::size_t max_block = std::uniform_int_distribution<int>(0, 1)(rng) ? 200 : 150000;
            const std::size_t b = std::min(left, std::uniform_int_distribution<std::size_t>(1, max_block)(rng));
            blocks.push_back(b);
            left -= b;
        }
        std::vector<Cut> cuts;
        const auto got = stream_windows(all, blocks, &cuts);
        const auto want = reference_windows(all);
        ASSERT_EQ(starts(got), starts(want)) << "n=" << n;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].samples, want[i].samples) << "n=" << n;
        // A regular window comes out with the first block that completes it.
        std::uint64_t pushed = 0;
        std::vector<std::uint64_t> ends;
        for (const auto b : blocks) ends.push_back(pushed += b);
        for (const auto& cut : cuts) {
            if (cut.available_at == 0) continue;
            const auto needed = cut.start + WINDOW_SAMPLES;
            // lower_bound finds the first cumulative end that reaches start + WINDOW_SAMPLES. The
            // window must come out exactly with that block, not later.
            const auto first_end = *std::lower_bound(ends.begin(), ends.end(), needed);
            EXPECT_EQ(cut.available_at, first_end) << "n=" << n << " start=" << cut.start;
        }
    }
}

TEST(Chunker, BlocksOf128000And32000) {
    std::vector<Cut> cuts;
    const auto got = stream_windows(ramp(160000), {128000, 32000}, &cuts);
    // Windows 0 and 32,300 complete within the first 128,000 samples. Window 64,600 needs 129,200,
    // so it waits for the second block, and the tail at 95,400 comes only from finish.
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts[0].start, 0u);
    EXPECT_EQ(cuts[0].available_at, 128000u);
    EXPECT_EQ(cuts[1].start, 32300u);
    EXPECT_EQ(cuts[1].available_at, 128000u);
    EXPECT_EQ(cuts[2].start, 64600u);
    EXPECT_EQ(cuts[2].available_at, 160000u);
    EXPECT_EQ(cuts[3].start, 95400u);
    EXPECT_EQ(cuts[3].available_at, 0u);
    EXPECT_EQ(got[3].samples.front(), 95400.0f);
    EXPECT_EQ(got[3].samples.back(), 159999.0f);
}

TEST(Chunker, EdgeLengths) {
    EXPECT_THAT(starts(stream_windows(ramp(129200), {129200})), ElementsAre(0u, 32300u, 64600u));
    EXPECT_THAT(starts(stream_windows(ramp(64600), {64600})), ElementsAre(0u));
    // One sample past a whole window gives a tail window starting at sample 1.
    EXPECT_THAT(starts(stream_windows(ramp(64601), {64601})), ElementsAre(0u, 1u));
    EXPECT_TRUE(stream_windows({}, {}).empty());
}

TEST(Chunker, ShortRecordingIsRepeatedToFillTheWindow) {
    const auto w = stream_windows(ramp(32000), {32000});
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(w[0].samples.size(), WINDOW_SAMPLES);
    // The 32,000 samples wrap around. Indices 32,000 and 64,000 hold sample 0 again, and index
    // 64,599 holds sample 64,599 mod 32,000 = 599.
    EXPECT_EQ(w[0].samples[31999], 31999.0f);
    EXPECT_EQ(w[0].samples[32000], 0.0f);
    EXPECT_EQ(w[0].samples[64000], 0.0f);
    EXPECT_EQ(w[0].samples[64599], 599.0f);

    const auto one = stream_windows({0.25f}, {1});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].samples, std::vector<float>(WINDOW_SAMPLES, 0.25f));
}

TEST(WaveformPeaks, EmptyAndSilenceGiveZeros) {
    // Silence divided by the floor stays 0, so nothing and all-zero input both give 900 zero
    // buckets.
    EXPECT_EQ(waveform_peaks({}), std::vector<float>(WAVEFORM_BUCKETS, 0.0f));
    EXPECT_EQ(waveform_peaks(std::vector<float>(5000, 0.0f)), std::vector<float>(WAVEFORM_BUCKETS, 0.0f));
}

TEST(WaveformPeaks, ThreeSamplesGiveThreeRuns) {
    const auto peaks = waveform_peaks(std::vector<float>{0.5f, -1.0f, 0.25f});
    ASSERT_EQ(peaks.size(), WAVEFORM_BUCKETS);
    // With 3 samples, bucket i takes sample i·3/900, so buckets 0–299, 300–599 and 600–899 each
    // show one sample, scaled by the largest magnitude, 1.0.
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(peaks[i], 0.5f);
        EXPECT_EQ(peaks[300 + i], 1.0f);
        EXPECT_EQ(peaks[600 + i], 0.25f);
    }
}

TEST(WaveformPeaks, TinySignalIsDividedByTheFloor) {
    const auto peaks = waveform_peaks(std::vector<float>(900, -5e-10f));
    // Every magnitude is below the 1e-9 floor, so each is divided by the floor: 5e-10 / 1e-9 =
    // 0.5. The expression keeps the float rounding the same.
    for (const float p : peaks) EXPECT_EQ(p, -5e-10f / -1e-9f);
}

TEST(WaveformPeaks, BucketsTakeTheLargestMagnitudeAndSkipNaN) {
    // 1800 samples: bucket i holds samples 2i and 2i+1.
    std::vector<float> s(1800, 0.0f);
    s[0] = std::numeric_limits<float>::quiet_NaN();
    s[1] = -0.5f;
    s[2] = 0.1f;
    s[3] = std::numeric_limits<float>::quiet_NaN();
    s[1799] = 2.0f;
    const auto peaks = waveform_peaks(s);
    // Bucket 0 holds NaN and −0.5, and bucket 1 holds 0.1 and NaN. NaN is ignored, and the 2.0 in
    // bucket 899 is the divisor, giving 0.25 and 0.05.
    EXPECT_EQ(peaks[0], 0.25f);
    EXPECT_EQ(peaks[1], 0.1f / 2.0f);
    EXPECT_EQ(peaks[2], 0.0f);
    EXPECT_EQ(peaks[899], 1.0f);
    for (const float p : peaks) EXPECT_FALSE(std::isnan(p));
}

TEST(WaveformPeaks, UnevenBucketsMatchIntegerBoundaries) {
    std::mt19937 rng(7);
    for (const std::size_t n : {1u, 899u, 901u, 12345u}) {
        std::vector<float> s(n);
        for (auto& v : s) v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        const auto peaks = waveform_peaks(s);
        // Every sample lands in the buckets whose [i*n/900, max((i+1)*n/900, start+1)) covers it.
        std::vector<float> want(WAVEFORM_BUCKETS, 0.0f);
        // Starts at the 1e-9 floor, so the divisor is never smaller than it.
        float largest = 1e-9f;
        for (std::size_t i = 0; i < WAVEFORM_BUCKETS; ++i) {
            const std::size_t a = i * n / WAVEFORM_BUCKETS;
            // The end is at least one past the start, so with fewer samples than buckets each
            // bucket still takes one sample. min keeps the end inside the stream.
            const std::size_t b = std::min(std::max((i + 1) * n / WAVEFORM_BUCKETS, a + 1), n);
            for (std::size_t j = a; j < b; ++j) want[i] = std::max(want[i], std::fabs(s[j]));
            largest = std::max(largest, want[i]);
        }
        for (std::size_t i = 0; i < WAVEFORM_BUCKETS; ++i) ASSERT_EQ(peaks[i], want[i] / largest) << n << " " << i;
    }
}

}  // namespace
}  // namespace tesmar
