#include "analyze_tool.hpp"

#include <atomic>
#include <ostream>
#include <system_error>
#include <utility>

#include "common/atomic_file.hpp"
#include "common/system_path.hpp"
#include "common/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "tesmar/analysis.hpp"
#include "tesmar/model_folders.hpp"
#include "tesmar/report_html.hpp"
#include "tesmar/report_target.hpp"

namespace tesmar::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_INSTALLED =
    "the Tesmar analysis engine is not installed. Open the Quellwise Tesmar app once and let it download its "
    "engine, then retry.";

ToolResult failure(std::string text) { return ToolResult{true, std::move(text)}; }

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Follows links; unreadable metadata counts as absent. A path holding a NUL character names no
// file at all (the system would only see the part before it). Only a regular file counts: a pipe,
// a socket or a device would leave the tools waiting for ever.
bool names_file(const std::string& path) {
    if (!common::check_system_path(path)) return false;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::is_regular_file(status);
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The error's text is what the tool answers: the not-installed sentence, the ffmpeg text, or the
// outermost text of a failed engine build (the model runtime's own message is left out).
common::Result<Engine> load_engine(const ModelDirLookup& find_model_dir, std::ostream& log) {
    const std::optional<fs::path> model_dir = find_model_dir();
    if (!model_dir) return common::Error(NOT_INSTALLED);
    auto tools = locate_ffmpeg(*model_dir);
    if (!tools) return common::Error(tools.error().joined());
    log << ("[tesmar-mcp] models " + common::utf8_lossy(model_dir->string()) + "\n") << std::flush;
    auto engine = build_engine(std::move(*tools), *model_dir);
    if (!engine) return common::Error(engine.error().outermost());
    return engine;
}

// Written beside the target and renamed over it: a failure never leaves half a page or destroys
// an older report.
common::Result<void> write_report_file(const std::string& target, const Report& report) {
    return common::write_file_atomically(target, render_report_html(report, "via MCP"));
}

}  // namespace

ModelDirSearch model_dir_search() {
    ModelDirSearch search;
    const platform::EnvValue variable = platform::env_value("TESMAR_MODEL_DIR");
    if (variable.state != platform::EnvValue::State::Absent) search.model_dir_variable = variable.value;
    search.local_app_data = platform::local_app_data();
    search.executable = platform::executable_path();
    return search;
}

std::optional<fs::path> resolve_model_dir(const ModelDirSearch& search) {
    if (search.model_dir_variable && is_folder(*search.model_dir_variable)) return fs::path(*search.model_dir_variable);
    if (search.local_app_data) {
        const fs::path installed = model_pack_folder(app_folder_in(*search.local_app_data));
        if (is_folder(installed)) return installed;
    }
    if (!search.executable) return std::nullopt;
    for (fs::path dir = search.executable->parent_path(); !dir.empty(); dir = dir.parent_path()) {
        std::error_code error;
        if (fs::is_regular_file(dir / "CMakeLists.txt", error) && is_folder(dir / "libs")) {
            const fs::path development = dir / "spike" / "models";
            if (is_folder(development)) return development;
            return std::nullopt;
        }
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

ToolResult handle_analyze_recording(ToolHandlerState& state, const Json& arguments,
                                    const ModelDirLookup& find_model_dir, std::ostream& log) {
    const Json* path_value = member(arguments, "path");
    if (path_value == nullptr || !path_value->is_string()) return failure("missing required argument: path");
    const std::string path = path_value->get<std::string>();
    if (!names_file(path)) return failure("file not found: " + path);
    std::optional<std::string> report_path;
    if (const Json* value = member(arguments, "report_path"); value && value->is_string())
        report_path = value->get<std::string>();
    if (report_path) {
        if (auto usable = check_report_target(*report_path, path); !usable) return failure(usable.error().joined());
    }

    if (!state.engine) {
        auto engine = load_engine(find_model_dir, log);
        if (!engine) return failure(engine.error().outermost());
        state.engine = std::move(*engine);
    }

    const std::atomic<bool> never_cancelled{false};
    const auto report = analyze(*state.engine, path, never_cancelled, [](std::uint64_t, std::uint64_t) {});
    if (!report) return failure(report.error().joined());

    if (report_path) {
        if (auto written = write_report_file(*report_path, *report); !written) return failure(written.error().joined());
    }
    return ToolResult{false, analysis_result_text(*report)};
}

}  // namespace tesmar::mcp
