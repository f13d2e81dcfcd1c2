/*
 * Reduces samples to WAVEFORM_BUCKETS peak magnitudes, scaled so the loudest bucket is 1.
 */
#include "tesmar/viz.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tesmar/constants.hpp"

namespace tesmar {

std::vector<float> waveform_peaks(std::span<const float> samples) {
    std::vector<float> peaks(WAVEFORM_BUCKETS, 0.0f);
    const std::uint64_t n = samples.size();
    if (n == 0) return peaks;
    for (std::uint64_t i = 0; i < WAVEFORM_BUCKETS; ++i) {
        // Integer division spreads samples evenly. start stays below n and end is at least
        // start+1, so with fewer samples than buckets a sample is shared rather than a bucket left
        // empty. If n were 2 with 4 buckets, the ranges would be [0,1), [0,1), [1,2), [1,2).
        const std::uint64_t start = i * n / WAVEFORM_BUCKETS;
        const std::uint64_t end = std::min(std::max((i + 1) * n / WAVEFORM_BUCKETS, start + 1), n);
        float peak = 0.0f;
        for (std::uint64_t j = start; j < end; ++j) {
            const float magnitude = std::fabs(samples[j]);
            if (magnitude > peak) peak = magnitude;  // false for NaN, which leaves the peak as it is
        }
        peaks[i] = peak;
    }
    // The small floor avoids dividing by zero, so silent input keeps every peak at 0.
    float largest = 1e-9f;
    for (const float peak : peaks) largest = std::max(largest, peak);
    for (float& peak : peaks) peak /= largest;
    return peaks;
}

}  // namespace tesmar
