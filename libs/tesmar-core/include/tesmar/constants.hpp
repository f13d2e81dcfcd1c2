#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmar {

inline constexpr std::uint32_t SAMPLE_RATE = 16000;        // decode rate in Hz
inline constexpr std::size_t WINDOW_SAMPLES = 64600;       // samples per scored window (4.0375 s)
inline constexpr std::size_t HOP_SAMPLES = 32300;          // distance between window starts
inline constexpr double WINDOW_SECONDS = 4.0375;           // WINDOW_SAMPLES / SAMPLE_RATE
inline constexpr std::size_t READ_BLOCK_BYTES = 512000;    // bytes read from the decoder per block
inline constexpr std::size_t WAVEFORM_SAMPLE_CAP = 19200000;  // leading samples that feed the waveform
inline constexpr std::size_t WAVEFORM_BUCKETS = 900;

}  // namespace tesmar
