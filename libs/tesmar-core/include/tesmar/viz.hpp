#pragma once

#include <span>
#include <vector>

namespace tesmar {

// WAVEFORM_BUCKETS peak magnitudes scaled to 0..1 (divided by the largest peak, at least 1e-9).
std::vector<float> waveform_peaks(std::span<const float> samples);

}  // namespace tesmar
