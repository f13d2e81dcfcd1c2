#pragma once
// The model pack (its fourteen files with their exact sizes), the folders it may lie in, and the
// model_status answer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "shell/app.hpp"

namespace desktop {

struct ModelPackFile {
    std::string_view name;
    std::uint64_t size;
};

// The download order, and the order every completeness test walks. The names are the model host's
// and keep their Windows suffixes.
inline constexpr std::array<ModelPackFile, 14> MODEL_PACK{{
    {"LICENSE-ffmpeg.txt", 7651},
    {"LICENSE-tcm-conformer-MIT.txt", 1093},
    {"NOTICE.txt", 1436},
    {"C2PA-TRUST-LIST.pem", 35869},
    {"voice_analysis.onnx", 639607743},
    {"ffmpeg.exe", 429568},
    {"ffprobe.exe", 220672},
    {"avutil-59.dll", 2838528},
    {"swresample-5.dll", 671232},
    {"swscale-8.dll", 705024},
    {"avdevice-61.dll", 7450624},
    {"avformat-61.dll", 21862912},
    {"avfilter-10.dll", 25190912},
    {"avcodec-61.dll", 66264576},
}};
inline constexpr std::uint64_t MODEL_PACK_TOTAL_BYTES = 765287840;

constexpr std::uint64_t pack_size_sum() {
    std::uint64_t sum = 0;
    for (const auto& file : MODEL_PACK) sum += file.size;
    return sum;
}
static_assert(pack_size_sum() == MODEL_PACK_TOTAL_BYTES);

// Model file names a development folder may hold, in the order they are tried.
inline constexpr std::array<std::string_view, 3> DEV_MODEL_NAMES{"voice_analysis.onnx", "ssl_aasist_df_fp16w.onnx",
                                                                 "ssl_aasist_df.onnx"};

// The installed model folder under the application's local data folder; "unknown path" when that
// folder cannot be resolved. Creates nothing.
common::Result<std::filesystem::path> models_dir(const shell::App& app);
common::Result<std::filesystem::path> models_dir_in(const std::optional<std::filesystem::path>& app_local_data_dir);

// The file exists (links followed) with exactly this length; nothing else is looked at.
bool pack_file_complete(const std::filesystem::path& dir, std::string_view name, std::uint64_t size);
// The folder, when every file of the pack in it is complete.
std::optional<std::filesystem::path> complete_pack_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> installed_models_dir(const shell::App& app);

// The development model folder of the build machine (the back end's source parent, spike/models).
std::filesystem::path dev_models_dir();

// The job thread's model folder: TESMAR_MODEL_DIR when set (whatever its value), else the
// installed folder when complete, else the development folder.
std::filesystem::path choose_model_dir(const shell::App& app);

struct ModelStatus {
    bool installed = true;
    std::uint64_t total = MODEL_PACK_TOTAL_BYTES;
    std::uint64_t received = 0;
    bool dev_fallback = false;

    bool operator==(const ModelStatus&) const = default;
};

// Everything model_status looks at besides the disk.
struct ModelStatusInputs {
    std::optional<std::filesystem::path> app_local_data_dir;
    std::filesystem::path dev_dir;
    std::optional<std::filesystem::path> executable;
    bool model_dir_variable_set = false;
};
ModelStatusInputs model_status_inputs(const shell::App& app);

common::Result<ModelStatus> model_status_of(const ModelStatusInputs& inputs);
// {"installed":…,"total":…,"received":…,"devFallback":…}
std::string serialize_model_status(const ModelStatus& status);

}  // namespace desktop
