#pragma once
// A model folder holding a generated test model and fake ffmpeg/ffprobe shell scripts (the folder is
// the first place the tool search looks), with helpers the decoder and pipeline tests share.

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tesmar/engine.hpp"
#include "test_support/child_processes.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::testing {

namespace fs = std::filesystem;

// Fails the test if any child process (zombies included) is left behind.
class NoChildLeft : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(test_support::child_processes(), ::testing::IsEmpty()); }
};

// Samples as raw little-endian floats, the decoder's output format.
inline void write_raw(const fs::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// Sample i holds (i % 1000) / 1000, so a window's first sample tells where it starts.
inline std::vector<float> marked_samples(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f;
    return v;
}

// An ffprobe description of one audio stream, with the duration when given.
inline std::string probe_json(std::string_view duration) {
    std::string format = R"("format_name":"f32le")";
    if (!duration.empty()) format += R"(,"duration":")" + std::string(duration) + "\"";
    return R"({"streams":[{"codec_type":"audio","codec_name":"pcm_f32le","sample_rate":"16000","channels":1}],"format":{)" +
           format + "}}";
}

// The fake tools' way to leave something behind: a background sleep that records its pid in
// `started` beside the script.
inline constexpr std::string_view START_BACKGROUND = R"(sleep 60 & echo $! > "$(dirname "$0")/started"; )";

// True once the process `started` beside a fake tool names has ended (gone, or a zombie waiting
// for its new parent); waits for it up to the hang limit.
inline bool started_process_ended(const fs::path& folder) {
    pid_t pid = 0;
    if (!test_support::eventually([&] { return std::ifstream(folder / "started") >> pid && pid > 0; })) return false;
    return test_support::eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    });
}

struct FakeTools {
    test_support::TempDir dir;

    fs::path folder() const { return dir.path(); }

    // Scripts run with sh; `body` follows the "#!/bin/sh" line.
    void ffmpeg(std::string_view body) const { test_support::write_executable(dir / "ffmpeg", "#!/bin/sh\n" + std::string(body)); }
    void ffprobe(std::string_view body) const { test_support::write_executable(dir / "ffprobe", "#!/bin/sh\n" + std::string(body)); }
    // ffprobe answers with `description`; ffmpeg writes samples.raw (see samples()).
    void describe(const std::string& description) const {
        std::ofstream(dir / "probe.json") << description;
        ffprobe(R"(exec cat "$(dirname "$0")/probe.json")");
    }
    void samples(const std::vector<float>& samples) const {
        write_raw(dir / "samples.raw", samples);
        ffmpeg(R"(exec cat "$(dirname "$0")/samples.raw")");
    }

    // Builds the engine over this folder with test model `model`.
    Engine engine(std::string_view model) const {
        test_support::model_folder(folder(), model);
        auto tools = locate_ffmpeg(FfmpegSearch{folder(), {}, {}, {}});
        EXPECT_TRUE(tools.ok()) << tools.error().joined();
        auto engine = build_engine(*tools, folder());
        EXPECT_TRUE(engine.ok()) << engine.error().joined();
        return std::move(*engine);
    }
};

}  // namespace tesmar::testing
