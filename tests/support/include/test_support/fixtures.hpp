#pragma once
// Fixtures made at test time: the generated ONNX test models, audio made with ffmpeg's lavfi
// sources and espeak-ng, float WAV files written directly, and small executable scripts.
// Every helper throws std::runtime_error when it cannot make its fixture.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// build/test-models/<name>.onnx: first_sample (score = the window's first sample), mean,
// constant (logits 0.5, 2.25), stand_in (0, 2), two_rows, shape_1x3, shape_2, shape_0x2,
// int64_output, input_x (input named "x"), not_a_model.
std::filesystem::path test_model(std::string_view name);
// Copies test model `name` into `dir` as voice_analysis.onnx and returns `dir`.
std::filesystem::path model_folder(const std::filesystem::path& dir, std::string_view name);

// Runs /usr/bin/ffmpeg -v error -nostdin -y <args>.
void run_ffmpeg(const std::vector<std::string>& args);
// A sine tone made with lavfi; `extra` goes before the output (codec, tags, -fflags +bitexact).
void sine_audio(const std::filesystem::path& out, double seconds, int sample_rate, int channels,
                const std::vector<std::string>& extra = {});
// Speech by espeak-ng (22050 Hz mono 16-bit WAV).
void speech_wav(const std::filesystem::path& out, std::string_view text);
// A mono 32-bit float WAV holding exactly these samples; ffmpeg decodes it bit for bit.
void write_float_wav(const std::filesystem::path& out, std::span<const float> samples, int sample_rate = 16000);

// Writes `text` to `path` and makes it executable.
void write_executable(const std::filesystem::path& path, std::string_view text);

}  // namespace test_support
