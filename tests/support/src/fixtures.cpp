/*
 * Builds the inputs that tests need. It finds generated ONNX models under TESMAR_BINARY_DIR, or
 * copies one into a folder under the fixed name voice_analysis.onnx. It makes audio with ffmpeg (a
 * 440 Hz sine) or espeak-ng (speech), writes a mono 32-bit float WAV byte by byte, and writes
 * executable files. Each external program goes through run, so any failure surfaces as a
 * runtime_error.
 */
#include "test_support/fixtures.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/process.hpp"

namespace test_support {
namespace fs = std::filesystem;

namespace {

// Throws in two cases: when the program cannot be started at all, and when it exits
// unsuccessfully. In the second case the message carries the exit status and the captured stderr.
void run(const fs::path& program, const std::vector<std::string>& args) {
    auto result = platform::run_and_capture(program, args);
    if (!result) throw std::runtime_error(program.string() + ": " + result.error().joined());
    if (!result->status.success())
        throw std::runtime_error(program.string() + " failed (" + result->status.text() + "): " + result->stderr_bytes);
}

template <class T>
void put(std::string& out, T value) {
    // Emits the lowest byte first, whatever the host order is. For example, a uint16 of 3 becomes
    // 0x03 then 0x00.
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

fs::path test_model(std::string_view name) {
    const char* binary_dir = std::getenv("TESMAR_BINARY_DIR");
    if (binary_dir == nullptr) throw std::runtime_error("TESMAR_BINARY_DIR is not set");
    auto path = fs::path(binary_dir) / "test-models" / (std::string(name) + ".onnx");
    if (!fs::exists(path)) throw std::runtime_error("no generated test model " + path.string());
    return path;
}

fs::path model_folder(const fs::path& dir, std::string_view name) {
    fs::create_directories(dir);
    // Overwriting lets the same folder be prepared again without failing on an existing file.
    fs::copy_file(test_model(name), dir / "voice_analysis.onnx", fs::copy_options::overwrite_existing);
    return dir;
}

void run_ffmpeg(const std::vector<std::string>& args) {
    // These options lower log output to errors only, keep ffmpeg from reading stdin, and overwrite
    // an existing output file.
    std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    run("/usr/bin/ffmpeg", all);
}

void sine_audio(const fs::path& out, double seconds, int sample_rate, int channels,
                const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) + ":duration=" + std::to_string(seconds),
        "-ac", std::to_string(channels)};
    // Extra arguments come after the input and before the output path, so ffmpeg treats them as
    // output options.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    run_ffmpeg(args);
}

void speech_wav(const fs::path& out, std::string_view text) { run("/usr/bin/espeak-ng", {"-w", out.string(), std::string(text)}); }

void write_float_wav(const fs::path& out, std::span<const float> samples, int sample_rate) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
    std::string bytes = "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), fmt header (8), fmt body (16),
    // data header (8) and the samples. For example, 100 samples give 36 + 400 = 436.
    put<std::uint32_t>(bytes, 4 + 8 + 16 + 8 + data_bytes);
    bytes += "WAVEfmt ";
    put<std::uint32_t>(bytes, 16);
    put<std::uint16_t>(bytes, 3);  // IEEE float
    put<std::uint16_t>(bytes, 1);  // mono
    put<std::uint32_t>(bytes, static_cast<std::uint32_t>(sample_rate));
    // Byte rate is sample_rate times 4 bytes per mono float frame, so 48000 Hz gives 192000. Block
    // align is 4 and sample width is 32 bits.
    put<std::uint32_t>(bytes, static_cast<std::uint32_t>(sample_rate) * 4);
    put<std::uint16_t>(bytes, 4);
    put<std::uint16_t>(bytes, 32);
    bytes += "data";
    put<std::uint32_t>(bytes, data_bytes);
    bytes.append(reinterpret_cast<const char*>(samples.data()), data_bytes);  // little-endian host
    std::ofstream file(out, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + out.string());
}

void write_executable(const fs::path& path, std::string_view text) {
    {
        // The inner scope closes the file before its permissions change.
        std::ofstream file(path, std::ios::binary);
        file << text;
        if (!file) throw std::runtime_error("cannot write " + path.string());
    }
    // Sets the mode outright: owner rwx, group r-x, nothing for others.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace test_support
