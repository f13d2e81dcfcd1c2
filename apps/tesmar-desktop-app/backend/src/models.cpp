/*
 * Finds the model pack folder under the app's local data folder and judges it complete when each
 * MODEL_PACK file's on-disk length equals its expected size. choose_model_dir picks the folder the
 * engine loads: TESMAR_MODEL_DIR when set, then a complete installed pack, then the build-time dev
 * folder. model_status_inputs gathers the app and process values once, so model_status_of can work
 * from plain data. model_status_of counts the bytes received, including partial ".part" downloads,
 * and reports whether the dev folder would be the fallback. serialize_model_status turns that
 * status into JSON.
 */
#include "desktop/models.hpp"

#include <sys/stat.h>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "tesmar/model_folders.hpp"

namespace desktop {
namespace fs = std::filesystem;

namespace {

// The length of what the path names, links followed.
std::optional<std::uint64_t> length_of(const fs::path& path) {
    // Any stat failure, such as a missing file or a denied search permission, gives nullopt; the
    // kind of file is not checked here.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// The error_code overload makes a failure to inspect the path count as "not a regular file"
// instead of throwing.
bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// True as soon as any one of DEV_MODEL_NAMES is a regular file directly inside dir.
bool holds_model_file(const fs::path& dir) {
    for (const auto name : DEV_MODEL_NAMES) {
        if (is_regular(dir / name)) return true;
    }
    return false;
}

// The build-time folder, then models, spike/models and tesmar-desktop/spike/models of the
// executable's folder and every folder above it, nearest first.
bool dev_model_present(const fs::path& dev_dir, const std::optional<fs::path>& executable) {
    if (holds_model_file(dev_dir)) return true;
    if (!executable) return false;
    // The stop test comes after the three subfolders, so the root is searched too. For
    // /opt/app/bin/tesmar the folders are /opt/app/bin, /opt/app, /opt and then /. A bare relative
    // name has an empty parent, so only the three relative subfolders are tried.
    for (fs::path dir = executable->parent_path();; dir = dir.parent_path()) {
        for (const char* sub : {"models", "spike/models", "tesmar-desktop/spike/models"}) {
            if (holds_model_file(dir / sub)) return true;
        }
        if (dir.empty() || dir == dir.parent_path()) break;
    }
    return false;
}

}  // namespace

// Without a local data folder there is no pack folder to name, so the caller gets an error instead
// of a path.
common::Result<fs::path> models_dir_in(const std::optional<fs::path>& app_local_data_dir) {
    if (!app_local_data_dir) return common::Error("unknown path");
    return tesmar::model_pack_folder(*app_local_data_dir);
}

common::Result<fs::path> models_dir(const shell::App& app) { return models_dir_in(app.app_local_data_dir()); }

// Only an exact length match counts: a file that is shorter or longer is incomplete, and so is one
// that cannot be stat'ed.
bool pack_file_complete(const fs::path& dir, std::string_view name, std::uint64_t size) {
    const auto length = length_of(dir / name);
    return length && *length == size;
}

// The first missing or wrong-sized file stops the scan; the folder is returned only when every
// MODEL_PACK entry matched.
std::optional<fs::path> complete_pack_dir(const fs::path& dir) {
    for (const auto& file : MODEL_PACK) {
        if (!pack_file_complete(dir, file.name, file.size)) return std::nullopt;
    }
    return dir;
}

std::optional<fs::path> installed_models_dir(const shell::App& app) {
    auto dir = models_dir(app);
    if (!dir) return std::nullopt;
    return complete_pack_dir(*dir);
}

fs::path dev_models_dir() {
    const fs::path backend = DESKTOP_BACKEND_SOURCE_DIR;
    return backend.parent_path() / "spike" / "models";
}

fs::path choose_model_dir(const shell::App& app) {
    const platform::EnvValue variable = platform::env_value("TESMAR_MODEL_DIR");
    // Any value other than Absent wins, even an empty one, and it is used as given without
    // checking that it holds a model.
    if (variable.state != platform::EnvValue::State::Absent) return fs::path(variable.value);
    if (auto installed = installed_models_dir(app)) return *installed;
    return dev_models_dir();
}

ModelStatusInputs model_status_inputs(const shell::App& app) {
    return ModelStatusInputs{
        .app_local_data_dir = app.app_local_data_dir(),
        .dev_dir = dev_models_dir(),
        .executable = platform::executable_path(),
        .model_dir_variable_set = platform::env_value("TESMAR_MODEL_DIR").state != platform::EnvValue::State::Absent,
    };
}

common::Result<ModelStatus> model_status_of(const ModelStatusInputs& inputs) {
    auto dir = models_dir_in(inputs.app_local_data_dir);
    ModelStatus status;
    // Mirrors choose_model_dir's order: the dev folder is the fallback only when neither the
    // variable nor a complete pack would be chosen, and a dev model file exists.
    status.dev_fallback = !inputs.model_dir_variable_set && !(dir && complete_pack_dir(*dir)) &&
                          dev_model_present(inputs.dev_dir, inputs.executable);
    if (!dir) return std::move(dir).error();
    for (const auto& file : MODEL_PACK) {
        const auto length = length_of(*dir / file.name);
        // A complete file adds its full size. An incomplete one adds its ".part" sibling's length
        // instead. Example: files of 100 and 50 bytes, the first complete and the second with a
        // 20-byte .part, give received 120 and installed false.
        if (length && *length == file.size) {
            status.received += file.size;
            continue;
        }
        status.installed = false;
        if (const auto part = length_of(*dir / (std::string(file.name) + ".part"))) status.received += *part;
    }
    return status;
}

std::string serialize_model_status(const ModelStatus& status) {
    // Built by hand, because every value is a boolean or an integer and needs no escaping.
    return std::string("{\"installed\":") + (status.installed ? "true" : "false") +
           ",\"total\":" + std::to_string(status.total) + ",\"received\":" + std::to_string(status.received) +
           ",\"devFallback\":" + (status.dev_fallback ? "true" : "false") + "}";
}

}  // namespace desktop
